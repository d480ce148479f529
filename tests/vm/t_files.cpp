/*
 * File events from the real kernel: the open family compared with fstat of
 * the descriptor it returned (device, inode, the created bit), openat2's
 * open_how, open_by_handle_at's path, the file-system calls from mkdirat to
 * flock, pipes with their inode, and bad input (unmapped and unterminated
 * paths, descriptors that are closed, not files or huge) that must give an
 * event and no oops.
 */
#include <dirent.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>

#include "tables/event_types.h"
#include "vmcapture.h"

namespace {

using namespace arm64;

/* file_flags wire bits. */
constexpr uint64_t W_RDONLY = 0x1, W_WRONLY = 0x2, W_RDWR = 0x3, W_CREAT = 0x4, W_APPEND = 0x8, W_DSYNC = 0x10,
		   W_SYNC = 0x80, W_TRUNC = 0x100, W_DIRECTORY = 0x400, W_CLOEXEC = 0x1000, W_TMPFILE = 0x2000,
		   W_CREATED = 0x4000;

const char *TEST_DIR = "/tmp/mf";

/* A consumer of the given syscalls' enter and exit events, on CPU 0. */
struct Capture {
	vmt::Consumer c;

	explicit Capture(std::initializer_list<uint32_t> syscalls)
	{
		CHECK_EQ(vmt::load_module(), 0);
		CHECK_EQ(c.open(), 0);
		CHECK_EQ(vmt::pin_to_cpu(0), 0);
		c.enable({vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT}, syscalls);
	}

	/* Events of this thread recorded since the last call. */
	vmt::Events mine() { return vmt::of_tid(c.drain(), vmt::gettid_()); }
};

/* The one event of a type, failing the case when there is not exactly one. */
vmt::Event one(const vmt::Events &all, uint16_t type)
{
	const vmt::Events e = vmt::of_type(all, type);
	CHECK_MSG(e.size() == 1, "event " + std::to_string(type) + ": " + vmt::summary(all));
	return e[0];
}

void fresh_dir()
{
	(void)system("rm -rf /tmp/mf");
	CHECK_EQ(mkdir(TEST_DIR, 0755), 0);
}

/* The device and inode an exit event reports, against fstat of the fd. */
void check_file_facts(const vmt::Event &e, int fd)
{
	struct stat st;
	CHECK_EQ(fstat(fd, &st), 0);
	CHECK_EQ(e.u("dev"), (uint64_t)st.st_dev);
	CHECK_EQ(e.u("ino"), (uint64_t)st.st_ino);
}

struct open_how_rec {
	uint64_t flags, mode, resolve;
};

} // namespace

