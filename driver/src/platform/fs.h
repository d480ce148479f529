/*
 * Files, paths, mounts and inodes: what the fillers learn about a task's
 * open descriptors, its working and root directories and an executable.
 *
 * Implemented by platform/linux/fs.c over the kernel's file, dentry, mount
 * and inode structures, and by platform/sim/fs.cpp over the simulator's
 * objects of platform/sim/fs_model.h.
 *
 * Every function here is [probe]: it may run in a tracepoint probe with
 * preemption disabled, so it never sleeps, allocates or faults. The locks
 * taken are spin locks held across a few field reads: the descriptor
 * table's (one slot lookup; nothing else is locked while it is held), and
 * for a task's directories the task lock and the fs_struct lock, nested as
 * the kernel nests them; paths are built with d_path, which takes only
 * seqlocks and RCU.
 *
 * "Absent" throughout means the kernel has no such object for the caller:
 * a task past exit_files has no descriptor table, a closed or never-opened
 * descriptor has an empty slot, a task past exit_fs has no fs_struct, a
 * file may have no inode or no superblock. Absent is reported, never
 * dereferenced.
 */
#ifndef MORVO_PLATFORM_FS_H
#define MORVO_PLATFORM_FS_H

#include "platform.h"

PLAT_EXTERN_C_BEGIN

/* struct file reached through the files area: a descriptor's file or an
 * executable file that another area handed over with a reference. */
typedef struct plat_fs_file plat_fs_file;

/* Where an overlay file system keeps a file (the values are the event
 * encoding's, so the core uses them as they are). */
#define PLAT_OVERLAY_NONE 0u  /* not on an overlay, or cannot be examined */
#define PLAT_OVERLAY_UPPER 1u /* present in the writable upper layer */
#define PLAT_OVERLAY_LOWER 2u /* only in a lower layer */

/* file->f_mode bit set when this very open created the file. */
#define PLAT_FMODE_CREATED 0x100000u

/*
 * A snapshot of one open file and what lies behind it.
 *
 * Lifetime: plain values, copied while the file was pinned (by the
 * descriptor table's spin lock, or by the caller's reference); nothing in
 * it points into the kernel, so it stays valid after the call. The file
 * itself may be closed or replaced the moment the lock is dropped: the
 * snapshot then describes the file that was there.
 *
 * Absent parts: no inode gives has_inode 0 and ino, i_mode, times 0; no
 * superblock (or no inode) gives s_dev and fs_magic 0; a file that is not
 * on an overlay, or cannot be examined, gives overlay PLAT_OVERLAY_NONE.
 */
struct plat_fs_file_info {
	plat_u32 f_flags;   /* file->f_flags: the kernel's O_* bits */
	plat_u32 f_mode;    /* file->f_mode: FMODE_* (PLAT_FMODE_CREATED) */
	plat_u32 mnt_flags; /* the vfsmount's MNT_* flags; 0 without a mount */
	plat_u32 i_mode;    /* inode type (S_IF*) and permission bits */
	plat_u32 s_dev;     /* superblock device, kernel dev_t (major << 20 | minor) */
	plat_u32 overlay;   /* PLAT_OVERLAY_* */
	plat_u64 ino;       /* inode number */
	plat_u64 fs_magic;  /* superblock s_magic */
	plat_s64 ctime_ns;  /* inode change time, ns since the epoch */
	plat_s64 mtime_ns;  /* inode modification time, ns since the epoch */
	plat_u8 has_inode;
	/* The file is a memory file: its dentry is its own root and its name
	 * begins with "memfd:" (what memfd_create makes). */
	plat_u8 is_memfd;
};

/*
 * plat_fs_fd_snapshot - snapshot the file of descriptor @fd of current.
 *
 * Returns 1 with *out filled, or 0 with *out untouched when @fd is
 * negative or beyond the table, its slot is empty, or current has no
 * descriptor table. The table's spin lock is held across the lookup and
 * the field reads, so the slot's file and its inode stay referenced by the
 * table while they are read.
 */
int plat_fs_fd_snapshot(plat_s64 fd, struct plat_fs_file_info *out) PLAT_NOEXCEPT;

/*
 * plat_fs_file_snapshot - the same snapshot of a file the caller holds a
 * reference on (an executable). Always fills *out.
 */
void plat_fs_file_snapshot(const plat_fs_file *file, struct plat_fs_file_info *out) PLAT_NOEXCEPT;

/*
 * Paths. Each builds the path text with d_path into buf[0..len) and
 * returns a pointer to its first byte, somewhere inside buf (d_path writes
 * from the end), NUL-terminated. NULL when the object is absent or the path
 * does not fit in @len bytes; the buffer's content is then undefined. A
 * path is resolved against current's root, as the kernel shows it in
 * /proc (a deleted file carries the kernel's " (deleted)" suffix).
 */

/* Path of descriptor @fd of current. The file is pinned by a reference
 * (fget) across d_path and released before returning. */
const char *plat_fs_fd_path(plat_s64 fd, char *buf, plat_u32 len) PLAT_NOEXCEPT;

/* Path of a file the caller holds a reference on. */
const char *plat_fs_file_path(const plat_fs_file *file, char *buf, plat_u32 len) PLAT_NOEXCEPT;

/* Working directory and root directory of task @t (current or a task
 * that the caller keeps alive): absent when the task has no fs_struct. */
const char *plat_fs_task_cwd_path(const plat_task *t, char *buf, plat_u32 len) PLAT_NOEXCEPT;
const char *plat_fs_task_root_path(const plat_task *t, char *buf, plat_u32 len) PLAT_NOEXCEPT;

/*
 * Whether current could write the file's inode or owns it or is capable
 * over it, from the owner, group and mode under the file's mount idmapping
 * and current's credentials (CAP_FOWNER, CAP_DAC_OVERRIDE), with no side
 * effect on current: no permission hook, no audit, no PF_SUPERPRIV. A
 * read-only or immutable inode is writable only to its owner or to
 * CAP_FOWNER. 0 for a file without an inode.
 */
int plat_fs_file_writable(const plat_fs_file *file) PLAT_NOEXCEPT;

/* Drops a file reference that another area's accessor took (fput). The
 * final put never runs the release here: the kernel defers it to the
 * task's return to user space (task work), which is why fput is fine in a
 * probe. */
void plat_fs_file_put(plat_fs_file *file) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
