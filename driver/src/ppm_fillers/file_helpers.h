/*
 * What the file, file-system and pipe fillers share: the facts of a descriptor's file (device numbers and
 * overlay layers in the encodings of process_helpers.h) and the two
 * recurring parameter shapes, "descriptor, then its path" and "directory
 * descriptor plus relative path".
 *
 * Probe context (see filler_helpers.h). The descriptor lookups go through
 * platform/fs.h, which holds the task's descriptor-table lock only across
 * one slot lookup; nothing here keeps a file beyond the call.
 */
#ifndef MORVO_PPM_FILLERS_FILE_HELPERS_H
#define MORVO_PPM_FILLERS_FILE_HELPERS_H

#include "process_helpers.h"
#include "../platform/fs.h"
#include "../tables/file_flags.h"

/* ---- A descriptor's file -------------------------------------------------- */

/* What the open fillers report of the file behind a returned descriptor;
 * all zero (and no layer) when the descriptor holds no file. */
struct FdFacts {
	u32 dev; /* user-space encoding */
	u64 ino;
	OverlayLayer layer;
	bool created; /* this open created the file */
};

/*
 * The facts of descriptor `fd` of the current task, from one snapshot taken
 * under the descriptor table's lock, so that device, inode, layer and the
 * created bit all describe the same file even if another thread replaces
 * the descriptor right after.
 */
inline FdFacts fd_facts(s64 fd)
{
	FdFacts f = {0, 0, OVERLAY_NONE, false};
	plat_fs_file_info fi;
	if (!plat_fs_fd_snapshot(fd, &fi))
		return f;
	f.layer = ppm_get_overlay_layer(fi);
	f.created = (fi.f_mode & PLAT_FMODE_CREATED) != 0;
	/* Without an inode (or its superblock) the snapshot holds zeros. */
	f.ino = fi.ino;
	f.dev = encode_dev_to_user(fi.s_dev);
	return f;
}

/* ---- Parameter shapes ----------------------------------------------------- */

/* Directory descriptor argument `dirfd` (its low 32 bits, so AT_FDCWD is
 * -100 whatever the upper half holds), then the path relative to it that
 * argument `path` points to. */
[[nodiscard]] inline int push_dirfd_path(FillerArgs *args, u32 dirfd, u32 path)
{
	EventParams p(args);
	p.ints(arg_fd(args, dirfd));
	p.user_string(user_arg(args, path));
	return p.result();
}

/*
 * The path of descriptor `fd` of the current task, built in the scratch
 * page; an empty parameter when the descriptor holds no file or its path
 * does not fit the page (d_path then has only an error to offer, never
 * text).
 */
[[nodiscard]] inline int push_fd_path(FillerArgs *args, s64 fd)
{
	const char *path = fd >= 0 ? plat_fs_fd_path(fd, (char *)args->string_storage, SCRATCH_BYTES) : nullptr;
	return path ? push_kernel_string(args, path) : push_empty(args);
}

#endif
