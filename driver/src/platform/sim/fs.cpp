/*
 * The files area of the simulated kernel: builders of fs_model.h and the
 * accessors of platform/fs.h over them.
 *
 * The accessors follow the Linux shim step by step (descriptor table lock,
 * slot bound, absent inode or superblock, the overlay's upper dentry, a
 * d_path that writes from the end of the buffer and fails when the text
 * does not fit), so each of the shim's branches has a simulated twin a test
 * can reach. They run in probe context: the only lock is the task's own
 * descriptor table lock, never held across anything else.
 */
#include "fs_model.h"
#include "world.h"

#include <cstring>
#include <vector>

namespace sim {

using detail::fatal;

namespace {

// Splits an absolute path into its components, dropping empty ones: "/a//b/" gives "a" and "b",
// and "/" gives an empty list, which callers take as the root itself. "." and ".." get no special
// treatment and stay ordinary names.
std::vector<std::string> split(const std::string &abs)
{
	if (abs.empty() || abs[0] != '/')
		fatal("sim fs: '%s' is not an absolute path", abs.c_str());
	std::vector<std::string> parts;
	size_t i = 1;
	while (i <= abs.size()) {
		const size_t j = abs.find('/', i);
		const size_t end = j == std::string::npos ? abs.size() : j;
		if (end > i)
			parts.push_back(abs.substr(i, end - i));
		i = end + 1;
	}
	return parts;
}

// Only builds the object. A dentry becomes findable by child() once add_dentry() has put it in
// m_dentries, so file system roots and overlay upper dentries made here stay out of name lookups.
std::shared_ptr<Dentry> new_dentry(const std::shared_ptr<Dentry> &parent, const std::string &name,
				   std::shared_ptr<VfsInode> inode)
{
	auto d = std::make_shared<Dentry>();
	d->name = name;
	d->parent = parent;
	d->inode = std::move(inode);
	return d;
}

/* The root dentry of a new file system, with its directory inode. */
std::shared_ptr<Dentry> new_fs_root(const std::shared_ptr<SuperBlock> &sb, u64 ino, u32 mode)
{
	auto inode = std::make_shared<VfsInode>();
	inode->i_ino = ino;
	inode->i_mode = MODE_DIR | mode;
	inode->i_sb = sb;
	return new_dentry(nullptr, "/", inode);
}

std::shared_ptr<FilesStruct> files_of(Task *t)
{
	if (!t->files) {
		t->files = std::make_shared<FilesStruct>();
		t->files->fd.resize(FILES_DEFAULT_MAX_FDS);
	}
	return t->files;
}

const OpenFile *as_file(const plat_fs_file *f) { return reinterpret_cast<const OpenFile *>(f); }

} // namespace

Vfs::Vfs(u32 root_dev, u64 root_magic)
{
	m_root = std::make_shared<Mount>();
	m_root->sb = std::make_shared<SuperBlock>(SuperBlock{root_dev, root_magic});
	m_root->root = new_fs_root(m_root->sb, 2, 0755);
	m_mounts.push_back(m_root);
	// Kept out of m_mounts, so no path lookup can lead into it; pipe_file() hands out its inodes
	// directly.
	m_pipefs = std::make_shared<SuperBlock>(SuperBlock{kdev(0, 12), PIPEFS_MAGIC});
}

/* Children are found by name and parent; a test's world is small. */
std::shared_ptr<Dentry> Vfs::child(const std::shared_ptr<Dentry> &dir, const std::string &name) const
{
	// Unlinked dentries are skipped, so create() on a deleted name makes a fresh dentry, while
	// files still open on the old one keep it and its parent chain.
	for (const auto &d : m_dentries)
		if (d->parent == dir && d->name == name && !d->unlinked)
			return d;
	return nullptr;
}

std::shared_ptr<Dentry> Vfs::add_dentry(const std::shared_ptr<Dentry> &parent, const std::string &name,
					std::shared_ptr<VfsInode> inode)
{
	m_dentries.push_back(new_dentry(parent, name, std::move(inode)));
	return m_dentries.back();
}

/* The mount whose root is `dir`, the topmost one if several are stacked. */
std::shared_ptr<Mount> Vfs::mount_at(const Path &dir) const
{
	std::shared_ptr<Mount> top;
	for (const auto &m : m_mounts)
		if (m->parent == dir.mnt && m->mountpoint == dir.dentry)
			top = m;
	return top;
}

std::optional<Path> Vfs::lookup(const std::string &abs) const
{
	Path p = root();
	for (const std::string &name : split(abs)) {
		auto d = child(p.dentry, name);
		if (!d)
			return std::nullopt;
		p.dentry = d;
		// Steps from a mount point onto the root of what is mounted there. It loops because that
		// root may itself be a mount point when mounts are stacked.
		while (auto m = mount_at(p))
			p = {m, m->root};
	}
	return p;
}

// Walks like lookup() but makes what is missing: parents become 0755 directories and only the last
// component gets mode and ino (0 picks the next free number). If the last component already
// exists, it is returned unchanged and both arguments are ignored.
Path Vfs::create(const std::string &abs, u32 mode, u64 ino)
{
	const auto parts = split(abs);
	Path p = root();
	for (size_t i = 0; i < parts.size(); i++) {
		const bool last = i + 1 == parts.size();
		auto d = child(p.dentry, parts[i]);
		if (!d) {
			auto inode = std::make_shared<VfsInode>();
			inode->i_ino = last && ino ? ino : next_ino();
			inode->i_mode = last ? mode : (MODE_DIR | 0755);
			// p.mnt was updated by the mount crossing below, so a node made under a mount point
			// belongs to the mounted file system.
			inode->i_sb = p.mnt->sb;
			d = add_dentry(p.dentry, parts[i], inode);
		}
		p.dentry = d;
		while (auto m = mount_at(p))
			p = {m, m->root};
	}
	return p;
}

std::shared_ptr<Mount> Vfs::mount(const std::string &at, u64 magic, u32 s_dev, u32 mnt_flags)
{
	// create() already crosses existing mounts, so a second mount at the same place gets the first
	// one as parent and that one's root as mount point, which stacks them.
	Path dir = create(at, MODE_DIR | 0755);
	auto m = std::make_shared<Mount>();
	m->sb = std::make_shared<SuperBlock>(SuperBlock{s_dev, magic});
	m->root = new_fs_root(m->sb, 1, 01777);
	m->parent = dir.mnt;
	m->mountpoint = dir.dentry;
	m->mnt_flags = mnt_flags;
	m_mounts.push_back(m);
	return m;
}

Path Vfs::overlay_file(const std::string &overlay_at, const std::string &name, std::optional<u64> upper_ino)
{
	auto dir = lookup(overlay_at);
	if (!dir || dir->mnt->sb->s_magic != OVERLAYFS_SUPER_MAGIC) {
		mount(overlay_at, OVERLAYFS_SUPER_MAGIC, kdev(0, 40));
		// The earlier result still names what lay underneath; only a new lookup crosses onto the
		// overlay just mounted.
		dir = lookup(overlay_at);
	}
	Path p = create(overlay_at + "/" + name);
	// The optional tells "no upper" from "upper with inode 0". With 0 the upper dentry exists, yet
	// overlay_layer() still reports the lower layer.
	if (upper_ino) {
		if (!m_overlay_upper)
			m_overlay_upper = std::make_shared<SuperBlock>(SuperBlock{kdev(254, 3), EXT4_SUPER_MAGIC});
		auto real = std::make_shared<VfsInode>();
		real->i_ino = *upper_ino;
		real->i_sb = m_overlay_upper;
		p.dentry->inode->ovl_upper = new_dentry(nullptr, name, real);
	}
	return p;
}

std::shared_ptr<OpenFile> Vfs::pipe_file(u64 ino, u32 f_flags)
{
	auto inode = std::make_shared<VfsInode>();
	inode->i_ino = ino;
	inode->i_mode = MODE_FIFO | 0600;
	inode->i_sb = m_pipefs;
	// A private mount without a parent. The path text comes from dname, such as "pipe:[42]" for
	// inode 42, so no walk up the tree is needed.
	auto mnt = std::make_shared<Mount>();
	mnt->sb = m_pipefs;
	auto d = std::make_shared<Dentry>();
	d->inode = inode;
	d->dname = "pipe:[" + std::to_string(ino) + "]";
	mnt->root = d;
	return open_file({mnt, d}, f_flags);
}

std::shared_ptr<OpenFile> open_file(const Path &path, u32 f_flags, u32 f_mode)
{
	auto f = std::make_shared<OpenFile>();
	f->f_path = path;
	// The inode is captured at open; a later change of the dentry's inode does not reach this
	// file.
	f->f_inode = path.dentry ? path.dentry->inode : nullptr;
	f->f_flags = f_flags;
	f->f_mode = f_mode;
	return f;
}

void give_fs(Task *t, const Vfs &vfs)
{
	files_of(t);
	if (!t->fs)
		t->fs = std::make_shared<FsStruct>(FsStruct{vfs.root(), vfs.root()});
}

int install_fd(Task *t, std::shared_ptr<OpenFile> file, int fd)
{
	auto files = files_of(t);
	std::lock_guard lock(files->file_lock);
	// A negative fd asks for the lowest free slot. If the table is full, the scan ends at its size
	// and the growth below makes room.
	if (fd < 0) {
		fd = 0;
		while ((size_t)fd < files->fd.size() && files->fd[fd])
			fd++;
	}
	/* expand_fdtable: the size doubles until the descriptor fits. */
	size_t size = files->fd.size() ? files->fd.size() : FILES_DEFAULT_MAX_FDS;
	// With a table of 64, descriptor 200 takes it to 128 and then 256.
	while ((size_t)fd >= size)
		size *= 2;
	files->fd.resize(size);
	files->fd[fd] = std::move(file);
	return fd;
}

void close_fd(Task *t, int fd)
{
	if (!t->files)
		return;
	std::lock_guard lock(t->files->file_lock);
	if (fd >= 0 && (size_t)fd < t->files->fd.size())
		t->files->fd[fd].reset();
}

// Climbs from p to root collecting names, then joins them in reverse. For /data/a/b with a mount
// on /data it collects b and a, jumps from the mount's root to its mount point, collects data and
// stops at root. A path outside root climbs to the top of the mount tree instead.
std::string d_path_text(const Path &p, const Path &root)
{
	if (!p.dentry->dname.empty())
		return p.dentry->dname;
	std::vector<const std::string *> parts;
	std::shared_ptr<Mount> mnt = p.mnt;
	std::shared_ptr<Dentry> d = p.dentry;
	for (;;) {
		// Tested before the mount crossing: when root is itself the root of a mount, crossing
		// first would climb past it.
		if (mnt == root.mnt && d == root.dentry)
			break;
		if (d == mnt->root) {
			if (!mnt->parent)
				break;
			d = mnt->mountpoint;
			mnt = mnt->parent;
			continue;
		}
		if (!d->parent)
			break;
		parts.push_back(&d->name);
		d = d->parent;
	}
	std::string out;
	for (auto it = parts.rbegin(); it != parts.rend(); ++it)
		out += "/" + **it;
	if (out.empty())
		out = "/";
	if (p.dentry->unlinked)
		out += " (deleted)";
	return out;
}

namespace detail {

// Looks up fd in the current task and takes a reference that the caller must return with fput().
// The returned pointer also keeps the object alive if another thread closes the descriptor after
// the lock is dropped.
std::shared_ptr<OpenFile> fget(plat_s64 fd)
{
	Task *t = current();
	if (fd < 0 || !t || !t->files)
		return nullptr;
	std::lock_guard lock(t->files->file_lock);
	if ((u64)fd >= t->files->fd.size())
		return nullptr;
	std::shared_ptr<OpenFile> f = t->files->fd[fd];
	if (f)
		f->f_count++;
	return f;
}

void fput(OpenFile *f)
{
	// fetch_sub returns the count before the decrement: 1 is a valid last put, 0 is one put too
	// many. Memory is owned by the shared_ptr, so reaching 0 frees nothing here.
	if (f->f_count.fetch_sub(1) <= 0)
		fatal("fput of a file without references");
}

} // namespace detail

} // namespace sim

