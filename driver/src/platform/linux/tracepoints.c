/*
 * Finding, attaching and detaching the kernel's tracepoints.
 *
 * Process context: registration allocates and may sleep; the callers hold
 * the consumer mutex. The kernel runs the probes of a tracepoint inside an
 * SRCU read section of tracepoint_srcu (for the faultable ones) or with
 * preemption disabled, so waiting for both grace periods is what guarantees
 * that no probe started before the wait is still running.
 */
#include <linux/srcu.h>
#include <linux/tracepoint.h>

#include "shim.h"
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

int plat_tracepoint_probe_register(plat_tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_register((struct tracepoint *)tp, probe, data);
}

int plat_tracepoint_probe_unregister(plat_tracepoint *tp, void *probe, void *data)
{
	return tracepoint_probe_unregister((struct tracepoint *)tp, probe, data);
}

void plat_tracepoint_synchronize(void)
{
	synchronize_srcu(&tracepoint_srcu);
	synchronize_rcu();
}
