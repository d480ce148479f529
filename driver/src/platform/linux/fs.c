/*
 * Files, paths, mounts and inodes (platform/fs.h) over the running kernel.
 *
 * Probe context throughout: preemption is disabled and nothing here may
 * sleep or fault. What each read relies on:
 *
 * - A descriptor's file is pinned with fget_raw: an RCU lookup of the
 *   descriptor table and an increment that fails on a dying file, no lock
 *   (the table's file_lock is a spinlock_t, which sleeps on PREEMPT_RT).
 *   The reference keeps the file, its path and its inode alive, so their
 *   fields can be read directly. (The RCU lookup alone would not do on 6.12:
 *   files are SLAB_TYPESAFE_BY_RCU there, and without a reference the
 *   memory may already be another file.) current->files itself changes only
 *   by current's own hand.
 * - A path is built with d_path, which never sleeps: it walks dentries and
 *   mounts under rcu_read_lock and the rename_lock / mount_lock seqlocks,
 *   taking them as spin locks only on a retry, and the d_dname of pseudo
 *   file systems (pipes, sockets, anonymous inodes) formats into the
 *   caller's buffer. It resolves against current->fs->root, so a task past
 *   exit_fs gets no path.
 * - The matching fput never releases the file here: a final put only
 *   queues the release as task work for the return to user space (or, past
 *   exit_task_work, on the delayed-fput list), both of which are safe with
 *   preemption disabled, on PREEMPT_RT too.
 * - On PREEMPT_RT no path is built: d_path's retry after a concurrent
 *   rename or mount change takes rename_lock and mount_lock as locks, which
 *   sleep there, and the probes run with preemption disabled. Descriptor
 *   and executable paths are then recorded empty.
 * - The working and root directories are read as the kernel's getcwd does:
 *   copied under fs->lock inside an RCU read section and walked without
 *   taking references (a dput could sleep); dentries and mounts are freed
 *   only after a grace period, so the copy stays walkable until
 *   rcu_read_unlock.
 * - The overlay's upper dentry lives in overlayfs' private inode, which no
 *   header exports; it is read with copy_from_kernel_nofault at the place
 *   the running kernel's layout puts it (see ovl_upper_dentry), so even a
 *   wrong guess reads as "cannot be examined" (layer none) instead of
 *   faulting.
 */
#include <linux/capability.h>
#include <linux/cred.h>
#include <linux/dcache.h>
#include <linux/fdtable.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/fs_struct.h>
#include <linux/mount.h>
#include <linux/path.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/task.h>
#include <linux/string.h>
#include <linux/uaccess.h>
#include <uapi/linux/magic.h>

#include "shim.h"
#include "platform/fs.h"

#define to_file(f) ((struct file *)(f))

static_assert((__force unsigned int)FMODE_CREATED == PLAT_FMODE_CREATED, "FMODE_CREATED moved");

/*
 * The upper-layer dentry of an overlay inode: 1 with *upper set (NULL when
 * the file lives only in a lower layer), or 0 when the inode cannot be
 * examined.
 *
 * overlayfs embeds the VFS inode in its own struct ovl_inode and keeps the
 * upper dentry in the member right after it ("struct inode vfs_inode;
 * struct dentry *__upperdentry;"), unchanged from 4.13 through 6.12; the
 * inode is pointer-aligned, so the member starts at sizeof(struct inode).
 * A kernel outside that range is not examined (the harness has no kernel
 * past 6.12 to check a newer layout against).
 */
static int ovl_upper_dentry(const struct inode *inode, struct dentry **upper)
{
#if LINUX_VERSION_CODE < KERNEL_VERSION(6, 13, 0)
	const void *slot = (const char *)inode + sizeof(struct inode);

	return copy_from_kernel_nofault(upper, slot, sizeof(*upper)) == 0;
#else
	return 0;
#endif
}

/*
 * Where an overlay keeps the file, as the event encoding names it. Lower
 * is a finding (the overlay keeps no upper copy, or one without an inode
 * or inode number), so a file whose overlay inode cannot be examined (an
 * unknown layout, or a faulting read on the way) is none, never lower.
 */