namespace {

using namespace sim;
using sim::detail::fget;
using sim::detail::fput;

/* ppm_get_overlay_layer over the simulated objects. */
u32 overlay_layer(const OpenFile &f)
{
	const Dentry *d = f.f_path.dentry.get();
	const SuperBlock *sb = f.f_inode ? f.f_inode->i_sb.get() : nullptr;
	if (!d || !sb || sb->s_magic != OVERLAYFS_SUPER_MAGIC)
		return PLAT_OVERLAY_NONE;
	if (!d->inode)
		return PLAT_OVERLAY_LOWER;
	if (d->inode->ovl_unreadable)
		return PLAT_OVERLAY_NONE;
	if (!d->inode->ovl_upper || !d->inode->ovl_upper->inode)
		return PLAT_OVERLAY_LOWER;
	return d->inode->ovl_upper->inode->i_ino ? PLAT_OVERLAY_UPPER : PLAT_OVERLAY_LOWER;
}

void snapshot(const OpenFile &f, plat_fs_file_info *out)
{
	*out = {};
	out->f_flags = f.f_flags;
	out->f_mode = f.f_mode;
	out->mnt_flags = f.f_path.mnt ? f.f_path.mnt->mnt_flags : 0;
	out->overlay = overlay_layer(f);
	const Dentry *d = f.f_path.dentry.get();
	// The missing parent matters: an ordinary file named "memfd:x" sits in a directory and is not
	// reported.
	out->is_memfd = d && !d->parent && d->name.compare(0, 6, "memfd:") == 0;
	if (const VfsInode *ino = f.f_inode.get()) {
		out->has_inode = 1;
		out->ino = ino->i_ino;
		out->i_mode = ino->i_mode;
		out->ctime_ns = ino->ctime_ns;
		out->mtime_ns = ino->mtime_ns;
		if (ino->i_sb) {
			out->s_dev = ino->i_sb->s_dev;
			out->fs_magic = ino->i_sb->s_magic;
		}
	}
}

/* d_path: writes from the end of the buffer like the kernel, NULL when the
 * text and its NUL do not fit. */
const char *d_path(const Path &p, char *buf, plat_u32 len)
{
	const Task *t = current();
	if (!p.dentry || !t || !t->fs)
		return nullptr;
	const std::string text = d_path_text(p, t->fs->root);
	if (text.size() + 1 > len)
		return nullptr;
	// For "/a/b" and len 16 the text starts at buf + 11 and its NUL lands in the last byte.
	// Callers must use the returned pointer, not buf.
	char *start = buf + len - (text.size() + 1);
	std::memcpy(start, text.c_str(), text.size() + 1);
	return start;
}

} // namespace

