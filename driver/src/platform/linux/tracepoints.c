/*
 * Finding, attaching and detaching the kernel's tracepoints.
 *
 * Process context: registration allocates and may sleep; the callers hold
 * the consumer mutex. tracepoint_synchronize_unregister() waits for every
 * kind of read side the running kernel calls probes under, so after it no
 * probe started before the wait is still running.
 *
 * The recorder relies on running on one CPU from the choice of the ring to
 * the commit. Up to 6.12 the kernel calls every probe with preemption
 * disabled. From 6.13 a tracepoint can be marked faultable (the system-call
 * ones are): its probes are called preemptible, under SRCU, so that they may
 * take page faults. The probes of a tracepoint that carries the mark are
 * entered through forms that disable preemption themselves (notrace forms,
 * which do not recurse into tracing). The choice follows the kernel's own
 * mark, not the tracepoint's name, so a tracepoint that becomes faultable
 * later is covered, and one that is not pays nothing.
 *
 * The kernel never calls a core function through a pointer: what it
 * attaches are the C functions below, each with the exact prototype of its
 * tracepoint (checked against the kernel's own declaration with the
 * tracepoint's check_trace_callback_type helper), calling the core's probe
 * directly. On a kernel built with kCFI, an indirect call is checked
 * against a hash of the callee's type, so a probe whose parameter types
 * differ from the tracepoint's (the interface's opaque handles for the
 * kernel's structs) would fail that check on its first call.
 */
#include <linux/preempt.h>
#include <linux/srcu.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/thread_info.h>
#include <linux/tracepoint.h>
#include <trace/events/sched.h>
#include <trace/events/signal.h>
#include <trace/events/syscalls.h>

#include "shim.h"
#include "platform/probe_abi.h"
#include "platform/tracepoints.h"

struct visit_ctx {
	plat_tracepoint_visitor fn;
	void *priv;
};

/* Adapts the kernel's callback type to the interface's opaque handle
 * instead of casting the function pointer. */
static void visit_one(struct tracepoint *tp, void *priv)
{
	struct visit_ctx *ctx = priv;

	ctx->fn((plat_tracepoint *)tp, ctx->priv);
}

void plat_for_each_kernel_tracepoint(plat_tracepoint_visitor fn, void *priv)
{
	struct visit_ctx ctx = { .fn = fn, .priv = priv };

	for_each_kernel_tracepoint(visit_one, &ctx);
}

const char *plat_tracepoint_name(const plat_tracepoint *tp)
{
	return ((const struct tracepoint *)tp)->name;
}

/*
 * Whether the kernel calls the tracepoint's probes preemptible. The mark
 * (struct tracepoint_ext, faultable) came with 6.13; no kernel built here
 * (5.19, 6.1, 6.12) has it, so the upper side of this guard is compiled
 * only on a user's newer kernel.
 */
static bool tracepoint_faultable(const struct tracepoint *tp)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 13, 0)
	return tp->ext && tp->ext->faultable;
#else
	return false;
#endif
}

/* The core's probes (main/probes.cpp), with the interface's types. */
void syscall_enter_probe(void *data, plat_regs *regs, long id);
void syscall_exit_probe(void *data, plat_regs *regs, long ret);
void syscall_procexit_probe(void *data, plat_task *p);
void sched_switch_probe(void *data, bool preempt, plat_task *prev, plat_task *next, unsigned int prev_state);
void signal_deliver_probe(void *data, int sig, plat_siginfo *info, void *ka);
void sched_proc_fork_probe(void *data, plat_task *parent, plat_task *child);
void sched_proc_exec_probe(void *data, plat_task *p, plat_s32 old_pid, plat_binprm *bprm);

static void morvo_sys_enter(void *data, struct pt_regs *regs, long id)
{
	syscall_enter_probe(data, (plat_regs *)regs, id);
}

static void morvo_sys_exit(void *data, struct pt_regs *regs, long ret)
{
	syscall_exit_probe(data, (plat_regs *)regs, ret);
}

static void morvo_sys_enter_faultable(void *data, struct pt_regs *regs, long id)
{
	preempt_disable_notrace();
	syscall_enter_probe(data, (plat_regs *)regs, id);
	preempt_enable_notrace();
}

static void morvo_sys_exit_faultable(void *data, struct pt_regs *regs, long ret)
{
	preempt_disable_notrace();
	syscall_exit_probe(data, (plat_regs *)regs, ret);
	preempt_enable_notrace();
}

static void morvo_sched_process_exit(void *data, struct task_struct *p)
{
	syscall_procexit_probe(data, (plat_task *)p);
}

