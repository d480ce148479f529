/*
 * Helpers of the process fillers that other filler groups share: the
 * argument and environment gatherers, the cgroup list entry, the
 * controlling terminal, the executable of a memory descriptor, the overlay
 * layer of a file, and the conversions of clone flags and device numbers
 * to their wire forms.
 *
 * Probe context: nothing here sleeps or allocates; user memory is read only
 * through the non-sleeping readers, kernel objects only through the
 * platform's probe-side accessors.
 */
#ifndef MORVO_PPM_FILLERS_PROCESS_HELPERS_H
#define MORVO_PPM_FILLERS_PROCESS_HELPERS_H

#include "filler_helpers.h"
#include "../platform/cgroup.h"
#include "../platform/exec.h"
#include "../platform/fs.h"

/* Size of the per-CPU scratch page the multi-part texts are built in. */
constexpr u32 SCRATCH_BYTES = PLAT_PAGE_SIZE;

/* ---- Wire conversions --------------------------------------------------- */

/*
 * A kernel device number (major << 20 | minor) in the encoding user space
 * sees in st_dev and st_rdev: minor bits 0-7, major bits 8-19, the rest of
 * the minor above them.
 */
constexpr u32 encode_dev_to_user(u32 kdev)
{
	const u32 major = kdev >> PLAT_MINORBITS;
	const u32 minor = kdev & PLAT_MINORMASK;
	return (minor & 0xff) | (major << 8) | ((minor & 0xfff00) << 12);
}

/* Wire clone flags that no kernel flag maps to: set only by the clone
 * fillers, for a thread whose children are born in a pid namespace other
 * than the initial one. */
constexpr u32 PPM_CL_CLONE_CHILD_IN_PIDNS = 0x20000000;
constexpr u32 PPM_CL_CLONE_THREAD = 0x2000;
constexpr u32 PPM_CL_CLONE_VM = 0x8000;
constexpr u32 PPM_CL_CLONE_SIGHAND = 0x800;
constexpr u32 PPM_CL_CLONE_FILES = 0x1;

constexpr BitMap k_clone_flags_map[] = {
	{0x00000400, PPM_CL_CLONE_FILES},  /* CLONE_FILES */
	{0x00000200, 0x2},                 /* CLONE_FS */
	{0x80000000, 0x4},                 /* CLONE_IO */
	{0x08000000, 0x8},                 /* CLONE_NEWIPC */
	{0x40000000, 0x10},                /* CLONE_NEWNET */
	{0x00020000, 0x20},                /* CLONE_NEWNS */
	{0x20000000, 0x40},                /* CLONE_NEWPID */
	{0x04000000, 0x80},                /* CLONE_NEWUTS */
	{0x00008000, 0x100},               /* CLONE_PARENT */
	{0x00100000, 0x200},               /* CLONE_PARENT_SETTID */
	{0x00002000, 0x400},               /* CLONE_PTRACE */
	{0x00000800, PPM_CL_CLONE_SIGHAND},/* CLONE_SIGHAND */
	{0x00040000, 0x1000},              /* CLONE_SYSVSEM */
	{0x00010000, PPM_CL_CLONE_THREAD}, /* CLONE_THREAD */
	{0x00800000, 0x4000},              /* CLONE_UNTRACED */
	{0x00000100, PPM_CL_CLONE_VM},     /* CLONE_VM */
	{0x10000000, 0x100000},            /* CLONE_NEWUSER */
	{0x00200000, 0x800000},            /* CLONE_CHILD_CLEARTID */
	{0x01000000, 0x1000000},           /* CLONE_CHILD_SETTID */
	{0x00080000, 0x2000000},           /* CLONE_SETTLS */
	{0x00004000, 0x8000000},           /* CLONE_VFORK */
	{0x02000000, 0x10000000},          /* CLONE_NEWCGROUP */
};

/*
 * The low 32 bits of a kernel clone-flag word in wire bits. The exit
 * signal byte, CLONE_PIDFD, CLONE_DETACHED and every flag above bit 31
 * (clone3 only) have no wire bit and are dropped.
 */
constexpr u32 clone_flags_to_wire(u64 flags) { return map_bits((u32)flags, k_clone_flags_map); }

/* ---- Process facts ------------------------------------------------------- */

/*
 * Gathers the strings of a NULL-terminated user array of 64-bit string
 * pointers (an argv or envp) back to back, each with its NUL, into buf
 * (SCRATCH_BYTES). Stops at an unreadable or NULL pointer; an unreadable
 * string is skipped. Returns the bytes stored (0 to SCRATCH_BYTES); a
 * non-empty result always ends in NUL, even when cut.
 */
[[nodiscard]] s32 accumulate_argv_or_env(u64 array, u8 *buf);
/* The same for a 32-bit task: 32-bit array address and pointers. */
[[nodiscard]] s32 compat_accumulate_argv_or_env(u64 array, u8 *buf);

/*
 * Appends "name=path" and a NUL at pos for the current task's cgroup of
 * controller subsys; *avail is the room left from pos. Returns 0 when the
 * entry was appended (and *avail reduced), 1 when nothing was: no state
 * for the controller, or the entry does not fit. A path the kernel cannot
 * build is written "NA".
 */
[[nodiscard]] int append_cgroup(const char *name, u32 subsys, char *pos, s32 *avail);

/* The current thread group's controlling terminal in the user encoding of
 * device numbers; 0 when there is none or it cannot be read. */
[[nodiscard]] inline u32 ppm_get_tty() { return encode_dev_to_user(plat_current_tty_dev()); }

/* The executable of t's memory descriptor with a reference the caller
 * drops with plat_fs_file_put, or none. */
[[nodiscard]] inline plat_fs_file *ppm_get_mm_exe_file(const plat_task *t) { return plat_task_get_exe_file(t); }

/* Where an overlay keeps a file: OVERLAY_NONE when the file is not on an
 * overlay or cannot be examined. */
enum OverlayLayer : u32 {
	OVERLAY_NONE = PLAT_OVERLAY_NONE,
	OVERLAY_UPPER = PLAT_OVERLAY_UPPER,
	OVERLAY_LOWER = PLAT_OVERLAY_LOWER,
};
[[nodiscard]] inline OverlayLayer ppm_get_overlay_layer(const plat_fs_file_info &info)
{
	return (OverlayLayer)info.overlay;
}

#endif
