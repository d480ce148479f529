/*
 * Helpers of the process fillers that other filler groups share: the
 * argument and environment gatherers, the cgroup list entry, the
 * controlling terminal, the executable of a memory descriptor, the overlay
 * layer of a file, and the conversion of device numbers to their wire
 * form (the clone-flag conversion is in clone_flags.h).
 *
 * Probe context: nothing here sleeps or allocates; user memory is read only
 * through the non-sleeping readers, kernel objects only through the
 * platform's probe-side accessors.
 */
#ifndef MORVO_PPM_FILLERS_PROCESS_HELPERS_H
#define MORVO_PPM_FILLERS_PROCESS_HELPERS_H

#include "clone_flags.h"
#include "filler_helpers.h"
#include "../platform/cgroup.h"
#include "../platform/exec.h"
#include "../platform/fs.h"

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

/* Wire clone bits the fork event derives from the child's state. */
constexpr u32 WIRE_CLONE_FILES = 0x1;
constexpr u32 WIRE_CLONE_SIGHAND = 0x800;
constexpr u32 WIRE_CLONE_THREAD = 0x2000;
constexpr u32 WIRE_CLONE_VM = 0x8000;

/* ---- Process facts ------------------------------------------------------- */

/*
 * Gathers the strings of a NULL-terminated user array of 64-bit string
 * pointers (an argv or envp) back to back, each with its NUL, into buf
 * (SCRATCH_BYTES). Stops at an unreadable or NULL pointer; an unreadable
 * string is skipped. Returns the bytes stored (0 to SCRATCH_BYTES); a
 * non-empty result always ends in NUL, even when cut.
 */
[[nodiscard]] s32 accumulate_argv_or_env(UserAddr array, u8 *buf);
/* The same for a 32-bit task: 32-bit array address and pointers. */
[[nodiscard]] s32 compat_accumulate_argv_or_env(UserAddr array, u8 *buf);

/*
 * Appends "name=path" and a NUL at pos for subject's cgroup of
 * controller subsys; *avail is the room left from pos. Returns 0 when the
 * entry was appended (and *avail reduced), 1 when nothing was: no state
 * for the controller, or the entry does not fit. A path the kernel cannot
 * build is written "NA".
 */
[[nodiscard]] int append_cgroup(const plat_task *subject, const char *name, u32 subsys, char *pos, s32 *avail);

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

/* Forgets when the process fillers last printed a drop line (they print
 * at most one a second); at module load. */
void process_drop_lines_reset();

#endif
