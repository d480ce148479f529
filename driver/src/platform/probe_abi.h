/*
 * Calling conventions of the seven hooked tracepoints' probes, as the kernel
 * (5.19 to 6.12) invokes them: the private data pointer first, then the
 * tracepoint's TP_PROTO arguments. The core defines the probes with these
 * signatures; the simulator fires them through the same types.
 */
#ifndef MORVO_PLATFORM_PROBE_ABI_H
#define MORVO_PLATFORM_PROBE_ABI_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

typedef void (*plat_probe_sys_enter)(void *data, plat_regs *regs, long id);
typedef void (*plat_probe_sys_exit)(void *data, plat_regs *regs, long ret);
typedef void (*plat_probe_process_exit)(void *data, plat_task *p);
#ifdef __cplusplus
typedef void (*plat_probe_sched_switch)(void *data, bool preempt, plat_task *prev,
					plat_task *next, unsigned int prev_state);
#else
typedef void (*plat_probe_sched_switch)(void *data, _Bool preempt, plat_task *prev,
					plat_task *next, unsigned int prev_state);
#endif
typedef void (*plat_probe_signal_deliver)(void *data, int sig, plat_siginfo *info, void *ka);
typedef void (*plat_probe_process_fork)(void *data, plat_task *parent, plat_task *child);
typedef void (*plat_probe_process_exec)(void *data, plat_task *p, plat_s32 old_pid,
					plat_binprm *bprm);

PLAT_EXTERN_C_END

#endif