extern "C" {

int plat_fs_fd_snapshot(plat_s64 fd, struct plat_fs_file_info *out) noexcept
{
	Task *t = current();
	if (fd < 0 || !t || !t->files)
		return 0;
	// Held across the copy, so the slot cannot be emptied meanwhile and no reference is needed.
	// When 0 is returned, out is left unwritten.
	std::lock_guard lock(t->files->file_lock);
	if ((u64)fd >= t->files->fd.size() || !t->files->fd[fd])
		return 0;
	snapshot(*t->files->fd[fd], out);
	return 1;
}

void plat_fs_file_snapshot(const plat_fs_file *file, struct plat_fs_file_info *out) noexcept
{
	snapshot(*as_file(file), out);
}

const char *plat_fs_fd_path(plat_s64 fd, char *buf, plat_u32 len) noexcept
{
	// A reference replaces the table lock here, so the path walk runs without holding it.
	std::shared_ptr<OpenFile> f = fget(fd);
	if (!f)
		return nullptr;
	const char *path = d_path(f->f_path, buf, len);
	fput(f.get());
	return path;
}

const char *plat_fs_file_path(const plat_fs_file *file, char *buf, plat_u32 len) noexcept
{
	return d_path(as_file(file)->f_path, buf, len);
}

const char *plat_fs_task_cwd_path(const plat_task *t, char *buf, plat_u32 len) noexcept
{
	const Task *task = from_plat(t);
	// The directory is t's, but d_path() expresses it relative to the current task's root.
	return task->fs ? d_path(task->fs->pwd, buf, len) : nullptr;
}

const char *plat_fs_task_root_path(const plat_task *t, char *buf, plat_u32 len) noexcept
{
	const Task *task = from_plat(t);
	return task->fs ? d_path(task->fs->root, buf, len) : nullptr;
}

int plat_fs_file_writable(const plat_fs_file *file) noexcept
{
	const OpenFile *f = as_file(file);
	return f->f_inode && f->f_inode->writable;
}

void plat_fs_file_put(plat_fs_file *file) noexcept
{
	// Gives back a reference such as the one plat_task_get_exe_file() takes.
	fput(reinterpret_cast<OpenFile *>(const_cast<plat_fs_file *>(file)));
}

} // extern "C"