VM_TEST(opens_compared_with_fstat)
{
	fresh_dir();
	const int keep = open("/tmp/mf/old", O_CREAT | O_WRONLY, 0644);
	CHECK(keep >= 0);
	CHECK_EQ(write(keep, "data", 4), 4);
	close(keep);
	Capture cap({NR_OPENAT});

	struct Case {
		const char *what;
		const char *path;
		int flags;
		mode_t mode;
		uint64_t wire_flags; /* of the exit event, result bits included */
		uint64_t wire_mode;
	} cases[] = {
		{"new file", "/tmp/mf/new", O_CREAT | O_WRONLY, 0640, W_WRONLY | W_CREAT | W_CREATED, 0640},
		{"existing file, truncated", "/tmp/mf/old", O_CREAT | O_WRONLY | O_TRUNC, 0640,
		 W_WRONLY | W_CREAT | W_TRUNC, 0640},
		{"directory", TEST_DIR, O_RDONLY | O_DIRECTORY, 0777, W_RDONLY | W_DIRECTORY, 0},
		{"path descriptor", "/tmp/mf/old", O_PATH, 0, W_RDONLY, 0},
		{"append, sync, close-on-exec", "/tmp/mf/old", O_WRONLY | O_APPEND | O_SYNC | O_CLOEXEC, 0,
		 W_WRONLY | W_APPEND | W_SYNC | W_DSYNC | W_CLOEXEC, 0},
	};
	for (const Case &k : cases) {
		const int fd = (int)syscall(SYS_openat, AT_FDCWD, k.path, k.flags, k.mode);
		CHECK_MSG(fd >= 0, k.what);
		const vmt::Events ev = cap.mine();
		const vmt::Event enter = one(ev, PPME_OPENAT_2_E);
		const vmt::Event exit = one(ev, PPME_OPENAT_2_X);
		CHECK_MSG(enter.text("name") == k.path && exit.text("name") == k.path, k.what);
		CHECK_EQ(enter.i("dirfd"), -100);
		CHECK_EQ(exit.i("dirfd"), -100);
		CHECK_EQ(exit.i("fd"), fd);
		CHECK_EQ(enter.u("flags"), k.wire_flags & ~W_CREATED);
		CHECK_EQ(exit.u("flags"), k.wire_flags);
		CHECK_EQ(exit.u("mode"), k.wire_mode);
		check_file_facts(exit, fd);
		close(fd);
	}

	/* An unnamed temporary file: its own inode, no name to create. */
	const int tmp = open(TEST_DIR, O_TMPFILE | O_RDWR, 0600);
	CHECK(tmp >= 0);
	vmt::Event exit = one(cap.mine(), PPME_OPENAT_2_X);
	CHECK_EQ(exit.u("flags") & ~W_CREATED, W_RDWR | W_TMPFILE | W_DIRECTORY);
	CHECK_EQ(exit.u("mode"), 0600u);
	check_file_facts(exit, tmp);
	close(tmp);

	/* The C library's open and creat are openat on this platform. */
	const int o = open("/tmp/mf/old", O_RDONLY);
	exit = one(cap.mine(), PPME_OPENAT_2_X);
	CHECK_EQ(exit.u("flags"), W_RDONLY);
	check_file_facts(exit, o);
	close(o);
	const int cr = creat("/tmp/mf/created", 0604);
	exit = one(cap.mine(), PPME_OPENAT_2_X);
	CHECK_EQ(exit.u("flags"), W_WRONLY | W_CREAT | W_TRUNC | W_CREATED);
	CHECK_EQ(exit.u("mode"), 0604u);
	check_file_facts(exit, cr);
	close(cr);

	/* Failures carry the error and no file. */
	CHECK_EQ(open("/tmp/mf/none", O_RDONLY), -1);
	exit = one(cap.mine(), PPME_OPENAT_2_X);
	CHECK_EQ(exit.i("fd"), -ENOENT);
	CHECK_EQ(exit.u("dev"), 0u);
	CHECK_EQ(exit.u("ino"), 0u);
	CHECK_EQ(exit.u("flags"), W_RDONLY);
}

VM_TEST(permission_denied_in_an_unprivileged_child)
{
	fresh_dir();
	const int fd = open("/tmp/mf/secret", O_CREAT | O_WRONLY, 0600);
	CHECK(fd >= 0);
	close(fd);
	CHECK_EQ(chmod(TEST_DIR, 0755), 0);
	Capture cap({NR_OPENAT});
	const pid_t child = fork();
	if (child == 0) {
		if (setgid(65534) != 0 || setuid(65534) != 0)
			_exit(3);
		_exit(open("/tmp/mf/secret", O_RDONLY) == -1 && errno == EACCES ? 0 : 4);
	}
	int st = 0;
	CHECK_EQ(waitpid(child, &st, 0), child);
	CHECK_EQ(WEXITSTATUS(st), 0);
	const vmt::Events ev = vmt::of_tid(cap.c.drain(), child);
	const vmt::Event exit = one(ev, PPME_OPENAT_2_X);
	CHECK_EQ(exit.i("fd"), -EACCES);
	CHECK_EQ(exit.text("name"), std::string("/tmp/mf/secret"));
	CHECK_EQ(exit.u("dev"), 0u);
	CHECK_EQ(exit.u("ino"), 0u);
}

