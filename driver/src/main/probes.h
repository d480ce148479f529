/*
 * The tracepoint probes: the driver's only entry points from the traced
 * system. Each has its tracepoint's calling convention (probe_abi.h).
 *
 * Tracepoint context: any CPU, concurrently, preemption disabled, possibly
 * nested on one CPU. They build everything on their stack and never sleep,
 * allocate or lock.
 */
#ifndef MORVO_MAIN_PROBES_H
#define MORVO_MAIN_PROBES_H

#include "../platform/probe_abi.h"
#include "../platform/core.h"

extern "C" {
void syscall_enter_probe(void *data, plat_regs *regs, long id);
void syscall_exit_probe(void *data, plat_regs *regs, long ret);
void syscall_procexit_probe(void *data, plat_task *p);
void sched_switch_probe(void *data, bool preempt, plat_task *prev, plat_task *next,
			unsigned int prev_state);
void signal_deliver_probe(void *data, int sig, plat_siginfo *info, void *ka);
void sched_proc_fork_probe(void *data, plat_task *parent, plat_task *child);
void sched_proc_exec_probe(void *data, plat_task *p, plat_s32 old_pid, plat_binprm *bprm);
}

/* Per-CPU hit counters (u64 slots), allocated and freed with the module
 * ([process]: tracepoint_hits_alloc, tracepoint_hits_free). */
extern void *g_n_tracepoint_hit;
[[nodiscard]] int tracepoint_hits_alloc();
void tracepoint_hits_free();
u64 tracepoint_hits_on(u32 cpu);
void tracepoint_hits_reset();

#endif