static plat_u32 overlay_layer(const struct file *f)
{
	struct dentry *d = f->f_path.dentry;
	struct inode *inode, *upper_inode = NULL;
	struct dentry *upper = NULL;
	unsigned long ino = 0;

	if (!d || !d->d_sb || d->d_sb->s_magic != OVERLAYFS_SUPER_MAGIC)
		return PLAT_OVERLAY_NONE;
	inode = READ_ONCE(d->d_inode);
	if (!inode)
		return PLAT_OVERLAY_LOWER;
	if (!ovl_upper_dentry(inode, &upper))
		return PLAT_OVERLAY_NONE;
	if (!upper)
		return PLAT_OVERLAY_LOWER;
	if (copy_from_kernel_nofault(&upper_inode, &upper->d_inode, sizeof(upper_inode)))
		return PLAT_OVERLAY_NONE;
	if (!upper_inode)
		return PLAT_OVERLAY_LOWER;
	if (copy_from_kernel_nofault(&ino, &upper_inode->i_ino, sizeof(ino)))
		return PLAT_OVERLAY_NONE;
	return ino ? PLAT_OVERLAY_UPPER : PLAT_OVERLAY_LOWER;
}

static plat_s64 ts_ns(struct timespec64 ts)
{
	return (plat_s64)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* memfd_create's files: a root dentry (no parent) named "memfd:...". The
 * name of a root dentry is never renamed, so it can be read in place. */
static int is_memfd(const struct dentry *d)
{
	static const char prefix[] = "memfd:";
	char name[sizeof(prefix) - 1];

	if (!d || !IS_ROOT(d) || d->d_name.len < sizeof(name))
		return 0;
	if (copy_from_kernel_nofault(name, d->d_name.name, sizeof(name)))
		return 0;
	return memcmp(name, prefix, sizeof(name)) == 0;
}

/* The caller pins the file (table lock or reference). */
static void snapshot(const struct file *f, struct plat_fs_file_info *out)
{
	const struct inode *inode = f->f_inode;

	memset(out, 0, sizeof(*out));
	out->f_flags = f->f_flags;
	out->f_mode = (__force unsigned int)f->f_mode;
	out->mnt_flags = f->f_path.mnt ? f->f_path.mnt->mnt_flags : 0;
	out->overlay = overlay_layer(f);
	out->is_memfd = is_memfd(f->f_path.dentry);
	if (!inode)
		return;
	out->has_inode = 1;
	out->ino = inode->i_ino;
	out->i_mode = inode->i_mode;
	/* The accessors came with the fields' renames (ctime 6.6, mtime 6.7);
	 * below them the kernel's own code reads the fields (Debian's 6.1
	 * also carries a backported inode_get_ctime that does just that). */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 6, 0)
	out->ctime_ns = ts_ns(inode_get_ctime(inode));
#else
	out->ctime_ns = ts_ns(inode->i_ctime);
#endif
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 7, 0)
	out->mtime_ns = ts_ns(inode_get_mtime(inode));
#else
	out->mtime_ns = ts_ns(inode->i_mtime);
#endif
	if (inode->i_sb) {
		out->s_dev = inode->i_sb->s_dev;
		out->fs_magic = inode->i_sb->s_magic;
	}
}

/* Descriptor numbers are unsigned int in the kernel; anything else is no
 * descriptor (and must not be truncated into one). */
static int valid_fd(plat_s64 fd)
{
	return fd >= 0 && fd <= INT_MAX;
}

int plat_fs_fd_snapshot(plat_s64 fd, struct plat_fs_file_info *out)
{
	struct file *f;

	if (!valid_fd(fd) || !current->files)
		return 0;
	/* fget_raw, not fget: an O_PATH descriptor is a file too. */
	f = fget_raw((unsigned int)fd);
	if (!f)
		return 0;
	snapshot(f, out);
	fput(f);
	return 1;
}

void plat_fs_file_snapshot(const plat_fs_file *file, struct plat_fs_file_info *out)
{
	snapshot((const struct file *)file, out);
}

