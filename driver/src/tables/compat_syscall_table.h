/*
 * Routing of the 32-bit (AArch32 EABI) system-call numbers of a 32-bit task:
 * for each number the native call it is (or is a form of), how its events
 * are chosen, and how its six argument registers become the native call's
 * arguments.
 *
 * Constant data indexed directly by the 32-bit syscall number (the arm64
 * kernel's compat syscall table); the probes read it in any context without
 * a lock. Nothing of the 64-bit path reads it.
 */
#ifndef MORVO_TABLES_COMPAT_SYSCALL_TABLE_H
#define MORVO_TABLES_COMPAT_SYSCALL_TABLE_H

#include "syscall_table.h"

/* How a 32-bit call's events are chosen. */
enum CompatRoute : u8 {
	/* The native call of the same name (or its *32, time64 or 64-bit-offset
	 * form): the events, drop flags and code of its native row. */
	COMPAT_SAME = 0,
	/* A 32-bit-only call with an event pair of its own in the catalogue:
	 * the row's flags and events, the code of the native call it is a form
	 * of. */
	COMPAT_OWN = 1,
	/* The generic event: the code and number of the native call it is a
	 * form of, or code 0 and COMPAT_ONLY_ID | the 32-bit number without
	 * one. */
	COMPAT_GENERIC = 2,
};

/* How the argument registers become the six arguments the fillers read.
 * Every register gives its low 32 bits, zero-extended or (`sext`)
 * sign-extended; the EABI passes a 64-bit value in two registers. */
enum CompatArgs : u8 {
	COMPAT_ARGS_PLAIN = 0,
	/* preadv, pwritev: the offset's low and high halves in registers 3, 4. */
	COMPAT_ARGS_PAIR_3_4_TO_3 = 1,
	/* pread64, pwrite64: register 3 is padding, the offset is in 4 and 5. */
	COMPAT_ARGS_PAIR_4_5_TO_3 = 2,
};

/* native_nr of a call that has no native counterpart. */
constexpr u16 COMPAT_NO_NATIVE = 0xFFFF;
/* The generic event's nativeID of such a call: this bit | its 32-bit
 * number (no native number has it). */
constexpr u16 COMPAT_ONLY_ID = 0x8000;

struct CompatSyscallEntry {
	/* The native call this one is or is a form of: the consumer's syscall
	 * selection bit, and the route of COMPAT_SAME; COMPAT_NO_NATIVE for
	 * none (such a call is recorded whatever the selection). */
	u16 native_nr;
	u8 route; /* CompatRoute */
	u8 args;  /* CompatArgs */
	u8 sext;  /* bit i: argument i is a signed integer, sign-extended */
	/* 1: the call passes the 64-bit structures (time64 timespec, loff_t)
	 * that a 32-bit task's fillers otherwise read in their 32-bit form. */
	u8 wide;
	u8 flags;         /* COMPAT_OWN: the row's flags */
	u16 enter_event;  /* COMPAT_OWN: the enter event */
	u16 exit_event;   /* COMPAT_OWN: the exit event */
};
static_assert(sizeof(CompatSyscallEntry) == 12);

/* 32-bit numbers 0 to 511; the probes ignore anything above (the ARM
 * private calls from 0xf0000 on). */
constexpr u32 COMPAT_SYSCALL_TABLE_SIZE = 512;

extern const CompatSyscallEntry g_compat_syscall_table[COMPAT_SYSCALL_TABLE_SIZE];

/*
 * The routing row of 32-bit number `nr` (< COMPAT_SYSCALL_TABLE_SIZE) in
 * the native row's terms: flags, events and syscall code.
 */
inline SyscallEntry compat_route(u32 nr)
{
	const CompatSyscallEntry &c = g_compat_syscall_table[nr];
	const u32 code = c.native_nr == COMPAT_NO_NATIVE ? 0 : g_syscall_table[c.native_nr].syscall_code;
	switch (c.route) {
	case COMPAT_SAME:
		return g_syscall_table[c.native_nr];
	case COMPAT_OWN:
		return {c.flags, c.enter_event, c.exit_event, code};
	default:
		return {0, 0, 0, code};
	}
}

#endif
