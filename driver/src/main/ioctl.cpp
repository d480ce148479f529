/*
 * Control commands: the queries any open device answers, and the settings
 * of the file's consumer.
 *
 * Process context. Queries take no driver lock. Settings are changed under
 * g_consumer_mutex while probes on every CPU read them without it: each is
 * one plain word-sized store (the syscall mask bit by bit, atomically), so
 * a probe sees the old or the new value of a field, and for one event may
 * see the new sampling ratio with the old interval.
 */
#include "ioctl.h"
#include "consumer.h"
#include "params.h"
#include "probes.h"
#include "readiness.h"
#include "sessions.h"
#include "tracepoints.h"
#include "../platform/entry_points.h"
#include "../platform/cpu_time.h"
#include "../platform/files_mappings.h"
#include "../platform/log.h"
#include "../platform/proclist.h"
#include "../platform/sync.h"
#include "../platform/tasks.h"
#include "../platform/usermem.h"

namespace {

constexpr u32 NS_PER_SECOND = 1000000000;

/* The two port fields are written together, as one 32-bit word. */
typedef u32 __attribute__((may_alias)) port_pair_word;
static_assert(__builtin_offsetof(CaptureSettings, fullcapture_port_range_end) ==
		      __builtin_offsetof(CaptureSettings, fullcapture_port_range_start) + 2 &&
	      __builtin_offsetof(CaptureSettings, fullcapture_port_range_start) % 4 == 0 &&
	      __builtin_offsetof(Consumer, settings) % 4 == 0,
	      "the full-capture port range is one aligned 32-bit word");

long put_u64(unsigned long arg, u64 value) { return plat_put_user_u64(value, arg) ? -EINVAL : 0; }

long get_tracepoint_hits(unsigned long arg)
{
	for (u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++) {
		if (!plat_cpu_possible(cpu))
			continue;
		if (plat_put_user_u64(tracepoint_hits_on(cpu), arg + 8ull * cpu) != 0)
			return -EINVAL;
	}
	return 0;
}

/* The global thread-group id of the task the caller names `nr` in its own
 * pid namespace (a process in a container passes its getpid()), 0 for 0,
 * or -errno. Resolved once: the probes compare ids without a lookup. */
s32 skip_tgid_of(s32 nr)
{
	if (nr < 0)
		return -EINVAL;
	if (nr == 0)
		return 0;
	plat_rcu_read_lock();
	plat_task *t = plat_find_task_by_vpid(nr);
	const s32 tgid = t ? plat_task_tgid(t) : -ESRCH;
	plat_rcu_read_unlock();
	return tgid;
}

long get_ns_id(u32 nr, int type)
{
	long result = -EINVAL;
	plat_rcu_read_lock();
	plat_task *t = plat_find_task_by_init_pid((s32)nr);
	if (t)
		result = plat_task_pid_nr_ns(t, type, plat_task_active_pid_ns(t));
	plat_rcu_read_unlock();
	return result;
}

constexpr bool valid_sampling_ratio(u32 r) { return r >= 1 && r <= MORVO_MAX_SAMPLING_RATIO && (r & (r - 1)) == 0; }

long set_syscall(Consumer *c, unsigned long arg, bool enable)
{
	const u32 nr = (u32)arg;
	if (verbose_on())
		plat_log(PLAT_LOG_INFO,
			 enable ? "morvo: PPM_IOCTL_ENABLE_SYSCALL (%u), consumer %p\n"
				: "morvo: PPM_IOCTL_DISABLE_SYSCALL (%u), consumer %p\n",
			 nr, c->owner_task);
	if (nr > MORVO_SYSCALL_NR_MAX) {
		plat_log(PLAT_LOG_ERR, "morvo: invalid syscall %u\n", nr);
		return -EINVAL;
	}
	if (enable)
		plat_set_bit64(nr, c->syscall_mask);
	else
		plat_clear_bit64(nr, c->syscall_mask);
	consumer_interest_update();
	return 0;
}

long set_tracepoint(Consumer *c, unsigned long arg, bool enable)
{
	const u32 id = (u32)arg;
	if (id > MORVO_TP_ID_MAX) {
		plat_log(PLAT_LOG_ERR, "morvo: invalid tp %u\n", id);
		return -EINVAL;
	}
	const u32 set = PLAT_READ_ONCE(c->tp_set);
	/* A failed attachment is logged by set_consumer_tracepoints and leaves
	 * the bit requested, so a later command retries it; the command itself
	 * succeeds. */
	set_consumer_tracepoints(c, enable ? set | (1u << id) : set & ~(1u << id));
	return 0;
}

long consumer_command(Consumer *c, unsigned int cmd, unsigned long arg)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	const void *key = c->owner_task;
	switch (cmd) {
	case PPM_IOCTL_DISABLE_DROPPING_MODE:
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: PPM_IOCTL_DISABLE_DROPPING_MODE, consumer %p\n", key);
		/* dropping_active and the pending markers are the recorder's:
		 * it emits the closing marker on the next event. */
		PLAT_WRITE_ONCE(c->settings.sampling_ratio, 1u);
		PLAT_WRITE_ONCE(c->sampling_interval, NS_PER_SECOND);
		PLAT_WRITE_ONCE(c->dropping_mode, 0u);
		return 0;

	case PPM_IOCTL_ENABLE_DROPPING_MODE: {
		const u32 ratio = (u32)arg;
		PLAT_WRITE_ONCE(c->dropping_mode, 1u);
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: PPM_IOCTL_ENABLE_DROPPING_MODE, consumer %p\n", key);
		if (!valid_sampling_ratio(ratio)) {
			plat_log(PLAT_LOG_ERR, "morvo: invalid sampling ratio %u\n", ratio);
			return -EINVAL;
		}
		PLAT_WRITE_ONCE(c->settings.sampling_ratio, ratio);
		PLAT_WRITE_ONCE(c->sampling_interval, NS_PER_SECOND / ratio);
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: new sampling ratio: %d\n", (int)ratio);
		return 0;
	}

	case PPM_IOCTL_SET_SNAPLEN: {
		const u32 snaplen = (u32)arg;
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: PPM_IOCTL_SET_SNAPLEN, consumer %p\n", key);
		if (snaplen > MORVO_MAX_SNAPLEN) {
			plat_log(PLAT_LOG_ERR, "morvo: invalid snaplen %u\n", snaplen);
			return -EINVAL;
		}
		PLAT_WRITE_ONCE(c->settings.snaplen, snaplen);
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: new snaplen: %d\n", (int)snaplen);
		return 0;
	}

	case PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN:
		PLAT_WRITE_ONCE(c->settings.dynamic_snaplen, false);
		return 0;
	case PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN:
		PLAT_WRITE_ONCE(c->settings.dynamic_snaplen, true);
		return 0;

	case PPM_IOCTL_GET_NS_TID:
		return get_ns_id((u32)arg, PLAT_PIDTYPE_PID);
	case PPM_IOCTL_GET_NS_PID:
		return get_ns_id((u32)arg, PLAT_PIDTYPE_TGID);
	case PPM_IOCTL_GET_CALLER_TID:
		return plat_task_pid(plat_current());
	case PPM_IOCTL_GET_CALLER_PID:
		return plat_task_tgid(plat_current());

	case PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE: {
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, consumer %p\n", key);
		/* Low half: first port, next half: last port; the word is laid
		 * out the same way (little-endian), so both change at once. */
		__atomic_store_n((port_pair_word *)&c->settings.fullcapture_port_range_start, (u32)arg, __ATOMIC_RELAXED);
		plat_log(PLAT_LOG_INFO, "morvo: new fullcapture_port_range_start: %d\n",
			 (int)PLAT_READ_ONCE(c->settings.fullcapture_port_range_start));
		plat_log(PLAT_LOG_INFO, "morvo: new fullcapture_port_range_end: %d\n",
			 (int)PLAT_READ_ONCE(c->settings.fullcapture_port_range_end));
		return 0;
	}

	case PPM_IOCTL_SET_STATSD_PORT:
		PLAT_WRITE_ONCE(c->settings.statsd_port, (u16)arg);
		plat_log(PLAT_LOG_INFO, "morvo: new statsd_port: %d\n", (int)PLAT_READ_ONCE(c->settings.statsd_port));
		return 0;

	case PPM_IOCTL_ENABLE_SYSCALL:
		return set_syscall(c, arg, true);
	case PPM_IOCTL_DISABLE_SYSCALL:
		return set_syscall(c, arg, false);
	case PPM_IOCTL_ENABLE_TP:
		return set_tracepoint(c, arg, true);
	case PPM_IOCTL_DISABLE_TP:
		return set_tracepoint(c, arg, false);

	case PPM_IOCTL_ENABLE_DROP_FAILED:
		PLAT_WRITE_ONCE(c->drop_failed_exits, true);
		return 0;
	case PPM_IOCTL_DISABLE_DROP_FAILED:
		PLAT_WRITE_ONCE(c->drop_failed_exits, false);
		return 0;

	case PPM_IOCTL_SET_SKIP_TGID: {
		const s32 tgid = skip_tgid_of((s32)(u32)arg);
		if (tgid < 0)
			return tgid;
		PLAT_WRITE_ONCE(c->skip_tgid, tgid);
		return 0;
	}

	case PPM_IOCTL_SET_WAKEUP_WATERMARK:
		if (!valid_wakeup_watermark(arg, c->buffer_bytes_dim)) {
			plat_log(PLAT_LOG_ERR, "morvo: invalid wakeup watermark %lu\n", arg);
			return -EINVAL;
		}
		/* Read by the next poll of each ring; an arming in place keeps
		 * the old value until then. */
		PLAT_WRITE_ONCE(c->wakeup_watermark, (u32)arg);
		return 0;

	default:
		return -ENOTTY;
	}
}

} // namespace

