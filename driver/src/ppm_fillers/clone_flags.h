/*
 * The clone-flag conversion: kernel CLONE_* bits (the low 32 bits of a
 * clone flag word, or the namespace type of setns and the flags of unshare,
 * which use the same bits) into the wire bits of the clone_flags table.
 *
 * The exit-signal byte, CLONE_PIDFD, CLONE_DETACHED and every bit above 31
 * have no wire bit and are dropped. The wire bits that no kernel flag maps
 * to are set, if at all, by the clone fillers themselves
 * (CLONE_CHILD_IN_PIDNS), never here.
 *
 * Pure constant data and arithmetic; usable in any context.
 */
#ifndef MORVO_PPM_FILLERS_CLONE_FLAGS_H
#define MORVO_PPM_FILLERS_CLONE_FLAGS_H

#include "filler_helpers.h"

constexpr BitMap g_clone_flags[] = {
	{0x00000400, 0x1},	  /* CLONE_FILES */
	{0x00000200, 0x2},	  /* CLONE_FS */
	{0x80000000, 0x4},	  /* CLONE_IO */
	{0x08000000, 0x8},	  /* CLONE_NEWIPC */
	{0x40000000, 0x10},	  /* CLONE_NEWNET */
	{0x00020000, 0x20},	  /* CLONE_NEWNS */
	{0x20000000, 0x40},	  /* CLONE_NEWPID */
	{0x04000000, 0x80},	  /* CLONE_NEWUTS */
	{0x00008000, 0x100},	  /* CLONE_PARENT */
	{0x00100000, 0x200},	  /* CLONE_PARENT_SETTID */
	{0x00002000, 0x400},	  /* CLONE_PTRACE */
	{0x00000800, 0x800},	  /* CLONE_SIGHAND */
	{0x00040000, 0x1000},	  /* CLONE_SYSVSEM */
	{0x00010000, 0x2000},	  /* CLONE_THREAD */
	{0x00800000, 0x4000},	  /* CLONE_UNTRACED */
	{0x00000100, 0x8000},	  /* CLONE_VM */
	{0x10000000, 0x100000},	  /* CLONE_NEWUSER */
	{0x00200000, 0x800000},	  /* CLONE_CHILD_CLEARTID */
	{0x01000000, 0x1000000},  /* CLONE_CHILD_SETTID */
	{0x00080000, 0x2000000},  /* CLONE_SETTLS */
	{0x00004000, 0x8000000},  /* CLONE_VFORK */
	{0x02000000, 0x10000000}, /* CLONE_NEWCGROUP */
};

/* Set by the clone fillers for a task whose pid namespace (or whose
 * children's) is not the initial one. */
constexpr u32 WIRE_CLONE_CHILD_IN_PIDNS = 0x20000000;

constexpr u32 clone_flags_to_wire(u64 flags) { return map_bits((u32)flags, g_clone_flags); }

static_assert(clone_flags_to_wire(0x40020000) == 0x30);
static_assert(clone_flags_to_wire(0x1000 | 0x400000 | 0x11) == 0, "pidfd, detached, signal dropped");
static_assert(clone_flags_to_wire(0x100000000ull) == 0, "bits above 31 dropped");

#endif
