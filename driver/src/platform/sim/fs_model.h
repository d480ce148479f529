/*
 * The simulator's file-system objects and the builders tests make them
 * with: superblocks, inodes, dentries, mounts, open files, descriptor
 * tables and the working and root directories of a task. platform/sim/fs.cpp
 * answers the accessors of platform/fs.h from them.
 *
 * The objects mirror the kernel's relations rather than flattening them, so
 * that every case the Linux shim handles can be built: a dentry without an
 * inode, an inode without a superblock, a descriptor slot beyond the table,
 * a task without a descriptor table or fs_struct, an overlay inode with or
 * without an upper dentry (and an upper dentry without an inode, or with
 * inode number 0) or one that cannot be examined, a deleted file, a path that crosses mount points, a
 * pseudo file whose name the file system makes up (a pipe).
 *
 * A plat_fs_file* is an OpenFile*. Concurrency: a test builds the objects
 * before the probes run. The descriptor table has its own lock (the
 * kernel's files->file_lock), taken by the accessors around a slot lookup,
 * so a test may close or install a descriptor while CPU threads read the
 * table; everything else is read with plain loads.
 */
#ifndef MORVO_SIM_FS_MODEL_H
#define MORVO_SIM_FS_MODEL_H

#include "task.h"
#include "../fs.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace sim {

struct Socket; /* sockets area (net_model.h); null for other files */

/* s_magic values of the file systems tests build. */
constexpr u64 EXT4_SUPER_MAGIC = 0xef53;
constexpr u64 TMPFS_MAGIC = 0x01021994;
constexpr u64 OVERLAYFS_SUPER_MAGIC = 0x794c7630;
constexpr u64 PIPEFS_MAGIC = 0x50495045;

/* Inode types (S_IF*) and open-file modes, with the kernel's values. */
constexpr u32 MODE_REG = 0100000, MODE_DIR = 0040000, MODE_FIFO = 0010000;
constexpr u32 FMODE_READ = 0x1, FMODE_WRITE = 0x2, FMODE_CREATED = PLAT_FMODE_CREATED;

/* Kernel dev_t: major in bits 20-31, minor in bits 0-19. */
constexpr u32 kdev(u32 major, u32 minor) { return (major << 20) | minor; }

struct SuperBlock {
	u32 s_dev = 0;
	u64 s_magic = 0;
};

struct Dentry;

struct VfsInode {
	u64 i_ino = 0;
	u32 i_mode = MODE_REG | 0644;
	s64 ctime_ns = 0;
	s64 mtime_ns = 0;
	std::shared_ptr<SuperBlock> i_sb; /* null: no superblock */
	/* Overlay inodes only: the upper layer's dentry of this file, null
	 * when it lives only in a lower layer (ovl_inode's upper dentry). */
	std::shared_ptr<Dentry> ovl_upper;
	/* Overlay inodes only: overlayfs' private part of the inode cannot be
	 * examined (a kernel whose layout the shim does not know, or a
	 * non-faulting read on the way to the upper inode that faults). */
	bool ovl_unreadable = false;
	/* Verdict of the write-permission / owner check for current. */
	bool writable = false;
};

struct Dentry {
	std::string name;
	std::shared_ptr<Dentry> parent; /* null: the root of its file system */
	std::shared_ptr<VfsInode> inode; /* null: a negative dentry */
	bool unlinked = false;
	/* A pseudo file system's made-up name (d_dname), e.g. "pipe:[4242]";
	 * empty for a named dentry. */
	std::string dname;
};

struct Mount {
	std::shared_ptr<SuperBlock> sb;
	std::shared_ptr<Dentry> root;
	std::shared_ptr<Mount> parent;      /* null: the root of the mount tree */
	std::shared_ptr<Dentry> mountpoint; /* in the parent mount */
	u32 mnt_flags = 0;
};

struct Path {
	std::shared_ptr<Mount> mnt;
	std::shared_ptr<Dentry> dentry;
};

