/*
 * The saved user registers of a system call and the siginfo of a
 * delivered signal, as the tracepoints hand them over.
 *
 * All [probe]: plain reads of memory owned by the traced task, valid for
 * the duration of the probe.
 */
#ifndef MORVO_PLATFORM_REGS_SIGINFO_H
#define MORVO_PLATFORM_REGS_SIGINFO_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

/* regs[i] (i < 31) of the saved user registers. */
plat_u64 plat_regs_get(const plat_regs *r, plat_u32 i) PLAT_NOEXCEPT;
/* Register 0 as it was at syscall entry (orig_x0). */
plat_u64 plat_regs_orig_arg0(const plat_regs *r) PLAT_NOEXCEPT;
/* The six arguments of the system call: orig_x0, then regs[1] to regs[5]
 * (one call for what every syscall event needs). */
void plat_regs_syscall_args(const plat_regs *r, plat_u64 out[6]) PLAT_NOEXCEPT;
/* The syscall number recorded in the registers (syscallno). */
plat_s64 plat_regs_syscall_nr(const plat_regs *r) PLAT_NOEXCEPT;

plat_s32 plat_siginfo_pid(const plat_siginfo *si) PLAT_NOEXCEPT;
plat_s32 plat_siginfo_code(const plat_siginfo *si) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
