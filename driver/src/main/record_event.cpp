/*
 * The recording pipeline: the one routine through which every event reaches
 * a ring.
 *
 * Probe context, on the CPU whose ring is filled, preemption disabled; no
 * allocation, no lock, no sleep. Per-ring exclusion is the ring's busy
 * guard. The consumer's sampling state (dropping_active, the two pending
 * markers) and hotplug_cpu are plain fields shared by all CPUs: two CPUs
 * crossing a window edge at once may emit a marker twice or lose one, and
 * nothing else depends on them. The recursive marker recordings run before
 * this recording takes the busy guard, so they never meet it.
 */
#include "recorder.h"
#include "consumer.h"
#include "params.h"
#include "../ppm_events/ppm_events.h"
#include "../ppm_fillers/fillers.h"
#include "../tables/event_info.h"
#include "../tables/filler_table.h"
#include "../tables/syscall_table.h"
#include "../platform/cpu_time.h"
#include "../platform/log.h"
#include "../platform/regs_siginfo.h"
#include "../platform/tasks.h"

namespace {

/* Bytes of the argument block of each multiplexed socket call. */
constexpr u8 kSocketcallArgBytes[21] = {0,  24, 24, 24, 16, 24, 24, 24, 32, 32, 32,
					48, 48, 16, 40, 40, 24, 24, 32, 40, 32};

/* The category counter a FILL_BUFFER_FULL of this event also counts. */
u64 *category_counter(RingInfo *info, u32 event_type)
{
	switch (event_type) {
	case 223: case 225: case 227: case 335:
		return &info->n_drops_clone_fork_exit;
	case 293: case 331:
		return &info->n_drops_execve_exit;
	case 22:
		return &info->n_drops_connect_enter;
	case 23:
		return &info->n_drops_connect_exit;
	case 2: case 58: case 306: case 326:
		return &info->n_drops_open_enter;
	case 3: case 59: case 307: case 327: case 337:
		return &info->n_drops_open_exit;
	case 125: case 175: case 177: case 179: case 181: case 257: case 277: case 279:
	case 301: case 303: case 305: case 309: case 311: case 313: case 315: case 317:
	case 319: case 379: case 381: case 383: case 385: case 387: case 391:
		return &info->n_drops_dir_file_exit;
	case 169: case 193: case 195: case 241: case 275: case 285: case 295: case 299:
	case 353: case 369: case 453:
		return &info->n_drops_other_exit;
	case 5:
		return &info->n_drops_close_exit;
	case 186:
		return &info->n_drops_proc_exit;
	default:
		return nullptr;
	}
}

/*
 * Who sent a signal: only trustworthy for signals whose siginfo always
 * names a sender (SIGKILL, SIGCHLD, real-time), and for the terminal and
 * termination signals when they came from user space.
 */
s32 signal_sender_pid(s32 sig, const plat_siginfo *info)
{
	if (!info)
		return 0;
	if (sig == 9 || sig == 17 || (sig >= 32 && sig <= 64))
		return plat_siginfo_pid(info);
	if (sig == 1 || sig == 2 || sig == 3 || sig == 15 || sig == 20)
		return plat_siginfo_code(info) <= 0 ? plat_siginfo_pid(info) : 0;
	return 0;
}

/* Fetches the arguments of a syscall event into args->args; false when a
 * socket-call block cannot be read (the event is then dropped uncounted). */
bool fetch_syscall_args(u64 out[6], const EventData *ed)
{
	plat_regs_syscall_args(ed->syscall.regs, out);
	if (!ed->socketcall)
		return true;

	const s32 call = (s32)out[0];
	if (call < 0 || call >= (s32)ARRAY_SIZE(kSocketcallArgBytes))
		return false;
	const u64 block = out[1];
	if (!ed->compat)
		return ppm_copy_from_user(out, block, kSocketcallArgBytes[call]) == 0;
	u32 words[6] = {};
	if (ppm_copy_from_user(words, block, kSocketcallArgBytes[call] / 2) != 0)
		return false;
	for (u32 i = 0; i < 6; i++)
		out[i] = words[i];
	return true;
}

int record_marker(Consumer *c, u32 event_type, u64 ts)
{
	EventData none = {};
	return record_event_consumer(c, event_type, UF_SAMPLING_KEEP, ts, &none, TP_INTERNAL);
}

void log_delayed_insert(const Consumer *c, bool enter, u32 drop_flags)
{
	if ((drop_flags & UF_SILENT) || !verbose_on())
		return;
	plat_log(PLAT_LOG_ERR, enter ? "morvo: consumer:%p drop enter event delayed insert\n"
				     : "morvo: consumer:%p drop exit event delayed insert\n",
		 c->owner_task);
}

/* Retries a marker that did not fit earlier; at most one per recording. */
void insert_pending_marker(Consumer *c, u32 drop_flags, u64 ts)
{
	if (PLAT_READ_ONCE(c->pending_drop_enter) == 1) {
		if (record_marker(c, PPME_DROP_E, ts)) {
			log_delayed_insert(c, true, drop_flags);
			PLAT_WRITE_ONCE(c->pending_drop_enter, 0u);
		}
	} else if (PLAT_READ_ONCE(c->pending_drop_exit) == 1) {
		if (record_marker(c, PPME_DROP_X, ts)) {
			log_delayed_insert(c, false, drop_flags);
			PLAT_WRITE_ONCE(c->pending_drop_exit, 0u);
		}
	}
}

/* Writes the marker of a window edge; one that does not fit stays pending
 * and is retried by the next recordings. */
void emit_marker(Consumer *c, bool enter, u32 drop_flags, u64 ts)
{
	u32 &pending = enter ? c->pending_drop_enter : c->pending_drop_exit;
	if (record_marker(c, enter ? PPME_DROP_E : PPME_DROP_X, ts)) {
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
	if (event_type == PPME_CLOSE_X || event_type == PPME_SOCKET_BIND_X) {
		if (syscall_return_value(ed->syscall.regs, plat_task_is_32bit(plat_current())) < 0)
			return false;
	} else if (event_type == PPME_SYSCALL_FCNTL_X) {
		const u64 cmd = plat_regs_get(ed->syscall.regs, 1);
		if (cmd != 0 && cmd != 2 && cmd != 1030)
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
		emit_marker(c, true, drop_flags, ts);
		return false;
	}
	if (PLAT_READ_ONCE(c->dropping_active) == 1) {
		PLAT_WRITE_ONCE(c->dropping_active, 0u);
		emit_marker(c, false, drop_flags, ts);
	}
	return true;
}

void report_statistics(const Consumer *c, CpuRing *ring, u32 cpu, u64 ts, u32 free, u64 size)
{
	if (ts - 1 - ring->last_report_ns <= 1000000000ull)
		return;
	if (verbose_on()) {
		const RingInfo *i = ring->info;
		const unsigned long usage = (unsigned long)(((size - 1 - free) * 100) / size);
		plat_log(PLAT_LOG_INFO,
			 "morvo: consumer:%p CPU:%d, use:%lu%%, ev:%llu, dr_buf:%llu, dr_buf_clone_fork_x:%llu, dr_buf_execve_x:%llu, dr_buf_connect_e:%llu, dr_buf_connect_x:%llu, dr_buf_open_e:%llu, dr_buf_open_x:%llu, dr_buf_dir_file_x:%llu, dr_buf_other_x:%llu, dr_buf_close_exit:%llu, dr_buf_proc_exit:%llu, dr_pf:%llu, pr:%llu, cs:%llu\n",
			 c->owner_task, (int)cpu, usage, (unsigned long long)i->n_events,
			 (unsigned long long)i->n_drops_buffer,
			 (unsigned long long)i->n_drops_clone_fork_exit,
			 (unsigned long long)i->n_drops_execve_exit,
			 (unsigned long long)i->n_drops_connect_enter,
			 (unsigned long long)i->n_drops_connect_exit,
			 (unsigned long long)i->n_drops_open_enter,
			 (unsigned long long)i->n_drops_open_exit,
			 (unsigned long long)i->n_drops_dir_file_exit,
			 (unsigned long long)i->n_drops_other_exit,
			 (unsigned long long)i->n_drops_close_exit,
			 (unsigned long long)i->n_drops_proc_exit,
			 (unsigned long long)i->n_drops_page_fault,
			 (unsigned long long)i->n_preemptions,
			 (unsigned long long)i->n_context_switches);
	}
	ring->last_report_ns = ts;
}

} // namespace

int record_event_consumer(Consumer *consumer, u32 event_type, u32 drop_flags, u64 ts,
			  EventData *event_data, u32 tp_id)
{
	/* The syscall fields are gathered here and go into the (zeroed)
	 * FillerArgs only once the event has room: most events are filtered out
	 * before that and never pay for the block. */
	u64 sys_args[6];

	if (tp_id != TP_INTERNAL && !(PLAT_READ_ONCE(consumer->tp_set) & (1u << tp_id)))
		return 0;

	if (event_data->kind == EVKIND_SYSCALL) {
		const s64 id = event_data->syscall.id;
		if (!event_data->mask_exempt &&
		    ((u64)id >= SYSCALL_TABLE_SIZE || !plat_test_bit64((u32)id, consumer->syscall_mask)))
			return 0;
		if (tp_id == TP_SYS_EXIT && PLAT_READ_ONCE(consumer->drop_failed_exits) &&
		    syscall_return_value(event_data->syscall.regs, plat_task_is_32bit(plat_current())) < 0)
			return 0;
		if (!fetch_syscall_args(sys_args, event_data))
			return 0;
	}

	if (event_type != PPME_DROP_E && event_type != PPME_DROP_X) {
		insert_pending_marker(consumer, drop_flags, ts);
		if (PLAT_READ_ONCE(consumer->dropping_mode) &&
		    !sampling_keeps(consumer, event_type, drop_flags, ts, event_data))
			return 0;
	}

	const u32 cpu = plat_smp_processor_id();
	CpuRing *ring = consumer_ring(consumer, cpu);
	if (!ring->info) {
		/* This CPU came online after the consumer was created. */
		PLAT_WRITE_ONCE(consumer->hotplug_cpu, (s16)cpu);
		return 0;
	}

	EventData hotplug;
	const s16 hotplug_cpu = PLAT_READ_ONCE(consumer->hotplug_cpu);
	if (cpu == 0 && hotplug_cpu != -1) {
		hotplug = {};
		hotplug.kind = EVKIND_CONTEXT;
		hotplug.context.first = (void *)(uptr)(s64)hotplug_cpu;
		hotplug.context.second = nullptr;
		event_data = &hotplug;
		event_type = PPME_CPU_HOTPLUG_E;
		drop_flags = UF_SAMPLING_KEEP;
	} else if (event_data->kind == EVKIND_CONTEXT && event_data->context.first &&
		   event_type != PPME_CPU_HOTPLUG_E) {
		ring_count(&ring->info->n_context_switches);
	}

	if (plat_atomic_inc_return(&ring->busy) != 1) {
		ring_count(&ring->info->n_preemptions);
		plat_atomic_dec(&ring->busy);
		return 0;
	}

	int committed = 0;
	RingInfo *info = ring->info;
	const u64 size = consumer->buffer_bytes_dim;
	ring_count(&info->n_events);
	const u32 head = ring->head;
	/* Acquire: the bytes user space consumed before moving tail are not
	 * overwritten before its reads of them are done. */
	const u32 tail = __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE);
	const u32 free = ring_free_space(head, tail, (u32)size);
	const u32 n = g_event_info[event_type].nparams;