struct OpenFile {
	Path f_path;
	std::shared_ptr<VfsInode> f_inode; /* null: a file without an inode */
	u32 f_flags = 0;                   /* kernel O_* */
	u32 f_mode = FMODE_READ;
	/* References: the descriptor slots and mappings that hold the file
	 * count themselves in; an accessor's temporary reference must be
	 * dropped before it returns. 0 means the file is being freed. */
	std::atomic<long> f_count{1};
	std::shared_ptr<Socket> socket;
};

/* NR_OPEN_DEFAULT: the table a new process starts with. */
constexpr u32 FILES_DEFAULT_MAX_FDS = 64;

struct FilesStruct {
	std::mutex file_lock;
	/* fd[n] for n < max_fds; a null slot is a free descriptor. */
	std::vector<std::shared_ptr<OpenFile>> fd;
};

struct FsStruct {
	Path root;
	Path pwd;
};

/*
 * A small file-system world: a root file system mounted at "/", further
 * mounts anywhere below it, and files created by absolute path. Inode
 * numbers count up from 100 per world unless a test gives one.
 */
class Vfs {
public:
	explicit Vfs(u32 root_dev = kdev(8, 1), u64 root_magic = EXT4_SUPER_MAGIC);

	std::shared_ptr<Mount> root_mount() const { return m_root; }
	Path root() const { return {m_root, m_root->root}; }

	/* Mounts a new file system on the directory `at` (created if needed). */
	std::shared_ptr<Mount> mount(const std::string &at, u64 magic, u32 s_dev, u32 mnt_flags = 0);

	/* Creates `abs` and its missing parent directories; the last component
	 * gets `mode` (and inode number `ino`, when not 0). Existing components
	 * are reused. */
	Path create(const std::string &abs, u32 mode = MODE_REG | 0644, u64 ino = 0);
	/* The existing path, or nullopt. Mount points are crossed. */
	std::optional<Path> lookup(const std::string &abs) const;

	/*
	 * A file on an overlay mounted at `overlay_at` (mounted here on first
	 * use): with `upper_ino` the file is in the upper layer, whose dentry
	 * has an inode of that number (0 is allowed, as a broken upper); without
	 * it the file lives only in a lower layer.
	 */
	Path overlay_file(const std::string &overlay_at, const std::string &name, std::optional<u64> upper_ino);

	/* A pipe's file (pipefs, named "pipe:[ino]"). */
	std::shared_ptr<OpenFile> pipe_file(u64 ino, u32 f_flags);

	u64 next_ino() { return m_next_ino++; }

private:
	std::shared_ptr<Mount> mount_at(const Path &dir) const;
	std::shared_ptr<Dentry> child(const std::shared_ptr<Dentry> &dir, const std::string &name) const;
	std::shared_ptr<Dentry> add_dentry(const std::shared_ptr<Dentry> &parent, const std::string &name,
					   std::shared_ptr<VfsInode> inode);
	std::vector<std::shared_ptr<Dentry>> m_dentries;
	std::shared_ptr<Mount> m_root;
	std::vector<std::shared_ptr<Mount>> m_mounts;
	std::shared_ptr<SuperBlock> m_pipefs;
	std::shared_ptr<SuperBlock> m_overlay_upper;
	u64 m_next_ino = 100;
};

/* An open file of `path` (its inode, as the dentry has it). */
std::shared_ptr<OpenFile> open_file(const Path &path, u32 f_flags, u32 f_mode = FMODE_READ);

/* Gives the task a descriptor table and an fs_struct (root and working
 * directory at the root of `vfs`) if it lacks them. */
void give_fs(Task *t, const Vfs &vfs);
/* Installs `file` at descriptor `fd` (the lowest free one when -1), growing
 * the table as the kernel does; returns the descriptor. */
int install_fd(Task *t, std::shared_ptr<OpenFile> file, int fd = -1);
void close_fd(Task *t, int fd);

/* d_path over the objects: the path text of `p` as seen from `root`, with
 * " (deleted)" for an unlinked dentry, or the made-up name of a pseudo
 * file. */
std::string d_path_text(const Path &p, const Path &root);

namespace detail {

/* The file in slot fd of current's table, with a reference the caller
 * drops with fput (the kernel's fget), or null. */
std::shared_ptr<OpenFile> fget(plat_s64 fd);
void fput(OpenFile *f);

} // namespace detail

} // namespace sim

#endif
