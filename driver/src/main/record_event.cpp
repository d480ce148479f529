/*
 * The recording pipeline: the one routine through which every event reaches
 * a ring.
 *
 * One event for one consumer goes filter (does the consumer want it),
 * reserve, fill, finish, and the ring side of it is the producer protocol
 * of ring.h, whose steps these are:
 *
 *   1. reserve: ring_reserve, under the ring's busy guard; the header and
 *      the length slots must fit, or a buffer drop is counted;
 *   2. write: the header (ts, tid, type, nparams), then the filler of the
 *      event's g_ppm_events row appends the parameters;
 *   3-5. fold, barrier, publish: ring_commit, once the filler succeeded
 *      with exactly nparams parameters and `len` is written; any other
 *      outcome is counted and `head` stays where it was.
 *
 * Three kinds of event leave that usual path:
 *
 *   - the hotplug replacement: on a CPU without a ring (it came online
 *     after the consumer was created) the event is dropped and the CPU
 *     noted in hotplug_cpu; from then on every event that reaches a ring on
 *     CPU 0 is replaced by the cpu_hotplug notice (the CPU, action 0);
 *   - the generic-exit lane: the exit of a call without a filler of its
 *     own, the most frequent event of all, is stored by record_generic_exit
 *     without the filler's argument block, with the bytes f_sys_generic
 *     would write;
 *   - the exec and fork rows: a hit of the exec or fork tracepoint is built
 *     by f_sched_prog_exec or f_sched_prog_fork, not by the g_ppm_events
 *     row of its event (execve and clone exits, whose row serves the
 *     syscall exit probe), and a fork event carries the child's tid;
 *
 * Probe context, on the CPU whose ring is filled, preemption disabled; no
 * allocation, no lock, no sleep. Per-ring exclusion is the ring's busy
 * guard. The consumer's sampling state (dropping_active, the two pending
 * markers) and hotplug_cpu are plain fields shared by all CPUs: two CPUs
 * crossing a window edge at once may emit a marker twice or lose one, and
 * nothing else depends on them. The recursive marker recordings run before
 * this recording takes the busy guard, so they never meet it.
 *
 * Every line logged here may come from inside the scheduler (sched_switch,
 * the hotplug notice it turns into, a pending marker it carries), so all of
 * them use the deferred form of the kernel log.
 */
#include "recorder.h"
#include "consumer.h"
#include "params.h"
#include "../ppm_events/compat_args.h"
#include "../ppm_events/val_to_ring.h"
#include "../ppm_events/user_access.h"
#include "../ppm_fillers/fillers.h"
#include "../ppm_fillers/filler_helpers.h"
#include "../ppm_fillers/generic_exit.h"
#include "../ppm_fillers/kernel_fcntl.h"
#include "../tables/event_info.h"
#include "../tables/filler_table.h"
#include "../tables/syscall_table.h"
#include "../platform/cpu_time.h"
#include "../platform/log.h"
#include "../platform/regs_siginfo.h"
#include "../platform/tasks.h"