static void morvo_sched_switch(void *data, bool preempt, struct task_struct *prev, struct task_struct *next,
			       unsigned int prev_state)
{
	sched_switch_probe(data, preempt, (plat_task *)prev, (plat_task *)next, prev_state);
}

static void morvo_signal_deliver(void *data, int sig, struct kernel_siginfo *info, struct k_sigaction *ka)
{
	signal_deliver_probe(data, sig, (plat_siginfo *)info, ka);
}

static void morvo_sched_process_fork(void *data, struct task_struct *parent, struct task_struct *child)
{
	sched_proc_fork_probe(data, (plat_task *)parent, (plat_task *)child);
}

static void morvo_sched_process_exec(void *data, struct task_struct *p, pid_t old_pid, struct linux_binprm *bprm)
{
	sched_proc_exec_probe(data, (plat_task *)p, old_pid, (plat_binprm *)bprm);
}

/* Compile-time only: each entry point has its tracepoint's prototype. */
static inline void check_entry_point_prototypes(void)
{
	check_trace_callback_type_sys_enter(morvo_sys_enter);
	check_trace_callback_type_sys_enter(morvo_sys_enter_faultable);
	check_trace_callback_type_sys_exit(morvo_sys_exit);
	check_trace_callback_type_sys_exit(morvo_sys_exit_faultable);
	check_trace_callback_type_sched_process_exit(morvo_sched_process_exit);
	check_trace_callback_type_sched_switch(morvo_sched_switch);
	check_trace_callback_type_signal_deliver(morvo_signal_deliver);
	check_trace_callback_type_sched_process_fork(morvo_sched_process_fork);
	check_trace_callback_type_sched_process_exec(morvo_sched_process_exec);
}

static bool is_syscall_tracepoint(const struct tracepoint *tp)
{
	return strcmp(tp->name, "sys_enter") == 0 || strcmp(tp->name, "sys_exit") == 0;
}

/*
 * The function attached for the core's probe: its entry point, the
 * preemption-disabling form on a faultable tracepoint. NULL for a probe
 * the shim does not know, and for a faultable tracepoint without such a
 * form (refused rather than run preemptible).
 */
static void *attached_func(const struct tracepoint *tp, const void *probe)
{
	const bool faultable = tracepoint_faultable(tp);

	if (probe == (const void *)syscall_enter_probe)
		return faultable ? (void *)morvo_sys_enter_faultable : (void *)morvo_sys_enter;
	if (probe == (const void *)syscall_exit_probe)
		return faultable ? (void *)morvo_sys_exit_faultable : (void *)morvo_sys_exit;
	if (faultable)
		return NULL;
	if (probe == (const void *)syscall_procexit_probe)
		return (void *)morvo_sched_process_exit;
	if (probe == (const void *)sched_switch_probe)
		return (void *)morvo_sched_switch;
	if (probe == (const void *)signal_deliver_probe)
		return (void *)morvo_signal_deliver;
	if (probe == (const void *)sched_proc_fork_probe)
		return (void *)morvo_sched_process_fork;
	if (probe == (const void *)sched_proc_exec_probe)
		return (void *)morvo_sched_process_exec;
	return NULL;
}

int plat_tracepoint_probe_register(plat_tracepoint *tp, void *probe, void *data)
{
	struct tracepoint *t = (struct tracepoint *)tp;
	void *func = attached_func(t, probe);
	int err;

	if (!func) {
		pr_err("morvo: no entry point for a probe of the %s tracepoint%s; not attached\n", t->name,
		       tracepoint_faultable(t) ? ", which calls its probes preemptible" : "");
		return -EINVAL;
	}
	err = tracepoint_probe_register(t, func, data);

	/*
	 * With a syscall tracepoint attached, the kernel marks every task for
	 * syscall tracing, the caller included; an unmarked task is never
	 * traced, and its capture comes back empty with no error anywhere.
	 * That has been seen, rarely, under emulation: say so in the log.
	 */
	if (!err && is_syscall_tracepoint(t) && !test_syscall_work(SYSCALL_TRACEPOINT))
		pr_err("morvo: the %s tracepoint is attached, but the calling task is not marked for syscall tracing\n",
		       t->name);
	return err;
}

int plat_tracepoint_probe_unregister(plat_tracepoint *tp, void *probe, void *data)
{
	struct tracepoint *t = (struct tracepoint *)tp;
	void *func = attached_func(t, probe);

	return func ? tracepoint_probe_unregister(t, func, data) : -EINVAL;
}

void plat_tracepoint_synchronize(void)
{
	tracepoint_synchronize_unregister();
}
