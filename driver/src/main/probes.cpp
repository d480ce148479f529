/*
 * Tracepoint probes and syscall routing.
 *
 * Tracepoint context: the task that hit the tracepoint, its CPU,
 * preemption disabled, possibly nested. The consumer walk is an RCU read;
 * the recorder keeps nested recordings off a ring with its busy guard.
 * The sys_enter probe runs for every system call of the machine and returns
 * after a few comparisons for all but five numbers (three native, two of
 * the 32-bit ABI). Each probe reads its
 * CPU once (it cannot change before the probe returns) and the syscall
 * probes read current once, and hand both to the recorder in EventData.
 *
 * A 32-bit task's calls leave the native path at its 32-bit test for the
 * compat probes below (unless capture_32bit is off): routed by the 32-bit
 * number through g_compat_syscall_table, recorded under the native call's
 * number, with the 32-bit number for the recorder's reading of the
 * registers (ppm_events/compat_args.h).
 */
#include "probes.h"
#include "consumer.h"
#include "params.h"
#include "recorder.h"
#include "../tables/syscall_table.h"
#include "../tables/arm64_syscalls.h"
#include "../tables/arm32_syscalls.h"
#include "../tables/compat_syscall_table.h"
#include "../platform/cpu_time.h"
#include "../platform/log.h"
#include "../platform/memory.h"
#include "../platform/regs_siginfo.h"
#include "../platform/tasks.h"

constinit void *g_n_tracepoint_hit = nullptr;

