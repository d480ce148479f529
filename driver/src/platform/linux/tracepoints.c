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
 * entered through trampolines that disable preemption themselves (notrace
 * forms, which do not recurse into tracing); the trampoline gets the core's
 * probe as its private data. The choice follows the kernel's own mark, not
 * the tracepoint's name, so a tracepoint that becomes faultable later is
 * covered, and one that is not pays nothing.
 */
#include <linux/preempt.h>
#include <linux/srcu.h>
#include <linux/printk.h>
#include <linux/string.h>
#include <linux/thread_info.h>
#include <linux/tracepoint.h>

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

static void sys_enter_trampoline(void *probe, struct pt_regs *regs, long id)
{
	preempt_disable_notrace();
	((plat_probe_sys_enter)probe)(NULL, (plat_regs *)regs, id);
	preempt_enable_notrace();
}

static void sys_exit_trampoline(void *probe, struct pt_regs *regs, long ret)
{
	preempt_disable_notrace();
	((plat_probe_sys_exit)probe)(NULL, (plat_regs *)regs, ret);
	preempt_enable_notrace();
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

static bool is_syscall_tracepoint(const struct tracepoint *tp)
{
	return strcmp(tp->name, "sys_enter") == 0 || strcmp(tp->name, "sys_exit") == 0;
}

/* The function actually attached for the core's probe, and its data. Of
 * the hooked tracepoints only the system-call ones can be faultable. */
static void *attached_func(const struct tracepoint *tp, void *probe, void **data)
{
	if (!tracepoint_faultable(tp))
		return probe;
	if (strcmp(tp->name, "sys_enter") == 0) {
		*data = probe;
		return (void *)sys_enter_trampoline;
	}
	if (strcmp(tp->name, "sys_exit") == 0) {
		*data = probe;
		return (void *)sys_exit_trampoline;
	}
	/* A faultable tracepoint this driver has no trampoline for: refused
	 * below rather than run preemptible. */
	return NULL;
}

int plat_tracepoint_probe_register(plat_tracepoint *tp, void *probe, void *data)
{
	struct tracepoint *t = (struct tracepoint *)tp;
	void *func = attached_func(t, probe, &data);
	int err;

	if (!func) {
		pr_err("morvo: the %s tracepoint calls its probes preemptible; not attached\n", t->name);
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
	void *func = attached_func(t, probe, &data);

	return func ? tracepoint_probe_unregister(t, func, data) : -EINVAL;
}

void plat_tracepoint_synchronize(void)
{
	tracepoint_synchronize_unregister();
}
