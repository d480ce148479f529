/*
 * The saved user registers of a system call and the siginfo of a delivered
 * signal, read field by field.
 *
 * Probe context; plain reads of memory owned by the traced task.
 */
#include <linux/ptrace.h>
#include <linux/signal_types.h>

#include "shim.h"
#include "platform/regs_siginfo.h"

/* The layout the core's inline forms (platform/regs_siginfo.h) read. */
_Static_assert(offsetof(struct pt_regs, regs) == 0, "regs[] starts pt_regs");
_Static_assert(ARRAY_SIZE(((struct pt_regs *)0)->regs) == PLAT_PT_REGS_COUNT, "31 registers");
_Static_assert(sizeof(((struct pt_regs *)0)->regs[0]) == sizeof(plat_u64), "registers are 64 bits");
_Static_assert(offsetof(struct pt_regs, orig_x0) == PLAT_PT_REGS_ORIG_X0_OFFSET, "orig_x0");
_Static_assert(offsetof(struct pt_regs, syscallno) == PLAT_PT_REGS_SYSCALLNO_OFFSET, "syscallno");
_Static_assert(sizeof(((struct pt_regs *)0)->syscallno) == sizeof(plat_s32), "syscallno is 32 bits");

plat_u64 plat_regs_get(const plat_regs *r, plat_u32 i)
{
	return i < ARRAY_SIZE(to_regs(r)->regs) ? to_regs(r)->regs[i] : 0;
}

plat_u64 plat_regs_orig_arg0(const plat_regs *r)
{
	return to_regs(r)->orig_x0;
}

void plat_regs_syscall_args(const plat_regs *r, plat_u64 out[6])
{
	const struct pt_regs *regs = to_regs(r);

	out[0] = regs->orig_x0;
	out[1] = regs->regs[1];
	out[2] = regs->regs[2];
	out[3] = regs->regs[3];
	out[4] = regs->regs[4];
	out[5] = regs->regs[5];
}

/* syscallno is a signed 32-bit field; widening keeps NO_SYSCALL negative. */
plat_s64 plat_regs_syscall_nr(const plat_regs *r)
{
	return to_regs(r)->syscallno;
}

plat_s32 plat_siginfo_pid(const plat_siginfo *si)
{
	return ((const struct kernel_siginfo *)si)->si_pid;
}

plat_s32 plat_siginfo_code(const plat_siginfo *si)
{
	return ((const struct kernel_siginfo *)si)->si_code;
}