namespace {

using arm64::NR_CONNECT;
using arm64::NR_OPENAT;
using arm64::NR_OPENAT2;
constexpr u64 MMSG_MAX = 1024;
static_assert(MMSG_MAX <= 0xffff, "EventData::mmsg_index");

/* Counts a hit on this CPU (`cpu`, read by the probe). */
inline void count_hit(u32 cpu)
{
	void *hits = PLAT_READ_ONCE(g_n_tracepoint_hit);
	if (likely(hits != nullptr))
		__atomic_fetch_add((u64 *)plat_per_cpu_ptr(hits, cpu), 1, __ATOMIC_RELAXED);
}

/* The hit's data of a given kind, on CPU `cpu`; the rest zero. */
inline EventData event_data_of(EventKind kind, u32 cpu)
{
	EventData ed = {};
	ed.kind = (u8)kind;
	ed.cpu = cpu;
	return ed;
}

inline EventData event_data_of(EventKind kind) { return event_data_of(kind, plat_smp_processor_id()); }

CORE_ALWAYS_INLINE inline void record_all(u32 event_type, u32 drop_flags, u64 ts, EventData *ed, u32 tp_id)
{
	for_each_consumer_rcu([&](Consumer *c) { record_event_consumer(c, event_type, drop_flags, ts, ed, tp_id); });
}

inline void record_simple(u32 event_type, u32 drop_flags, EventData *ed, u32 tp_id)
{
	record_all(event_type, drop_flags, plat_ktime_real_ns(), ed, tp_id);
}

inline bool is_child_side_exit(u32 exit_event)
{
	return exit_event == PPME_CLONE_4_X || exit_event == PPME_FORK_3_X || exit_event == PPME_VFORK_3_X ||
	       exit_event == PPME_EXECVE_8_X || exit_event == PPME_EXECVEAT_X || exit_event == PPME_CLONE3_X;
}

/*
 * The recording halves of the two syscall probes. The probes themselves
 * keep only the filters that end most calls, so that a call no consumer
 * selects returns without a stack frame; these run once some consumer
 * wants the call.
 */
__attribute__((noinline)) void record_syscall_enter(plat_regs *regs, plat_task *cur, u32 cpu, long id)
{
	EventData ed = event_data_of(EVKIND_SYSCALL, cpu);
	ed.current = cur;
	ed.syscall.regs = regs;
	ed.syscall.id = (s32)id;

	const SyscallEntry &row = g_syscall_table[id];
	if (!(row.flags & UF_USED)) {
		plat_log_deferred(PLAT_LOG_ERR,
			 "morvo: Event associated to syscall ID %ld doesn't have an UF_USED flag. This is a bug, as the syscall_enter probe is meant only for calling fillers for system calls supporting TOCTOU mitigation through enter event generation\n",
			 id);
		return;
	}
	record_simple(row.enter_event, row.flags, &ed, TP_SYS_ENTER);
}

/* The multi-message exits: one event per message the call processed, one
 * for a call that processed none or failed (the kernel takes at most
 * MMSG_MAX messages). Out of line, off the common path, but not marked
 * cold: Debian's 6.12 (ftrace with call ops) oopsed patching the entry of
 * a function of ours in .text.unlikely when the module loaded. */
__attribute__((noinline)) void record_mmsg_exit(const SyscallEntry &row, EventData *ed)
{
	const s64 res = syscall_return_value(ed->syscall.regs, ed->compat);
	const u32 count = res > 0 ? (u32)min_t<u64>((u64)res, MMSG_MAX) : 1;
	for (u32 i = 0; i < count; i++) {
		ed->syscall.mmsg_index = (u16)i;
		record_simple(row.exit_event, row.flags, ed, TP_SYS_EXIT);
	}
}

/* The exit of a routed call (`ed` set up, `row` its routing) for every
 * consumer; `compat`: a 32-bit task's (a constant where it is inlined). */
CORE_ALWAYS_INLINE inline void record_exit(const SyscallEntry &row, EventData *ed, bool compat)
{
	const u32 exit_event = row.exit_event;
	if (unlikely(exit_event == PPME_SENDMMSG_X || exit_event == PPME_RECVMMSG_X)) {
		record_mmsg_exit(row, ed);
		return;
	}
	/* The new child's event comes from the fork tracepoint, a successful
	 * exec's from the exec tracepoint. */
	if (unlikely(is_child_side_exit(exit_event)) && syscall_return_value(ed->syscall.regs, compat) == 0)
		return;

	const u64 ts = plat_ktime_real_ns();
	if (row.flags & UF_USED)
		record_all(exit_event, row.flags, ts, ed, TP_SYS_EXIT);
	else
		for_each_consumer_rcu([&](Consumer *c) { record_generic_exit_consumer(c, ts, ed); });
}

__attribute__((noinline)) void record_syscall_exit(plat_regs *regs, plat_task *cur, u32 cpu, s64 id)
{
	EventData ed = event_data_of(EVKIND_SYSCALL, cpu);
	ed.current = cur;
	ed.syscall.regs = regs;
	ed.syscall.id = (s32)id;
	record_exit(g_syscall_table[id], &ed, false);
}

/* ---- 32-bit tasks --------------------------------------------------------- */

/* The 32-bit numbers of the calls whose enter event is recorded (openat2
 * has the native number). */
inline bool compat_enter_nr(long id) { return id == arm32::NR_CONNECT || id == arm32::NR_OPENAT; }

/* The syscall fields of a 32-bit task's call `nr` (< 512): the native
 * number it is recorded under, or, without one, COMPAT_ONLY_ID | nr and no
 * selection test. */
void set_compat_call(EventData &ed, const plat_regs *regs, u32 nr)
{
	const u16 native = g_compat_syscall_table[nr].native_nr;
	ed.compat = true;
	ed.syscall.regs = regs;
	ed.syscall.compat_nr = (u16)nr;
	if (native == COMPAT_NO_NATIVE) {
		ed.syscall.id = (s32)(COMPAT_ONLY_ID | nr);
		ed.mask_exempt = true;
	} else {
		ed.syscall.id = native;
	}
}

/* Whether some consumer wants a 32-bit task's call: by the native call it
 * is; a call without one is selected by no mask and always wanted. */
inline bool compat_call_wanted(const EventData &ed)
{
	return ed.mask_exempt || syscall_wanted((u32)ed.syscall.id);
}

__attribute__((noinline)) void compat_syscall_enter(plat_regs *regs, long id, plat_task *cur)
{
	if (!capture_32bit_on())
		return;
	const u32 cpu = plat_smp_processor_id();
	count_hit(cpu);
	EventData ed = event_data_of(EVKIND_SYSCALL, cpu);
	ed.current = cur;
	set_compat_call(ed, regs, (u32)id);
	if (!compat_call_wanted(ed))
		return;
	const SyscallEntry row = compat_route((u32)id);
	if (row.flags & UF_USED)
		record_simple(row.enter_event, row.flags, &ed, TP_SYS_ENTER);
}

__attribute__((noinline)) void compat_syscall_exit(plat_regs *regs, s64 id, plat_task *cur)
{
	if (!capture_32bit_on())
		return;
	const u32 cpu = plat_smp_processor_id();
	count_hit(cpu);
	if (id >= (s64)COMPAT_SYSCALL_TABLE_SIZE)
		return;
	EventData ed = event_data_of(EVKIND_SYSCALL, cpu);
	ed.current = cur;
	set_compat_call(ed, regs, (u32)id);
	if (!compat_call_wanted(ed))
		return;
	record_exit(compat_route((u32)id), &ed, true);
}

} // namespace