namespace {

/* Bytes of the argument block of each multiplexed socket call. */
constexpr u8 socketcall_arg_bytes[21] = {0,  24, 24, 24, 16, 24, 24, 24, 32, 32, 32,
					48, 48, 16, 40, 40, 24, 24, 32, 40, 32};

/* ---- Accounting of a filler's result -------------------------------------- */

/*
 * The events whose FILL_BUFFER_FULL is counted a second time, in one of the
 * category counters of RingInfo.
 */
struct CategoryEvent {
	u32 event;
	u64 RingInfo::*counter;
};
constexpr CategoryEvent category_events[] = {
	{PPME_CLONE_4_X, &RingInfo::n_drops_clone_fork_exit},
	{PPME_FORK_3_X, &RingInfo::n_drops_clone_fork_exit},
	{PPME_VFORK_3_X, &RingInfo::n_drops_clone_fork_exit},
	{PPME_CLONE3_X, &RingInfo::n_drops_clone_fork_exit},
	{PPME_EXECVE_8_X, &RingInfo::n_drops_execve_exit},
	{PPME_EXECVEAT_X, &RingInfo::n_drops_execve_exit},
	{PPME_CONNECT_E, &RingInfo::n_drops_connect_enter},
	{PPME_CONNECT_X, &RingInfo::n_drops_connect_exit},
	{PPME_OPEN_E, &RingInfo::n_drops_open_enter},
	{PPME_CREAT_E, &RingInfo::n_drops_open_enter},
	{PPME_OPENAT_2_E, &RingInfo::n_drops_open_enter},
	{PPME_OPENAT2_E, &RingInfo::n_drops_open_enter},
	{PPME_OPEN_X, &RingInfo::n_drops_open_exit},
	{PPME_CREAT_X, &RingInfo::n_drops_open_exit},
	{PPME_OPENAT_2_X, &RingInfo::n_drops_open_exit},
	{PPME_OPENAT2_X, &RingInfo::n_drops_open_exit},
	{PPME_OPEN_BY_HANDLE_AT_X, &RingInfo::n_drops_open_exit},
	{PPME_DUP_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_RENAME_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_RENAMEAT_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_SYMLINK_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_SYMLINKAT_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_MOUNT_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_MKDIR_2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_RMDIR_2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_UNLINK_2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_UNLINKAT_2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_MKDIRAT_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_LINK_2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_LINKAT_2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_FCHMODAT_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_CHMOD_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_FCHMOD_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_RENAMEAT2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_CHOWN_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_LCHOWN_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_FCHOWN_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_FCHOWNAT_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_UMOUNT_2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_UMOUNT2_X, &RingInfo::n_drops_dir_file_exit},
	{PPME_PTRACE_X, &RingInfo::n_drops_other_exit},
	{PPME_SETRESUID_X, &RingInfo::n_drops_other_exit},
	{PPME_SETRESGID_X, &RingInfo::n_drops_other_exit},
	{PPME_SETNS_X, &RingInfo::n_drops_other_exit},
	{PPME_SETSID_X, &RingInfo::n_drops_other_exit},
	{PPME_UNSHARE_X, &RingInfo::n_drops_other_exit},
	{PPME_SETPGID_X, &RingInfo::n_drops_other_exit},
	{PPME_SECCOMP_X, &RingInfo::n_drops_other_exit},
	{PPME_CAPSET_X, &RingInfo::n_drops_other_exit},
	{PPME_BPF_2_X, &RingInfo::n_drops_other_exit},
	{PPME_KEYCTL_X, &RingInfo::n_drops_other_exit},
	{PPME_CLOSE_X, &RingInfo::n_drops_close_exit},
	{PPME_PROCEXIT_2_E, &RingInfo::n_drops_proc_exit},
};

/* The list above indexed by event number: no search on the drop path. */
struct CategoryIndex {
	u64 RingInfo::*counter[PPM_EVENT_MAX];
};
constexpr CategoryIndex make_category_index()
{
	CategoryIndex index{};
	for (const CategoryEvent &c : category_events)
		index.counter[c.event] = c.counter;
	return index;
}
constexpr CategoryIndex category_index = make_category_index();

constexpr bool category_events_unique()
{
	for (u32 i = 0; i < ARRAY_SIZE(category_events); i++)
		for (u32 j = i + 1; j < ARRAY_SIZE(category_events); j++)
			if (category_events[i].event == category_events[j].event)
				return false;
	return true;
}
static_assert(category_events_unique());

/*
 * What a dropped event counts, by filler result (indexed by -result): the
 * counter, and whether the event's category counter counts it too. A
 * result outside the list counts as FILL_FAILURE. FILL_SUCCESS drops only
 * when the filler appended the wrong number of parameters, a buffer drop.
 */
struct ResultAccounting {
	u64 RingInfo::*counter;
	bool category;
};
constexpr ResultAccounting result_accounting[] = {
	/* FILL_SUCCESS */ {&RingInfo::n_drops_buffer, false},
	/* FILL_BUFFER_FULL */ {&RingInfo::n_drops_buffer, true},
	/* FILL_USER_FAULT */ {&RingInfo::n_drops_page_fault, false},
	/* FILL_FAILURE */ {&RingInfo::n_drops_buffer, false},
	/* FILL_SKIP */ {nullptr, false},
};
static_assert(ARRAY_SIZE(result_accounting) == 1 - FILL_SKIP);

const ResultAccounting &accounting_of(int res)
{
	const s64 index = -(s64)res;
	return result_accounting[index >= 0 && index < (s64)ARRAY_SIZE(result_accounting) ? index
											    : -FILL_FAILURE];
}

/* ---- Filter --------------------------------------------------------------- */

/* Fetches the arguments of a multiplexed socket call from its block;
 * false when the block cannot be read (the event is then dropped
 * uncounted). */
bool fetch_socketcall_args(u64 out[6], const EventData *ed)
{
	plat_regs_syscall_args(ed->syscall.regs, out);
	const s32 call = (s32)out[0];
	if (call < 0 || call >= (s32)ARRAY_SIZE(socketcall_arg_bytes))
		return false;
	const UserAddr block = UserAddr::of_task(out[1], ed->compat);
	if (!ed->compat)
		return ppm_copy_from_user(out, block, socketcall_arg_bytes[call]) == 0;
	u32 words[6] = {};
	if (ppm_copy_from_user(words, block, socketcall_arg_bytes[call] / 2) != 0)
		return false;
	for (u32 i = 0; i < 6; i++)
		out[i] = words[i];
	return true;
}

/* A marker of the hit `ed` (recorded on its CPU). */
int record_marker(Consumer *c, u32 event_type, u64 ts, const EventData *ed)
{
	EventData none = {};
	none.cpu = ed->cpu;
	return record_event_consumer(c, event_type, UF_SAMPLING_KEEP, ts, &none, TP_INTERNAL);
}

void log_delayed_insert(const Consumer *c, bool enter, u32 drop_flags)
{
	if ((drop_flags & UF_SILENT) || !verbose_on())
		return;
	plat_log_deferred(PLAT_LOG_ERR, enter ? "morvo: consumer:%p drop enter event delayed insert\n"
				     : "morvo: consumer:%p drop exit event delayed insert\n",
		 c->owner_task);
}

/* Retries a marker that did not fit earlier; at most one per recording. */
void insert_pending_marker(Consumer *c, u32 drop_flags, u64 ts, const EventData *ed)
{
	if (PLAT_READ_ONCE(c->pending_drop_enter) == 1) {
		if (record_marker(c, PPME_DROP_E, ts, ed)) {
			log_delayed_insert(c, true, drop_flags);
			PLAT_WRITE_ONCE(c->pending_drop_enter, 0u);
		}
	} else if (PLAT_READ_ONCE(c->pending_drop_exit) == 1) {
		if (record_marker(c, PPME_DROP_X, ts, ed)) {
			log_delayed_insert(c, false, drop_flags);
			PLAT_WRITE_ONCE(c->pending_drop_exit, 0u);
		}
	}
}

/* Writes the marker of a window edge; one that does not fit stays pending
 * and is retried by the next recordings. */
void emit_marker(Consumer *c, bool enter, u32 drop_flags, u64 ts, const EventData *ed)
{
	u32 &pending = enter ? c->pending_drop_enter : c->pending_drop_exit;
	if (record_marker(c, enter ? PPME_DROP_E : PPME_DROP_X, ts, ed)) {
		if (PLAT_READ_ONCE(pending) == 1)
			log_delayed_insert(c, enter, drop_flags);
		PLAT_WRITE_ONCE(pending, 0u);
	} else {
		PLAT_WRITE_ONCE(pending, 1u);
	}
}

/* Dropping mode. Returns false when the event is sampled out. */
bool sampling_keeps(Consumer *c, u32 event_type, u32 drop_flags, u64 ts, const EventData *ed)
{
	if (event_type == PPME_CLOSE_X || event_type == PPME_BIND_X) {
		if (syscall_return_value(ed->syscall.regs, ed->compat) < 0)
			return false;
	} else if (event_type == PPME_FCNTL_X) {
		const u64 reg = plat_regs_get(ed->syscall.regs, 1);
		const u64 cmd = ed->compat ? (u32)reg : reg;
		if (cmd != KERNEL_F_DUPFD && cmd != KERNEL_F_SETFD && cmd != KERNEL_F_DUPFD_CLOEXEC)
			return false;
	}
	if (drop_flags & UF_SAMPLING_KEEP)
		return true;
	if (drop_flags & UF_SAMPLING_DROP)
		return false;

	const u32 interval = PLAT_READ_ONCE(c->sampling_interval);
	const bool in_window = interval <= 999999999 && ts % 1000000000 >= interval;
	if (in_window) {
		if (PLAT_READ_ONCE(c->dropping_active))
			return false;
		PLAT_WRITE_ONCE(c->dropping_active, 1u);
		emit_marker(c, true, drop_flags, ts, ed);
		return false;
	}
	if (PLAT_READ_ONCE(c->dropping_active) == 1) {
		PLAT_WRITE_ONCE(c->dropping_active, 0u);
		emit_marker(c, false, drop_flags, ts, ed);
	}
	return true;
}

__attribute__((noinline)) void log_statistics(const Consumer *c, CpuRing *ring, u32 cpu, u64 ts, u32 free, u64 size)
{
	if (verbose_on()) {
		const RingInfo *i = ring->info;
		const unsigned long usage = (unsigned long)(((size - 1 - free) * 100) / size);
		plat_log_deferred(PLAT_LOG_INFO,
			 "morvo: consumer:%p CPU:%d, use:%lu%%, ev:%llu" MORVO_RING_DROP_COUNTERS_FMT "\n",
			 c->owner_task, (int)cpu, usage, (unsigned long long)ring_counter_read(&i->n_events)
			 MORVO_RING_DROP_COUNTERS_ARGS(i));
	}
	ring->last_report_ns = ts;
}

/* A ring reports about once a second, while events arrive. */
CORE_ALWAYS_INLINE inline void report_statistics(const Consumer *c, CpuRing *ring, u32 cpu, u64 ts, u32 free,
						 u64 size)
{
	if (unlikely(ts - 1 - ring->last_report_ns > 1000000000ull))
		log_statistics(c, ring, cpu, ts, free, size);
}

/*
 * Filter: whether this consumer records the event at all. Its tracepoint
 * set, its syscall mask, the failed-call rule, then sampling (which may
 * write a marker first). A socket call's arguments are fetched here, from
 * its argument block, as an unreadable block drops the event; the plain
 * registers are read only when the filler runs (start_event).
 */
CORE_ALWAYS_INLINE inline bool consumer_wants(Consumer *consumer, u32 event_type, u32 drop_flags, u64 ts,
					      const EventData *event_data, u32 tp_id, u8 kind, u64 sys_args[6])
{
	if (tp_id != TP_INTERNAL && !(PLAT_READ_ONCE(consumer->tp_set) & (1u << tp_id)))
		return false;

	/* The thread group the consumer leaves out (itself): its events, and
	 * the switches into its threads. */
	if (const s32 skip = PLAT_READ_ONCE(consumer->skip_tgid); unlikely(skip) && tp_id != TP_INTERNAL) {
		const plat_task *cur = event_data->current ? event_data->current : plat_current();
		if (plat_task_tgid(cur) == skip)
			return false;
		if (event_type == PPME_SWITCH_2_E && event_data->context.second &&
		    plat_task_tgid((const plat_task *)event_data->context.second) == skip)
			return false;
	}

	if (kind == EVKIND_SYSCALL) {
		const s64 id = event_data->syscall.id;
		if (!event_data->mask_exempt &&
		    ((u64)id >= SYSCALL_TABLE_SIZE || !plat_test_bit64((u32)id, consumer->syscall_mask)))
			return false;
		if (PLAT_READ_ONCE(consumer->drop_failed_exits) && tp_id == TP_SYS_EXIT &&
		    syscall_return_value(event_data->syscall.regs, event_data->compat) < 0)
			return false;
		if (event_data->socketcall && !fetch_socketcall_args(sys_args, event_data))
			return false;
	}

	/* Markers and sampling; one test of the three words while there are
	 * neither pending markers nor dropping mode. */
	if (unlikely(PLAT_READ_ONCE(consumer->pending_drop_enter) | PLAT_READ_ONCE(consumer->pending_drop_exit) |
		     PLAT_READ_ONCE(consumer->dropping_mode)) &&
	    event_type != PPME_DROP_E && event_type != PPME_DROP_X) {
		insert_pending_marker(consumer, drop_flags, ts, event_data);
		if (PLAT_READ_ONCE(consumer->dropping_mode) &&
		    !sampling_keeps(consumer, event_type, drop_flags, ts, event_data))
			return false;
	}
	return true;
}

/* ---- Reserve -------------------------------------------------------------- */

struct Reservation {
	u8 *record; /* at the ring's head; none when the event does not fit */
	u32 free;   /* as RingReservation */
	u32 room;
	const EventInfo *info;
};

/*
 * Counts the event and finds room at the ring's head for at least its
 * header and length slots; a ring without it counts a buffer drop.
 */
CORE_ALWAYS_INLINE inline Reservation reserve(CpuRing *ring, u64 size, u32 event_type)
{
	const RingReservation at = ring_reserve(ring, size);
	Reservation r = {nullptr, at.free, at.room, &g_event_info[event_type]};
	if (r.free < MORVO_EVENT_HEADER_LEN + 2 * r.info->nparams)
		ring_count(&ring->info->n_drops_buffer);
	else
		r.record = ring->data + at.head;
	return r;
}

/* ---- Fill ----------------------------------------------------------------- */

/* start_event sets every field; one added to FillerArgs must be set there
 * too (nothing zeroes the block as a whole). */
static_assert(sizeof(FillerArgs) == 144, "set the new FillerArgs field in start_event");

/* Fillers that read nothing of the call's arguments (only its result):
 * their events skip reading the six argument registers. The generic exit
 * does not come here (record_generic_exit). */
inline bool filler_reads_args(filler_fn cb)
{
	return cb != f_sys_single_x && cb != f_sys_empty;
}

/*
 * Writes the header, all but len (which finish writes); returns the thread
 * id of current, which the fillers see as dpid.
 */
CORE_ALWAYS_INLINE inline s32 write_header(const Reservation &r, u32 event_type, u64 ts, const EventData *event_data,
					  u8 kind)
{
	plat_task *const cur = event_data->current ? event_data->current : plat_current();
	const s32 tid = plat_task_pid(cur);
	/* The fork event belongs to the child. */
	s64 event_tid = tid;
	if (unlikely(kind == EVKIND_FORK))
		event_tid = plat_task_pid(event_data->fork_child);
	put_le64(r.record + MORVO_EVENT_TS_OFFSET, ts);
	put_le64(r.record + MORVO_EVENT_TID_OFFSET, (u64)event_tid);
	put_le16(r.record + MORVO_EVENT_TYPE_OFFSET, (u16)event_type);
	put_le32(r.record + MORVO_EVENT_NPARAMS_OFFSET, r.info->nparams);
	return tid;
}

/*
 * Sets up the argument block of the filler: every field, so that what an
 * event does not use is 0 / false / none; the syscall's fields for a
 * syscall event, the room of the event and the probe's data.
 */
CORE_ALWAYS_INLINE inline void start_event(FillerArgs *args, Consumer *consumer, CpuRing *ring, const Reservation &r,
					   u32 event_type, s32 tid, const EventData *event_data, const u64 sys_args[6],
					   filler_fn cb)
{
	if (event_data->kind == EVKIND_SYSCALL) {
		args->regs = event_data->syscall.regs;
		args->syscall_nr = (u32)event_data->syscall.id;
		args->compat = event_data->compat;
		args->compat_nr = event_data->syscall.compat_nr;
		if (event_data->socketcall)
			core_memcpy(args->args, sys_args, sizeof(args->args));
		else if (!filler_reads_args(cb))
			core_memset(args->args, 0, sizeof(args->args));
		else if (unlikely(event_data->compat))
			compat_syscall_args(event_data->syscall.regs, event_data->syscall.compat_nr, args->args);
		else
			plat_regs_syscall_args(event_data->syscall.regs, args->args);
	} else {
		args->regs = nullptr;
		args->syscall_nr = 0xFFFFFFFFu;
		args->compat = false;
		args->compat_nr = 0;
		core_memset(args->args, 0, sizeof(args->args));
	}
	args->snaplen_fd = 0;

	const u32 nparams = r.info->nparams;
	args->settings = &consumer->settings;
	args->param_area = r.record + MORVO_EVENT_HEADER_LEN;
	args->params = r.info->params;
	args->event_type = event_type;
	args->nargs = nparams;
	args->data_offset = 2 * nparams;
	args->data_room = r.room - MORVO_EVENT_HEADER_LEN - 2 * nparams;
	args->curarg = 0;
	args->dpid = tid;
	args->ring_events = ring->committed;
	args->string_storage = ring->string_storage;
	args->apply_snaplen = false;
	args->event = event_data;
}

/* The event's filler: the two process tracepoints have their own, the
 * rest the one g_ppm_events names (none: a corrupted table). */
inline filler_fn filler_of(u32 event_type, u8 kind)
{
	if (kind == EVKIND_EXEC)
		return f_sched_prog_exec;
	if (kind == EVKIND_FORK)
		return f_sched_prog_fork;
	return g_ppm_events[event_type].callback;
}

int fill(FillerArgs *args, filler_fn cb)
{
	if (likely(cb != nullptr))
		return cb(args);
	plat_log_deferred(PLAT_LOG_ERR, "morvo: corrupted filler for event type %d: NULL callback\n",
		 (int)args->event_type);
	return FILL_SUCCESS;
}

/* ---- Finish --------------------------------------------------------------- */

/* Counts a dropped event by its filler's result (see result_accounting). */
void count_drop(CpuRing *ring, u32 event_type, int res)
{
	RingInfo *info = ring->info;
	const ResultAccounting &a = accounting_of(res);
	if (a.counter)
		ring_count(&(info->*a.counter));
	if (a.category) {
		if (u64 RingInfo::*cat = category_index.counter[event_type])
			ring_count(&(info->*cat));
	}
}

/* Publishes a record of `len` bytes whose header and parameters are all
 * written. */
inline void commit_record(CpuRing *ring, u64 size, u8 *record, u32 len)
{
	put_le32(record + MORVO_EVENT_LEN_OFFSET, len);
	ring_commit(ring, len, size);
}

/* Commits an event whose filler succeeded with every parameter; counts any
 * other outcome. Returns 1 when the event was committed. */
CORE_ALWAYS_INLINE inline int finish(CpuRing *ring, u64 size, const FillerArgs *args, u8 *record, int res)
{
	if (res == FILL_SUCCESS) {
		if (args->curarg == args->nargs) {
			commit_record(ring, size, record, MORVO_EVENT_HEADER_LEN + args->data_offset);
			return 1;
		}
		plat_log_deferred(PLAT_LOG_ERR,
			 "morvo: corrupted filler for event type %d (added %u args, should have added %u)\n",
			 (int)args->event_type, args->curarg, args->nargs);
	}

	count_drop(ring, args->event_type, res);
	return 0;
}

/*
 * The generic exit, the event of every call without a filler of its own,
 * stored without the filler's argument block: the bytes and the result
 * f_sys_generic gives, from the same layout and values.
 */
CORE_ALWAYS_INLINE inline int record_generic_exit(CpuRing *ring, u64 size, const Reservation &r,
						const EventData *event_data)
{
	constexpr const FixedLayout &L = SYSCALL_X_LAYOUT;
	constexpr u32 len = MORVO_EVENT_HEADER_LEN + 2 * L.nparams + L.data_bytes();
	if (r.room < len) {
		count_drop(ring, L.event, FILL_BUFFER_FULL);
		return 0;
	}
	const u32 nr = (u32)event_data->syscall.id;
	u8 *const slots = r.record + MORVO_EVENT_HEADER_LEN;
	store_fixed_params<L>(slots, slots + 2 * L.nparams, generic_exit_code(nr), nr);
	commit_record(ring, size, r.record, len);
	return 1;
}

/*
 * One event for one consumer: filter, reserve, fill, finish (see the top of
 * this file for the steps and the three detours). The CPU is the probe's
 * (EventData::cpu); `kind` is event_data->kind, read once. Inline into the
 * two entry points below, the second of which is the generic exit with its
 * constants folded in.
 */
CORE_ALWAYS_INLINE inline int record_one(Consumer *consumer, u32 event_type, u32 drop_flags, u64 ts,
					 EventData *event_data, u32 tp_id, u8 kind)
{
	/* The syscall fields are gathered here and go into FillerArgs only
	 * once the event has room: most events are filtered out before that
	 * and never pay for the block. */
	CORE_NO_AUTO_INIT u64 sys_args[6];
	if (!consumer_wants(consumer, event_type, drop_flags, ts, event_data, tp_id, kind, sys_args))
		return 0;

	const u32 cpu = event_data->cpu;
	CpuRing *ring = consumer_ring(consumer, cpu);
	if (unlikely(!ring->info)) {
		/* This CPU came online after the consumer was created. */
		PLAT_WRITE_ONCE(consumer->hotplug_cpu, (s16)cpu);
		return 0;
	}

	EventData hotplug;
	bool context_switch = false;
	const s16 hotplug_cpu = PLAT_READ_ONCE(consumer->hotplug_cpu);
	if (unlikely(cpu == 0 && hotplug_cpu != -1)) {
		hotplug = {};
		hotplug.kind = EVKIND_CONTEXT;
		hotplug.cpu = cpu;
		hotplug.context.first = (void *)(uptr)(s64)hotplug_cpu;
		hotplug.context.second = nullptr;
		event_data = &hotplug;
		kind = EVKIND_CONTEXT;
		event_type = PPME_CPU_HOTPLUG_E;
		drop_flags = UF_SAMPLING_KEEP;
	} else {
		context_switch = kind == EVKIND_CONTEXT && event_data->context.first &&
				 event_type != PPME_CPU_HOTPLUG_E;
	}

	/* The context switch counts whether or not the guard is won, as it
	 * would before the guard; only a reset in progress (which is zeroing
	 * the counters) keeps it, and the preemption, uncounted. */
	const RingEntry entry = ring_enter(ring);
	if (unlikely(entry == RingEntry::resetting)) {
		ring_exit(ring);
		return 0;
	}
	if (context_switch)
		ring_count(&ring->info->n_context_switches);
	if (unlikely(entry == RingEntry::nested)) {
		ring_count(&ring->info->n_preemptions);
		ring_exit(ring);
		return 0;
	}

	const u64 size = consumer->buffer_bytes_dim;
	int committed = 0;
	const Reservation r = reserve(ring, size, event_type);
	if (likely(r.record != nullptr)) {
		const s32 tid = write_header(r, event_type, ts, event_data, kind);
		const filler_fn cb = filler_of(event_type, kind);
		if (event_type == SYSCALL_X_LAYOUT.event && cb == f_sys_generic && kind == EVKIND_SYSCALL) {
			committed = record_generic_exit(ring, size, r, event_data);
		} else {
			/* start_event writes every field. */
			CORE_NO_AUTO_INIT FillerArgs args;
			start_event(&args, consumer, ring, r, event_type, tid, event_data, sys_args, cb);
			const int res = fill(&args, cb);
			committed = finish(ring, size, &args, r.record, res);
		}
	}

	if (!(drop_flags & UF_SILENT))
		report_statistics(consumer, ring, cpu, ts, r.free, size);

	ring_exit(ring);
	return committed;
}

} // namespace

int record_event_consumer(Consumer *consumer, u32 event_type, u32 drop_flags, u64 ts,
			  EventData *event_data, u32 tp_id)
{
	return record_one(consumer, event_type, drop_flags, ts, event_data, tp_id, event_data->kind);
}

int record_generic_exit_consumer(Consumer *consumer, u64 ts, EventData *event_data)
{
	return record_one(consumer, PPME_SYSCALL_X, UF_SAMPLING_DROP, ts, event_data, TP_SYS_EXIT, EVKIND_SYSCALL);
}
