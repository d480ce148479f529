/*
 * Routing of native system-call numbers: which events a call records, how
 * sampling treats it and the platform-neutral code that names it.
 *
 * Constant data indexed directly by the native (arm64) syscall number; the
 * probes read it in any context without a lock.
 */
#ifndef MORVO_TABLES_SYSCALL_TABLE_H
#define MORVO_TABLES_SYSCALL_TABLE_H

#include "../platform/core.h"

/*
 * Flags of a row; the same bits are the recorder's drop flags. UF_SILENT is
 * never in a row: the probes add it to the drop flags of one recording.
 */
constexpr u32 UF_USED = 0x1;
constexpr u32 UF_SAMPLING_KEEP = 0x2;
constexpr u32 UF_SAMPLING_DROP = 0x4;
constexpr u32 UF_SILENT = 0x10;

struct SyscallEntry {
	u32 flags;        /* 0: no events of its own, exits record event 1 */
	u32 enter_event;  /* even event number */
	u32 exit_event;   /* enter_event + 1 */
	u32 syscall_code; /* 1-393, unique; 0 in an unused row */
};
static_assert(sizeof(SyscallEntry) == 16);

/* Native numbers 0 to 511; the probes ignore anything above. */
constexpr u32 SYSCALL_TABLE_SIZE = 512;

extern const SyscallEntry g_syscall_table[SYSCALL_TABLE_SIZE];

/*
 * 32-bit x86 syscall number -> 64-bit x86 syscall number of the call with
 * the same name in the kernel's two x86 syscall lists, -1 where the 64-bit
 * ABI has no such call (or the 32-bit number is unassigned). From 424 on
 * the two ABIs share their numbers. It belongs to the shared data model; no
 * code of the arm64 build reads it.
 */
extern const s32 g_ia32_64_map[SYSCALL_TABLE_SIZE];

#endif
