/*
 * Finding, attaching and detaching the kernel's tracepoints.
 *
 * Process context: registration allocates and may sleep; the callers hold
 * the consumer mutex. tracepoint_synchronize_unregister() waits for every
 * kind of read side the running kernel calls probes under, so after it no
 * probe started before the wait is still running.
 *
 * The recorder relies on running on one CPU from the choice of the ring to
 * the commit. The kernels built for here (6.1, 6.12) call every probe with
 * preemption disabled; later kernels let the system-call tracepoints fault
 * and call their probes preemptible. So the two syscall probes are entered
 * through trampolines that disable preemption themselves (notrace forms,
 * which do not recurse into tracing): a nesting no-op on the older kernels,
 * the guard that keeps the recorder on its CPU on the newer ones. The
 * trampoline gets the core's probe as its private data.
 */
#include <linux/preempt.h>
#include <linux/srcu.h>
#include <linux/string.h>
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

/* The function actually attached for the core's probe, and its data. */
static void *attached_func(const struct tracepoint *tp, void *probe, void **data)
{
	if (strcmp(tp->name, "sys_enter") == 0) {
		*data = probe;
		return (void *)sys_enter_trampoline;
	}
	if (strcmp(tp->name, "sys_exit") == 0) {
		*data = probe;
		return (void *)sys_exit_trampoline;
	}
	return probe;
}

int plat_tracepoint_probe_register(plat_tracepoint *tp, void *probe, void *data)
{
	struct tracepoint *t = (struct tracepoint *)tp;
	void *func = attached_func(t, probe, &data);

	return tracepoint_probe_register(t, func, data);
}

int plat_tracepoint_probe_unregister(plat_tracepoint *tp, void *probe, void *data)
{
	struct tracepoint *t = (struct tracepoint *)tp;
	void *func = attached_func(t, probe, &data);

	return tracepoint_probe_unregister(t, func, data);
}

void plat_tracepoint_synchronize(void)
{
	tracepoint_synchronize_unregister();
}