	if (free < 26 + 2 * n) {
		ring_count(&info->n_drops_buffer);
	} else {
		FillerArgs args;
		core_memset(&args, 0, sizeof(args));
		if (event_data->kind == EVKIND_SYSCALL) {
			args.regs = event_data->syscall.regs;
			args.syscall_nr = (u32)event_data->syscall.id;
			args.compat = event_data->compat;
			core_memcpy(args.args, sys_args, sizeof(sys_args));
			if (event_type == PPME_SOCKET_SENDMMSG_X || event_type == PPME_SOCKET_RECVMMSG_X)
				args.mmsg_index = event_data->syscall.mmsg_index;
		}

		u8 *record = ring->data + head;
		plat_task *current = plat_current();
		const s64 tid = plat_task_pid(current);
		put_le64(record, ts);
		put_le64(record + 8, (u64)tid);
		put_le16(record + 20, (u16)event_type);
		put_le32(record + 22, n);

		args.consumer = consumer;
		args.param_area = record + 26;
		args.event_room = min_t<u32>(free, (u32)size + RING_SLACK - 1 - head) - 26;
		args.event_type = event_type;
		args.nargs = n;
		args.data_offset = 2 * n;
		args.data_room = args.event_room - 2 * n;
		args.curarg = 0;
		args.dpid = (s32)tid;
		args.ring_events = ring->committed;
		args.string_storage = ring->string_storage;
		args.apply_snaplen = false;
		if (event_data->kind != EVKIND_SYSCALL)
			args.syscall_nr = 0xFFFFFFFFu;

		int res;
		switch (event_data->kind) {
		case EVKIND_CONTEXT:
			args.prev_task = event_data->context.first;
			args.next_task = event_data->context.second;
			break;
		case EVKIND_SIGNAL:
			args.sig = event_data->signal.sig;
			args.spid = signal_sender_pid(event_data->signal.sig, event_data->signal.info);
			break;
		case EVKIND_PAGE_FAULT:
			core_memcpy(args.fault_data, event_data->fault, sizeof(args.fault_data));
			break;
		case EVKIND_EXEC:
			args.exec_params = event_data->exec;
			break;
		case EVKIND_FORK:
			args.child_task = event_data->fork_child;
			put_le64(record + 8, (u64)(s64)plat_task_pid(event_data->fork_child));
			break;
		default:
			break;
		}

		if (event_data->kind == EVKIND_EXEC) {
			res = f_sched_prog_exec(&args);
		} else if (event_data->kind == EVKIND_FORK) {
			res = f_sched_prog_fork(&args);
		} else if (filler_fn cb = g_ppm_events[event_type].callback) {
			res = cb(&args);
		} else {
			plat_log(PLAT_LOG_ERR, "morvo: corrupted filler for event type %d: NULL callback\n",
				 (int)event_type);
			res = FILL_SUCCESS;
		}

		if (event_data->kind == EVKIND_SYSCALL &&
		    (event_type == PPME_SOCKET_SENDMMSG_X || event_type == PPME_SOCKET_RECVMMSG_X))
			event_data->syscall.mmsg_count = args.mmsg_count;

		switch (res) {
		case FILL_SUCCESS:
			if (args.curarg == n) {
				put_le32(record + 16, 26 + args.data_offset);
				ring_commit(ring, 26 + args.data_offset, size);
				committed = 1;
			} else {
				plat_log(PLAT_LOG_ERR,
					 "morvo: corrupted filler for event type %d (added %u args, should have added %u)\n",
					 (int)event_type, args.curarg, n);
				ring_count(&info->n_drops_buffer);
			}
			break;
		case FILL_USER_FAULT:
			ring_count(&info->n_drops_page_fault);
			break;
		case FILL_BUFFER_FULL:
			ring_count(&info->n_drops_buffer);
			if (u64 *cat = category_counter(info, event_type))
				ring_count(cat);
			break;
		case FILL_SKIP:
			break;
		default:
			ring_count(&info->n_drops_buffer);
			break;
		}
	}

	if (!(drop_flags & UF_SILENT))
		report_statistics(consumer, ring, cpu, ts, free, size);

	plat_atomic_dec(&ring->busy);
	return committed;
}
