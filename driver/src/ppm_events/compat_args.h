/*
 * The arguments of a 32-bit task's system call as the fillers read them:
 * each of the six argument registers gives its low 32 bits (the AArch32
 * register), zero-extended, or sign-extended where the kernel takes a
 * signed integer, so that a filler sees the values a 64-bit task passing
 * the same call would; the EABI's 64-bit values in two registers are put
 * together in the native call's argument. And whether the call passes the
 * 64-bit forms of the structures a 32-bit task's fillers read.
 *
 * Probe context; pure reads of the saved registers and constant tables.
 */
#ifndef MORVO_PPM_EVENTS_COMPAT_ARGS_H
#define MORVO_PPM_EVENTS_COMPAT_ARGS_H

#include "../platform/regs_siginfo.h"
#include "../tables/compat_syscall_table.h"
#include "filler_args.h"

/* `nr` is a 32-bit number below COMPAT_SYSCALL_TABLE_SIZE (the probes pass
 * nothing else). */
inline void compat_syscall_args(const plat_regs *regs, u32 nr, u64 out[6])
{
	u64 reg[6];
	plat_regs_syscall_args(regs, reg);
	const CompatSyscallEntry &c = g_compat_syscall_table[nr];
	for (u32 i = 0; i < 6; i++)
		out[i] = (c.sext >> i) & 1 ? (u64)(s64)(s32)reg[i] : (u64)(u32)reg[i];
	switch (c.args) {
	case COMPAT_ARGS_PAIR_3_4_TO_3:
		out[3] = (u64)(u32)reg[3] | (u64)(u32)reg[4] << 32;
		out[4] = 0;
		break;
	case COMPAT_ARGS_PAIR_4_5_TO_3:
		out[3] = (u64)(u32)reg[4] | (u64)(u32)reg[5] << 32;
		out[4] = 0;
		out[5] = 0;
		break;
	default:
		break;
	}
}

/* A 32-bit task's call that passes the 64-bit structure where the filler
 * would read the 32-bit one (ppoll_time64's timespec, sendfile64's loff_t). */
inline bool compat_call_is_wide(const FillerArgs *args)
{
	return args->compat && args->compat_nr < COMPAT_SYSCALL_TABLE_SIZE &&
	       g_compat_syscall_table[args->compat_nr].wide;
}

#endif
