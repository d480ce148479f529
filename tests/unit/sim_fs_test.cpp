/*
 * The simulated files area as the accessors of platform/fs.h read it:
 * directory paths resolved against the task's root, paths built from the
 * end of the caller's buffer, absent objects, and the file snapshot of a
 * file handed over by reference (an executable).
 */
#include <gtest/gtest.h>

#include "platform/sim/fs_model.h"
#include "platform/sim/sim.h"

#include <cstring>
#include <string>

namespace {


class SimFsTest : public ::testing::Test {
protected:
	sim::Task *t = nullptr;
	sim::Vfs vfs;
	char buf[4096];

	void SetUp() override
	{
		sim::reset();
		t = sim::create_process(100, "proc");
		sim::set_current(t);
		sim::give_fs(t, vfs);
	}

	std::string cwd(plat_u32 len = sizeof(buf))
	{
		const char *p = plat_fs_task_cwd_path(sim::as_plat(t), buf, len);
		return p ? std::string(p) : "<none>";
	}
};

TEST_F(SimFsTest, DirectoriesResolveAcrossMountsAndAgainstTheRoot)
{
	vfs.mount("/srv", sim::TMPFS_MAGIC, sim::kdev(0, 30));
	t->fs->pwd = vfs.create("/srv/www/html", sim::MODE_DIR | 0755);
	EXPECT_EQ(cwd(), "/srv/www/html");
	const char *root = plat_fs_task_root_path(sim::as_plat(t), buf, sizeof(buf));
	ASSERT_NE(root, nullptr);
	EXPECT_STREQ(root, "/");

	/* Chrooted at /srv: paths are seen from there. */
	t->fs->root = *vfs.lookup("/srv");
	EXPECT_EQ(cwd(), "/www/html");

	/* A removed working directory keeps its name, marked. */
	t->fs->root = vfs.root();
	t->fs->pwd.dentry->unlinked = true;
	EXPECT_EQ(cwd(), "/srv/www/html (deleted)");
}

TEST_F(SimFsTest, PathsAreWrittenAtTheEndOfTheBufferAndFailWhenTheyDoNotFit)
{
	t->fs->pwd = vfs.create("/abc", sim::MODE_DIR | 0755);
	const char *p = plat_fs_task_cwd_path(sim::as_plat(t), buf, 5);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p, buf) << "4 characters and the NUL fill all 5 bytes";
	EXPECT_STREQ(p, "/abc");
	EXPECT_EQ(cwd(4), "<none>");
	p = plat_fs_task_cwd_path(sim::as_plat(t), buf, sizeof(buf));
	EXPECT_EQ(p, buf + sizeof(buf) - 5);
}

TEST_F(SimFsTest, AbsentObjects)
{
	t->fs.reset();
	EXPECT_EQ(cwd(), "<none>") << "past exit_fs";
	EXPECT_EQ(plat_fs_task_root_path(sim::as_plat(t), buf, sizeof(buf)), nullptr);
	EXPECT_EQ(plat_fs_fd_path(0, buf, sizeof(buf)), nullptr) << "no root to resolve against";

	plat_fs_file_info fi;
	t->files.reset();
	EXPECT_EQ(plat_fs_fd_snapshot(0, &fi), 0) << "past exit_files";
	sim::give_fs(t, vfs);
	EXPECT_EQ(plat_fs_fd_snapshot(-1, &fi), 0);
	EXPECT_EQ(plat_fs_fd_snapshot(0, &fi), 0) << "empty slot";

	/* A file without an inode: no device, inode or times, but its flags. */
	auto f = sim::open_file(vfs.create("/x"), 0x8001, sim::FMODE_WRITE);
	f->f_inode.reset();
	sim::install_fd(t, f, 0);
	ASSERT_EQ(plat_fs_fd_snapshot(0, &fi), 1);
	EXPECT_EQ(fi.has_inode, 0);
	EXPECT_EQ(fi.f_flags, 0x8001u);
	EXPECT_EQ(fi.ino, 0u);
	EXPECT_EQ(fi.s_dev, 0u);
	EXPECT_EQ(plat_fs_file_writable(reinterpret_cast<plat_fs_file *>(f.get())), 0);

	/* An inode without a superblock. */
	auto g = sim::open_file(vfs.create("/y", sim::MODE_REG | 0600, 77), 0);
	g->f_inode->i_sb.reset();
	sim::install_fd(t, g, 1);
	ASSERT_EQ(plat_fs_fd_snapshot(1, &fi), 1);
	EXPECT_EQ(fi.ino, 77u);
	EXPECT_EQ(fi.s_dev, 0u);
	EXPECT_EQ(fi.fs_magic, 0u);
}

// What the exec area reads of an executable it holds a reference on.
TEST_F(SimFsTest, SnapshotOfAReferencedFile)
{
	vfs.mount("/data", sim::EXT4_SUPER_MAGIC, sim::kdev(254, 1), /* MNT_NOSUID */ 0x1);
	sim::Path p = vfs.create("/data/bin/tool", sim::MODE_REG | 04755, 9001);
	p.dentry->inode->ctime_ns = 1700000000123456789;
	p.dentry->inode->mtime_ns = 1600000000000000001;
	p.dentry->inode->writable = true;
	auto exe = sim::open_file(p, 0x20000);
	const plat_fs_file *h = reinterpret_cast<const plat_fs_file *>(exe.get());

	plat_fs_file_info fi;
	plat_fs_file_snapshot(h, &fi);
	EXPECT_EQ(fi.ino, 9001u);
	EXPECT_EQ(fi.i_mode, sim::MODE_REG | 04755);
	EXPECT_EQ(fi.s_dev, sim::kdev(254, 1));
	EXPECT_EQ(fi.fs_magic, sim::EXT4_SUPER_MAGIC);
	EXPECT_EQ(fi.mnt_flags, 0x1u);
	EXPECT_EQ(fi.ctime_ns, 1700000000123456789);
	EXPECT_EQ(fi.mtime_ns, 1600000000000000001);
	EXPECT_EQ(fi.overlay, PLAT_OVERLAY_NONE);
	EXPECT_EQ(fi.is_memfd, 0);
	EXPECT_EQ(plat_fs_file_writable(h), 1);
	const char *path = plat_fs_file_path(h, buf, sizeof(buf));
	ASSERT_NE(path, nullptr);
	EXPECT_STREQ(path, "/data/bin/tool");

	/* Dropping a reference taken for the caller. */
	exe->f_count++;
	plat_fs_file_put(reinterpret_cast<plat_fs_file *>(exe.get()));
	EXPECT_EQ(exe->f_count.load(), 1);
}

TEST_F(SimFsTest, MemoryFilesAreRootDentriesNamedMemfd)
{
	struct Case {
		const char *name;
		bool root;
		bool memfd;
	} cases[] = {
		{"memfd:payload", true, true},
		{"memfd:", true, true},
		{"memfd", true, false},
		{"memfd:x", false, false}, /* a real file of that name */
	};
	for (const Case &k : cases) {
		auto d = std::make_shared<sim::Dentry>();
		d->name = k.name;
		d->inode = std::make_shared<sim::VfsInode>();
		if (!k.root)
			d->parent = vfs.root().dentry;
		auto f = sim::open_file({vfs.root_mount(), d}, 2);
		plat_fs_file_info fi;
		plat_fs_file_snapshot(reinterpret_cast<const plat_fs_file *>(f.get()), &fi);
		EXPECT_EQ(fi.is_memfd, k.memfd) << k.name;
	}
}

} // namespace