extern "C" void syscall_enter_probe(void *, plat_regs *regs, long id)
{
	/* Every system call of the machine comes through here: the number test
	 * goes first, as it rejects all but five numbers without a call out (the
	 * 32-bit test has no side effect, so the order is not observable). */
	if (id != NR_CONNECT && id != NR_OPENAT2 && id != NR_OPENAT) {
		if (likely(!compat_enter_nr(id)))
			return;
		plat_task *const cur = plat_current();
		if (plat_task_is_32bit(cur))
			compat_syscall_enter(regs, id, cur);
		return;
	}
	plat_task *const cur = plat_current();
	if (plat_task_is_32bit(cur)) {
		/* Of the three numbers only openat2's is an enter call of the
		 * 32-bit ABI too. */
		if (id == arm32::NR_OPENAT2)
			compat_syscall_enter(regs, id, cur);
		return;
	}
	const u32 cpu = plat_smp_processor_id();
	count_hit(cpu);
	if (syscall_wanted((u32)id))
		record_syscall_enter(regs, cur, cpu, id);
}

extern "C" void syscall_exit_probe(void *, plat_regs *regs, long)
{
	const s64 id = (s32)plat_regs_syscall_nr(regs);
	if (id < 0)
		return;
	plat_task *const cur = plat_current();
	if (plat_task_is_32bit(cur)) {
		compat_syscall_exit(regs, id, cur);
		return;
	}
	const u32 cpu = plat_smp_processor_id();
	count_hit(cpu);
	/* A call no consumer selects ends here: no timestamp, no walk. */
	if (id < (s64)SYSCALL_TABLE_SIZE && syscall_wanted((u32)id))
		record_syscall_exit(regs, cur, cpu, id);
}

extern "C" void syscall_procexit_probe(void *, plat_task *p)
{
	EventData ed = event_data_of(EVKIND_CONTEXT);
	count_hit(ed.cpu);
	if (plat_task_is_kthread(plat_current()))
		return;
	ed.context.first = p;
	ed.context.second = p;
	record_simple(PPME_PROCEXIT_2_E, UF_SAMPLING_KEEP, &ed, TP_SCHED_PROCESS_EXIT);
}

extern "C" void sched_switch_probe(void *, bool, plat_task *prev, plat_task *next, unsigned int)
{
	EventData ed = event_data_of(EVKIND_CONTEXT);
	count_hit(ed.cpu);
	ed.context.first = prev;
	ed.context.second = next;
	record_simple(PPME_SWITCH_2_E, UF_SAMPLING_DROP | UF_SILENT, &ed, TP_SCHED_SWITCH);
}

extern "C" void signal_deliver_probe(void *, int sig, plat_siginfo *info, void *ka)
{
	EventData ed = event_data_of(EVKIND_SIGNAL);
	count_hit(ed.cpu);
	ed.signal.sig = sig;
	/* The kernel passes SEND_SIG_NOINFO (0) or SEND_SIG_PRIV (1) instead of
	 * a siginfo for signals it raised itself. */
	ed.signal.info = (uptr)info <= 1 ? nullptr : info;
	ed.signal.ka = ka;
	record_simple(PPME_SIGNALDELIVER_E, UF_USED | UF_SAMPLING_DROP, &ed, TP_SIGNAL_DELIVER);
}

extern "C" void sched_proc_fork_probe(void *, plat_task *, plat_task *child)
{
	EventData ed = event_data_of(EVKIND_FORK);
	count_hit(ed.cpu);
	if (plat_task_is_kthread(plat_current()))
		return;
	ed.fork_child = child;
	record_simple(PPME_CLONE_4_X, UF_SAMPLING_KEEP, &ed, TP_SCHED_PROC_FORK);
}

extern "C" void sched_proc_exec_probe(void *, plat_task *, plat_s32, plat_binprm *bprm)
{
	EventData ed = event_data_of(EVKIND_EXEC);
	count_hit(ed.cpu);
	if (plat_task_is_kthread(plat_current()))
		return;
	ed.exec = bprm;
	record_simple(PPME_EXECVE_8_X, UF_SAMPLING_KEEP, &ed, TP_SCHED_PROC_EXEC);
}

u64 tracepoint_hits_on(u32 cpu)
{
	if (!g_n_tracepoint_hit)
		return 0;
	return __atomic_load_n((u64 *)plat_per_cpu_ptr(g_n_tracepoint_hit, cpu), __ATOMIC_RELAXED);
}

void tracepoint_hits_reset()
{
	if (!g_n_tracepoint_hit)
		return;
	for (u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++)
		if (plat_cpu_possible(cpu))
			__atomic_store_n((u64 *)plat_per_cpu_ptr(g_n_tracepoint_hit, cpu), 0,
					 __ATOMIC_RELAXED);
}

int tracepoint_hits_alloc()
{
	g_n_tracepoint_hit = plat_alloc_percpu(sizeof(u64), sizeof(u64));
	return g_n_tracepoint_hit ? 0 : -ENOMEM;
}

void tracepoint_hits_free()
{
	plat_free_percpu(g_n_tracepoint_hit);
	g_n_tracepoint_hit = nullptr;
}
