/*
 * Finding, attaching and detaching the kernel's tracepoints.
 *
 * All [process]: registration allocates and may sleep; the callers hold
 * the consumer mutex. The probes' own calling conventions are in
 * probe_abi.h.
 */
#ifndef MORVO_PLATFORM_TRACEPOINTS_H
#define MORVO_PLATFORM_TRACEPOINTS_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

typedef void (*plat_tracepoint_visitor)(plat_tracepoint *tp, void *priv);
void plat_for_each_kernel_tracepoint(plat_tracepoint_visitor fn, void *priv) PLAT_NOEXCEPT;
const char *plat_tracepoint_name(const plat_tracepoint *tp) PLAT_NOEXCEPT;
/*
 * The probe has the kernel's calling convention for that tracepoint: the
 * private data pointer first, then the tracepoint's arguments. It runs on
 * one CPU with preemption disabled, also on kernels whose system-call
 * tracepoints would call it preemptible (the Linux side then disables
 * preemption around it; the probes of sys_enter and sys_exit are then
 * handed a null data pointer).
 */
int plat_tracepoint_probe_register(plat_tracepoint *tp, void *probe, void *data) PLAT_NOEXCEPT;
int plat_tracepoint_probe_unregister(plat_tracepoint *tp, void *probe, void *data) PLAT_NOEXCEPT;
/* tracepoint_synchronize_unregister(): afterwards no probe that started
 * before the call is still running, whatever read side the kernel used. */
void plat_tracepoint_synchronize(void) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