extern "C" long ppm_ioctl(plat_file *file, unsigned int cmd, unsigned long arg) noexcept
{
	switch (cmd) {
	case PPM_IOCTL_GET_PROCLIST:
		return ppm_get_proclist(arg);
	case PPM_IOCTL_GET_TRACEPOINT_HITS:
		return get_tracepoint_hits(arg);
	case PPM_IOCTL_GET_DRIVER_VERSION:
		return plat_copy_to_user(arg, MORVO_DRIVER_VERSION, MORVO_DRIVER_VERSION_LEN) ? -EINVAL : 0;
	case PPM_IOCTL_GET_API_VERSION:
		return put_u64(arg, MORVO_API_VERSION_PACKED);
	case PPM_IOCTL_GET_SCHEMA_VERSION:
		return put_u64(arg, MORVO_SCHEMA_VERSION_PACKED);
	default:
		break;
	}

	plat_consumer_mutex_lock();
	Consumer *c = consumer_of_file(file);
	long result;
	if (!c) {
		plat_log(PLAT_LOG_ERR, "morvo: ioctl: unknown consumer %p\n", plat_file_private_data(file));
		result = -EBUSY;
	} else {
		result = consumer_command(c, cmd, arg);
	}
	plat_consumer_mutex_unlock();
	return result;
}