VM_TEST(openat2_records_open_how)
{
	fresh_dir();
	const int dir = open(TEST_DIR, O_RDONLY | O_DIRECTORY);
	CHECK(dir >= 0);
	Capture cap({NR_OPENAT2});
	const open_how_rec how = {O_CREAT | O_RDWR, 0620, /* RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS */ 0x08 | 0x04};
	const int fd = (int)syscall(NR_OPENAT2, dir, "h", &how, sizeof(how));
	CHECK(fd >= 0);
	const vmt::Events ev = cap.mine();
	const vmt::Event enter = one(ev, PPME_OPENAT2_E);
	const vmt::Event exit = one(ev, PPME_OPENAT2_X);
	CHECK_EQ(enter.i("dirfd"), dir);
	CHECK_EQ(enter.u("resolve"), 0x01u | 0x08u); /* wire RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS */
	CHECK_EQ(exit.u("resolve"), 0x01u | 0x08u);
	CHECK_EQ(exit.u("flags"), W_RDWR | W_CREAT | W_CREATED);
	CHECK_EQ(exit.u("mode"), 0620u);
	CHECK_EQ(exit.text("name"), std::string("h"));
	check_file_facts(exit, fd);

	/* Escaping the directory is refused, and recorded. */
	CHECK_EQ(syscall(NR_OPENAT2, dir, "../mf", &how, sizeof(how)), -1);
	CHECK_EQ(one(cap.mine(), PPME_OPENAT2_X).i("fd"), -EXDEV);
}

