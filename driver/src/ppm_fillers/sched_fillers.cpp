/*
 * Fillers of the scheduler tracepoints: context switch, process exit and
 * signal delivery.
 *
 * Probe context with preemption disabled; no lock. The exit filler walks
 * the thread list and the real-parent chain, and the switch filler reads the
 * counters of the task switched out, with plain reads: the values are a
 * snapshot, as the kernel's own statistics are. The signal filler reads
 * the delivered siginfo, which the tracepoint keeps valid for the probe.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../platform/regs_siginfo.h"
#include "../platform/tasks.h"

namespace {

/* The pid of the first thread of t's group that is not exiting, or 0. */
s32 first_live_thread_pid(const plat_task *t)
{
	plat_task *live = plat_task_first_live_thread(t);
	return live ? plat_task_pid(live) : 0;
}

/*
 * The thread that will adopt the exiting task's children, chosen the way
 * the kernel chooses it at exit: a live thread of the same group, else the
 * nearest child subreaper above it in the same pid namespace, else the
 * namespace's child reaper.
 */
s64 exit_reaper_tid(plat_task *cur)
{
	if (!plat_task_has_children(cur))
		return 0;
	if (const s32 pid = first_live_thread_pid(cur))
		return pid;

	plat_task *reaper = plat_task_ns_child_reaper(cur);
	if (reaper == cur)
		return 0;

	if (plat_task_has_child_subreaper(cur)) {
		const u32 level = plat_task_pid_level(cur);
		for (plat_task *p = plat_task_real_parent(cur);
		     p && plat_task_pid_level(p) == level && !plat_task_is_init_task(p);
		     p = plat_task_real_parent(p)) {
			if (!plat_task_is_child_subreaper(p))
				continue;
			if (const s32 pid = first_live_thread_pid(p))
				return pid;
		}
	}
	return reaper ? plat_task_pid(reaper) : 0;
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

} // namespace

int f_sched_switch_e(FillerArgs *args)
{
	const plat_task *prev = (const plat_task *)event_context_first(args);
	const plat_task *next = (const plat_task *)event_context_second(args);
	if (!prev || !next)
		return FILL_BUFFER_FULL;

	const MemFootprint f = task_footprint(prev);
	return push_ints(args, (s64)plat_task_pid(next), plat_task_maj_flt(prev), plat_task_min_flt(prev),
			   f.vm_size, f.vm_rss, f.vm_swap);
}

int f_sys_procexit_e(FillerArgs *args)
{
	const plat_task *task = (const plat_task *)event_context_first(args);
	if (!task)
		return FILL_BUFFER_FULL;

	const s32 w = plat_task_exit_code(task);
	const u32 low7 = (u32)w & 0x7f;
	const u32 sig = (low7 != 0 && low7 != 0x7f) ? low7 : 0;
	return push_ints(args, (s64)w, ((u32)w >> 8) & 0xff, sig, ((u32)w >> 7) & 1,
			   exit_reaper_tid(plat_current()));
}

int f_sys_signaldeliver_e(FillerArgs *args)
{
	const s32 sig = event_signal(args);
	return push_ints(args, (s64)signal_sender_pid(sig, event_siginfo(args)), (s64)args->dpid, sig);
}
