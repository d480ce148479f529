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

#if defined(MORVO_CORE_IN_MODULE) || defined(MORVO_PLATFORM_SHIM)
/* arm64 struct pt_regs: regs[31] first, then sp, pc, pstate, orig_x0 and
 * the s32 syscallno (checked against the kernel's headers by the shim). */
#define PLAT_PT_REGS_COUNT 31
#define PLAT_PT_REGS_ORIG_X0_OFFSET 272
#define PLAT_PT_REGS_SYSCALLNO_OFFSET 280
#endif

#if defined(MORVO_CORE_IN_MODULE)
static inline plat_u64 plat_pt_regs_u64_at(const plat_regs *r, plat_u32 offset) PLAT_NOEXCEPT
{
	plat_u64 v;
	__builtin_memcpy(&v, (const char *)r + offset, sizeof(v));
	return v;
}
static inline plat_u64 plat_regs_get(const plat_regs *r, plat_u32 i) PLAT_NOEXCEPT
{
	return i < PLAT_PT_REGS_COUNT ? plat_pt_regs_u64_at(r, 8 * i) : 0;
}
static inline plat_u64 plat_regs_orig_arg0(const plat_regs *r) PLAT_NOEXCEPT
{
	return plat_pt_regs_u64_at(r, PLAT_PT_REGS_ORIG_X0_OFFSET);
}
static inline void plat_regs_syscall_args(const plat_regs *r, plat_u64 out[6]) PLAT_NOEXCEPT
{
	out[0] = plat_regs_orig_arg0(r);
	for (plat_u32 i = 1; i < 6; i++)
		out[i] = plat_pt_regs_u64_at(r, 8 * i);
}
static inline plat_s64 plat_regs_syscall_nr(const plat_regs *r) PLAT_NOEXCEPT
{
	plat_s32 nr;
	__builtin_memcpy(&nr, (const char *)r + PLAT_PT_REGS_SYSCALLNO_OFFSET, sizeof(nr));
	return nr;
}
#else
/* regs[i] (i < 31) of the saved user registers. */
plat_u64 plat_regs_get(const plat_regs *r, plat_u32 i) PLAT_NOEXCEPT;
/* Register 0 as it was at syscall entry (orig_x0). */
plat_u64 plat_regs_orig_arg0(const plat_regs *r) PLAT_NOEXCEPT;
/* The six arguments of the system call: orig_x0, then regs[1] to regs[5]
 * (one call for what every syscall event needs). */
void plat_regs_syscall_args(const plat_regs *r, plat_u64 out[6]) PLAT_NOEXCEPT;
/* The syscall number recorded in the registers (syscallno). */
plat_s64 plat_regs_syscall_nr(const plat_regs *r) PLAT_NOEXCEPT;
#endif

plat_s32 plat_siginfo_pid(const plat_siginfo *si) PLAT_NOEXCEPT;
plat_s32 plat_siginfo_code(const plat_siginfo *si) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