VM_TEST(open_by_handle_at_reports_the_path)
{
	fresh_dir();
	const int f = open("/tmp/mf/h", O_CREAT | O_WRONLY, 0644);
	CHECK(f >= 0);
	close(f);
	struct {
		struct file_handle fh;
		unsigned char bytes[128];
	} h;
	h.fh.handle_bytes = sizeof(h.bytes);
	int mount_id = 0;
	CHECK_EQ(name_to_handle_at(AT_FDCWD, "/tmp/mf/h", &h.fh, &mount_id, 0), 0);
	const int mfd = open("/tmp", O_RDONLY | O_DIRECTORY);
	CHECK(mfd >= 0);

	Capture cap({NR_OPEN_BY_HANDLE_AT});
	const int fd = open_by_handle_at(mfd, &h.fh, O_RDONLY | O_CLOEXEC);
	CHECK(fd >= 0);
	vmt::Event exit = one(cap.mine(), PPME_OPEN_BY_HANDLE_AT_X);
	CHECK_EQ(exit.i("fd"), fd);
	CHECK_EQ(exit.i("mountfd"), mfd);
	CHECK_EQ(exit.u("flags"), W_RDONLY | W_CLOEXEC);
	/* PREEMPT_RT builds no descriptor path (t_preempt_rt). */
	const std::string mf_path = vmt::preempt_rt() ? "" : "/tmp/mf/h";
	CHECK_EQ(exit.text("path"), mf_path);
	check_file_facts(exit, fd);
	close(fd);

	/* Descriptor 0 when standard input was closed. */
	const int saved = dup(0);
	close(0);
	CHECK_EQ(open_by_handle_at(mfd, &h.fh, O_RDONLY), 0);
	exit = one(cap.mine(), PPME_OPEN_BY_HANDLE_AT_X);
	CHECK_EQ(exit.i("fd"), 0);
	CHECK_EQ(exit.text("path"), mf_path);
	dup2(saved, 0);
	close(saved);

	/* A path descriptor has a path too. */
	const int pfd = open_by_handle_at(mfd, &h.fh, O_PATH);
	CHECK(pfd >= 0);
	CHECK_EQ(one(cap.mine(), PPME_OPEN_BY_HANDLE_AT_X).text("path"), mf_path);
	close(pfd);

	/* A path longer than the scratch page (one page of the running kernel:
	 * 18 levels of 251 bytes with 4 KiB pages): d_path has only an error,
	 * the event an empty path, and dev and ino are still known. The tree is
	 * built and removed through descriptors (no path to it fits PATH_MAX). */
	const std::string part(250, 'd');
	std::vector<int> dirs = {open(TEST_DIR, O_RDONLY | O_DIRECTORY)};
	for (size_t i = 0; i < (size_t)sysconf(_SC_PAGESIZE) / 250 + 2; i++) {
		CHECK_EQ(mkdirat(dirs.back(), part.c_str(), 0755), 0);
		dirs.push_back(openat(dirs.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
		CHECK(dirs.back() >= 0);
	}
	const int deep = openat(dirs.back(), "f", O_CREAT | O_WRONLY, 0644);
	CHECK(deep >= 0);
	close(deep);
	h.fh.handle_bytes = sizeof(h.bytes);
	CHECK_EQ(name_to_handle_at(dirs.back(), "f", &h.fh, &mount_id, 0), 0);
	(void)cap.mine();
	const int dfd = open_by_handle_at(mfd, &h.fh, O_RDONLY);
	CHECK(dfd >= 0);
	exit = one(cap.mine(), PPME_OPEN_BY_HANDLE_AT_X);
	CHECK(exit.param("path").kind == morvo::ValueKind::empty);
	check_file_facts(exit, dfd);
	close(dfd);
	CHECK_EQ(unlinkat(dirs.back(), "f", 0), 0);
	for (size_t i = dirs.size() - 1; i > 0; i--) {
		close(dirs[i]);
		CHECK_EQ(unlinkat(dirs[i - 1], part.c_str(), AT_REMOVEDIR), 0);
	}
	close(dirs[0]);

	/* A failure: empty path. */
	CHECK_EQ(open_by_handle_at(-1, &h.fh, O_RDONLY), -1);
	exit = one(cap.mine(), PPME_OPEN_BY_HANDLE_AT_X);
	CHECK(exit.i("fd") < 0);
	CHECK(exit.param("path").kind == morvo::ValueKind::empty);
	CHECK_EQ(exit.u("dev"), 0u);
}

VM_TEST(file_system_calls)
{
	fresh_dir();
	const int dir = open(TEST_DIR, O_RDONLY | O_DIRECTORY);
	CHECK(dir >= 0);
	Capture cap({NR_MKDIRAT, NR_UNLINKAT, NR_RENAMEAT, NR_RENAMEAT2, NR_LINKAT, NR_SYMLINKAT, NR_FCHMODAT,
		     NR_FCHOWNAT, NR_FCHMOD, NR_FCHOWN, NR_MKNODAT, NR_NEWFSTATAT, NR_FSTAT, NR_FLOCK, NR_FCHDIR,
		     vmt::NR_GETCWD, NR_GETDENTS64});

	CHECK_EQ(mkdirat(dir, "sub", 0750), 0);
	vmt::Event e = one(cap.mine(), PPME_MKDIRAT_X);
	CHECK_EQ(e.i("res"), 0);
	CHECK_EQ(e.i("dirfd"), dir);
	CHECK_EQ(e.text("path"), std::string("sub"));
	CHECK_EQ(e.u("mode"), 0750u);

	const int f = openat(dir, "a", O_CREAT | O_WRONLY, 0600);
	CHECK(f >= 0);
	CHECK_EQ(renameat(dir, "a", AT_FDCWD, "/tmp/mf/b"), 0);
	e = one(cap.mine(), PPME_RENAMEAT_X);
	CHECK_EQ(e.i("olddirfd"), dir);
	CHECK_EQ(e.text("oldpath"), std::string("a"));
	CHECK_EQ(e.i("newdirfd"), -100);
	CHECK_EQ(e.text("newpath"), std::string("/tmp/mf/b"));

	CHECK_EQ(syscall(NR_RENAMEAT2, dir, "b", dir, "sub", 1 /* RENAME_NOREPLACE */), -1);
	e = one(cap.mine(), PPME_RENAMEAT2_X);
	CHECK_EQ(e.i("res"), -EEXIST);
	CHECK_EQ(e.u("flags"), 1u);

	CHECK_EQ(linkat(dir, "b", AT_FDCWD, "/tmp/mf/c", AT_SYMLINK_FOLLOW), 0);
	e = one(cap.mine(), PPME_LINKAT_2_X);
	CHECK_EQ(e.i("olddir"), dir);
	CHECK_EQ(e.i("newdir"), -100);
	CHECK_EQ(e.text("newpath"), std::string("/tmp/mf/c"));
	CHECK_EQ(e.u("flags"), 0x400u);

	CHECK_EQ(symlinkat("/tmp/mf/b", dir, "s"), 0);
	e = one(cap.mine(), PPME_SYMLINKAT_X);
	CHECK_EQ(e.text("target"), std::string("/tmp/mf/b"));
	CHECK_EQ(e.i("linkdirfd"), dir);
	CHECK_EQ(e.text("linkpath"), std::string("s"));

	/* chmod and chown are fchmodat and fchownat on this platform. */
	CHECK_EQ(chmod("/tmp/mf/b", 04751), 0);
	e = one(cap.mine(), PPME_FCHMODAT_X);
	CHECK_EQ(e.i("dirfd"), -100);
	CHECK_EQ(e.text("filename"), std::string("/tmp/mf/b"));
	CHECK_EQ(e.u("mode"), 04751u);
	CHECK_EQ(fchownat(dir, "s", 1, 2, AT_SYMLINK_NOFOLLOW), 0);
	e = one(cap.mine(), PPME_FCHOWNAT_X);
	CHECK_EQ(e.text("pathname"), std::string("s"));
	CHECK_EQ(e.u("uid"), 1u);
	CHECK_EQ(e.u("gid"), 2u);
	CHECK_EQ(e.u("flags"), 0x400u);
	CHECK_EQ(fchmod(f, 0640), 0);
	e = one(cap.mine(), PPME_FCHMOD_X);
	CHECK_EQ(e.i("fd"), f);
	CHECK_EQ(e.u("mode"), 0640u);
	CHECK_EQ(fchown(f, 3, 4), 0);
	e = one(cap.mine(), PPME_FCHOWN_X);
	CHECK_EQ(e.u("uid"), 3u);
	CHECK_EQ(e.u("gid"), 4u);

	CHECK_EQ(mknodat(dir, "fifo", S_IFIFO | 0640, 0), 0);
	e = one(cap.mine(), PPME_MKNODAT_X);
	CHECK_EQ(e.u("mode"), (uint64_t)(S_IFIFO | 0640));
	CHECK_EQ(mknodat(dir, "null", S_IFCHR | 0600, makedev(1, 3)), 0);
	e = one(cap.mine(), PPME_MKNODAT_X);
	CHECK_EQ(e.u("mode"), (uint64_t)(S_IFCHR | 0600));
	CHECK_EQ(e.u("dev"), (1u << 20) | 3u); /* the argument re-encoded as a kernel number */

	struct stat st;
	CHECK_EQ(fstatat(dir, "s", &st, AT_SYMLINK_NOFOLLOW), 0);
	e = one(cap.mine(), PPME_NEWFSTATAT_X);
	CHECK_EQ(e.text("path"), std::string("s"));
	CHECK_EQ(e.u("flags"), 0x100u);
	/* The C library's fstat is newfstatat with an empty path. */
	CHECK_EQ(syscall(NR_FSTAT, f, &st), 0);
	e = one(cap.mine(), PPME_FSTAT_X);
	CHECK_EQ(e.i("fd"), f);

	CHECK_EQ(flock(f, LOCK_EX | LOCK_NB), 0);
	e = one(cap.mine(), PPME_FLOCK_X);
	CHECK_EQ(e.u("operation"), (uint64_t)(LOCK_EX | LOCK_NB));

	char buf[4096];
	CHECK(syscall(NR_GETDENTS64, dir, buf, sizeof(buf)) > 0);
	e = one(cap.mine(), PPME_GETDENTS64_X);
	CHECK_EQ(e.i("fd"), dir);
	CHECK_EQ(fchdir(dir), 0);
	e = one(cap.mine(), PPME_FCHDIR_X);
	CHECK_EQ(e.i("fd"), dir);
	CHECK(getcwd(buf, sizeof(buf)) != nullptr);
	e = one(cap.mine(), PPME_GETCWD_X);
	CHECK_EQ(e.text("path"), std::string(TEST_DIR));
	CHECK(syscall(vmt::NR_GETCWD, buf, 3) < 0);
	e = one(cap.mine(), PPME_GETCWD_X);
	CHECK_EQ(e.i("res"), -ERANGE);
	CHECK(e.param("path").kind == morvo::ValueKind::empty);

	CHECK_EQ(unlinkat(dir, "sub", AT_REMOVEDIR), 0);
	e = one(cap.mine(), PPME_UNLINKAT_2_X);
	CHECK_EQ(e.text("name"), std::string("sub"));
	CHECK_EQ(e.u("flags"), 0x200u);
	close(f);
}

VM_TEST(tmpfs_mount_and_umount2)
{
	fresh_dir();
	CHECK_EQ(mkdir("/tmp/mf/m", 0755), 0);
	Capture cap({NR_MOUNT, NR_UMOUNT2, NR_OPENAT});
	CHECK_EQ(mount("none", "/tmp/mf/m", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0);
	vmt::Event e = one(cap.mine(), PPME_MOUNT_X);
	CHECK_EQ(e.i("res"), 0);
	CHECK_EQ(e.text("dev"), std::string("none"));
	CHECK_EQ(e.text("dir"), std::string("/tmp/mf/m"));
	CHECK_EQ(e.text("type"), std::string("tmpfs"));
	CHECK_EQ(e.u("flags"), (uint64_t)(MS_NOSUID | MS_NODEV));

	/* A file on the new mount: its own device. */
	const int fd = open("/tmp/mf/m/x", O_CREAT | O_RDWR, 0600);
	CHECK(fd >= 0);
	e = one(cap.mine(), PPME_OPENAT_2_X);
	check_file_facts(e, fd);
	struct stat top;
	CHECK_EQ(stat("/tmp", &top), 0);
	CHECK(e.u("dev") != (uint64_t)top.st_dev);
	close(fd);

	CHECK_EQ(umount2("/tmp/mf/m", MNT_DETACH), 0);
	e = one(cap.mine(), PPME_UMOUNT2_X);
	CHECK_EQ(e.text("name"), std::string("/tmp/mf/m"));
	CHECK_EQ(e.u("flags"), (uint64_t)MNT_DETACH);
}

// The layer bits come from overlayfs' own inode, which the driver reads at
// the place this kernel's layout puts it: a wrong guess would show here.
VM_TEST(overlay_layers_of_opened_files)
{
	const int mod = open("/modules/overlay.ko", O_RDONLY | O_CLOEXEC);
	CHECK_MSG(mod >= 0, "/modules/overlay.ko (vm/run --modules)");
	const long loaded = syscall(SYS_finit_module, mod, "", 0);
	CHECK_MSG(loaded == 0 || errno == EEXIST, strerror(errno));
	close(mod);
	(void)system("rm -rf /tmp/fovl");
	for (const char *d : {"/tmp/fovl", "/tmp/fovl/lower", "/tmp/fovl/upper", "/tmp/fovl/work", "/tmp/fovl/m"})
		CHECK_EQ(mkdir(d, 0755), 0);
	for (const char *f : {"/tmp/fovl/lower/low", "/tmp/fovl/lower/copied", "/tmp/fovl/upper/up"}) {
		const int fd = open(f, O_CREAT | O_WRONLY, 0644);
		CHECK(fd >= 0);
		close(fd);
	}
	CHECK_MSG(mount("overlay", "/tmp/fovl/m", "overlay", 0,
			"lowerdir=/tmp/fovl/lower,upperdir=/tmp/fovl/upper,workdir=/tmp/fovl/work") == 0,
		  strerror(errno));

	Capture cap({NR_OPENAT});
	constexpr uint64_t W_UPPER = 0x8000, W_LOWER = 0x10000;
	struct Case {
		const char *path;
		int flags;
		uint64_t layer;
	} cases[] = {
		{"/tmp/fovl/m/up", O_RDONLY, W_UPPER},
		{"/tmp/fovl/m/low", O_RDONLY, W_LOWER},
		/* Opening for writing copies the file up first. */
		{"/tmp/fovl/m/copied", O_WRONLY, W_UPPER},
		{"/tmp/fovl/m/new", O_CREAT | O_WRONLY, W_UPPER},
	};
	for (const Case &k : cases) {
		const int fd = open(k.path, k.flags, 0600);
		CHECK_MSG(fd >= 0, k.path);
		const vmt::Event e = one(cap.mine(), PPME_OPENAT_2_X);
		CHECK_MSG((e.u("flags") & (W_UPPER | W_LOWER)) == k.layer, k.path);
		CHECK(e.u("ino") != 0);
		close(fd);
	}
	/* A file outside the overlay has neither bit. */
	const int fd = open("/tmp/fovl/lower/low", O_RDONLY);
	CHECK_EQ(one(cap.mine(), PPME_OPENAT_2_X).u("flags"), W_RDONLY);
	close(fd);
	umount("/tmp/fovl/m");
}

VM_TEST(pipes_carry_their_inode)
{
	Capture cap({NR_PIPE2});
	int p[2];
	CHECK_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK | O_DIRECT), 0);
	vmt::Event e = one(cap.mine(), PPME_PIPE2_X);
	struct stat st;
	CHECK_EQ(fstat(p[0], &st), 0);
	CHECK_EQ(e.i("res"), 0);
	CHECK_EQ(e.i("fd1"), p[0]);
	CHECK_EQ(e.i("fd2"), p[1]);
	CHECK_EQ(e.u("ino"), (uint64_t)st.st_ino);
	CHECK_EQ(e.u("flags"), 0x1000u | 0x40u | 0x200u);
	close(p[0]);
	close(p[1]);

	CHECK_EQ(pipe(p), 0);
	e = one(cap.mine(), PPME_PIPE2_X);
	CHECK_EQ(fstat(p[1], &st), 0);
	CHECK_EQ(e.u("ino"), (uint64_t)st.st_ino);
	CHECK_EQ(e.u("flags"), 0u);
	close(p[0]);
	close(p[1]);

	/* The array the kernel cannot write: the call fails, both -1. */
	CHECK_EQ(syscall(NR_PIPE2, (void *)8, 0), -1);
	e = one(cap.mine(), PPME_PIPE2_X);
	CHECK_EQ(e.i("res"), -EFAULT);
	CHECK_EQ(e.i("fd1"), -1);
	CHECK_EQ(e.u("ino"), 0u);
}

// Paths the kernel cannot read and descriptors that name nothing: every
// call still gives its event, with an empty path or the descriptor as it
// was passed, and the kernel log stays clean (checked for every case).
VM_TEST(bad_input_never_oopses)
{
	fresh_dir();
	const long page = sysconf(_SC_PAGESIZE);
	char *map = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(map != MAP_FAILED);
	memset(map, 'a', page);
	CHECK_EQ(munmap(map + page, page), 0); /* the name runs into an unmapped page */
	char *gone = (char *)mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(gone != MAP_FAILED);

	Capture cap({NR_OPENAT, NR_MKDIRAT, NR_FSTAT, NR_FCHDIR, NR_FLOCK, NR_GETDENTS64, NR_OPEN_BY_HANDLE_AT,
		     NR_PIPE2});
	for (const char *name : {(const char *)map, (const char *)gone, (const char *)nullptr}) {
		CHECK_EQ(syscall(SYS_openat, AT_FDCWD, name, O_RDONLY, 0), -1);
		vmt::Event e = one(cap.mine(), PPME_OPENAT_2_X);
		/* A page of name without a NUL is too long before it faults. */
		CHECK(e.i("fd") == -EFAULT || e.i("fd") == -ENAMETOOLONG);
		CHECK(e.param("name").kind == morvo::ValueKind::empty);
		CHECK_EQ(e.u("flags"), W_RDONLY);
		CHECK_EQ(mkdirat(AT_FDCWD, name, 0700), -1);
		e = one(cap.mine(), PPME_MKDIRAT_X);
		CHECK(e.param("path").kind == morvo::ValueKind::empty);
		CHECK_EQ(e.u("mode"), 0700u);
	}

	int p[2];
	CHECK_EQ(pipe(p), 0);
	char buf[256];
	/* Closed, not a directory or a file that can be locked, huge or
	 * negative: each call fails and is recorded with its descriptor. */
	const long fds[] = {1000, p[0], INT32_MAX, -5, (long)(1ull << 40) | 3};
	for (long fd : fds) {
		const vmt::Events before = cap.mine();
		(void)syscall(NR_FSTAT, fd, buf);
		(void)syscall(NR_FCHDIR, fd);
		(void)syscall(NR_GETDENTS64, fd, buf, sizeof(buf));
		const vmt::Events ev = cap.mine();
		CHECK_EQ(one(ev, PPME_FSTAT_X).i("fd"), (int64_t)(int32_t)fd);
		CHECK_EQ(one(ev, PPME_FCHDIR_X).i("fd"), (int64_t)(int32_t)fd);
		CHECK(one(ev, PPME_GETDENTS64_X).i("res") < 0);
	}
	close(p[0]);
	close(p[1]);
	CHECK_EQ(cap.c.total(&RingInfo::n_drops_buffer), 0u);
}

VM_TEST_MAIN()