static const char *path_text(const struct path *p, char *buf, plat_u32 len)
{
	char *s;

	if (IS_ENABLED(CONFIG_PREEMPT_RT))
		return NULL;
	if (!current->fs || !p->dentry || !p->mnt || len > INT_MAX)
		return NULL;
	s = d_path(p, buf, (int)len);
	return IS_ERR(s) ? NULL : s;
}

const char *plat_fs_fd_path(plat_s64 fd, char *buf, plat_u32 len)
{
	struct file *f;
	const char *s;

	if (!valid_fd(fd) || !current->files)
		return NULL;
	/* fget_raw, not fget: an O_PATH descriptor has a path too. */
	f = fget_raw((unsigned int)fd);
	if (!f)
		return NULL;
	s = path_text(&f->f_path, buf, len);
	fput(f);
	return s;
}

const char *plat_fs_file_path(const plat_fs_file *file, char *buf, plat_u32 len)
{
	return path_text(&((const struct file *)file)->f_path, buf, len);
}

/* One of the task's two directories, walked as getcwd walks it. */
static const char *task_dir_path(const plat_task *t, int want_root, char *buf, plat_u32 len)
{
	struct task_struct *task = to_task(t);
	struct fs_struct *fs;
	struct path dir = {};
	const char *s = NULL;

	rcu_read_lock();
	task_lock(task);
	fs = task->fs;
	if (fs) {
		spin_lock(&fs->lock);
		dir = want_root ? fs->root : fs->pwd;
		spin_unlock(&fs->lock);
	}
	task_unlock(task);
	if (fs)
		s = path_text(&dir, buf, len);
	rcu_read_unlock();
	return s;
}

const char *plat_fs_task_cwd_path(const plat_task *t, char *buf, plat_u32 len)
{
	return task_dir_path(t, 0, buf, len);
}

const char *plat_fs_task_root_path(const plat_task *t, char *buf, plat_u32 len)
{
	return task_dir_path(t, 1, buf, len);
}

/*
 * Computed from the inode's owner and mode and current's credentials, with
 * no permission hook: inode_permission() and inode_owner_or_capable() would
 * run capability checks as the traced task, setting PF_SUPERPRIV on it and
 * emitting audit records for it. The capabilities are asked with
 * has_capability_noaudit(), which does neither. ACLs are not consulted (an
 * ACL read may block); a file writable only through one reads as not
 * writable. current's credentials need no lock: only current replaces them.
 */
int plat_fs_file_writable(const plat_fs_file *file)
{
	struct file *f = to_file(file);
	struct inode *inode = file_inode(f);
	bool owner, group;
	umode_t mode, bit;

	if (!inode)
		return 0;
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	owner = vfsuid_eq_kuid(i_uid_into_vfsuid(file_mnt_idmap(f), inode), current_fsuid());
	group = vfsgid_in_group_p(i_gid_into_vfsgid(file_mnt_idmap(f), inode));
#elif LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
	owner = vfsuid_eq_kuid(i_uid_into_vfsuid(file_mnt_user_ns(f), inode), current_fsuid());
	group = vfsgid_in_group_p(i_gid_into_vfsgid(file_mnt_user_ns(f), inode));
#else
	owner = uid_eq(i_uid_into_mnt(file_mnt_user_ns(f), inode), current_fsuid());
	group = in_group_p(i_gid_into_mnt(file_mnt_user_ns(f), inode));
#endif
	/* What inode_owner_or_capable() grants. */
	if (owner || has_capability_noaudit(current, CAP_FOWNER))
		return 1;
	/* What a write permission check would grant. */
	if (IS_RDONLY(inode) || IS_IMMUTABLE(inode))
		return 0;
	mode = READ_ONCE(inode->i_mode);
	bit = group ? S_IWGRP : S_IWOTH;
	return (mode & bit) || has_capability_noaudit(current, CAP_DAC_OVERRIDE);
}

void plat_fs_file_put(plat_fs_file *file)
{
	fput(to_file(file));
}
