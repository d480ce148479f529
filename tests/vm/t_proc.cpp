/*
 * Process creation and exec in the real kernel: the exec event of a known
 * command line and environment, execs from a memory file and from an
 * overlay's upper and lower layers, failed execs (also with bad argv
 * arrays), the parent's and the child's events of fork, vfork, clone3 and a
 * new thread, a child in a new pid namespace, a pseudo-terminal as the
 * controlling terminal (also detached while children exec), and a process
 * in a child cgroup.
 */
#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "vmcapture.h"

namespace {

constexpr uint16_t EV_CLONE_X = 223, EV_EXECVE_X = 293, EV_EXECVEAT_X = 331, EV_CLONE3_X = 335;
constexpr uint64_t W_CLONE_FILES = 0x1, W_CLONE_SIGHAND = 0x800, W_CLONE_THREAD = 0x2000, W_CLONE_VM = 0x8000,
		   W_CLONE_VFORK = 0x8000000, W_CLONE_CHILD_CLEARTID = 0x800000, W_CLONE_CHILD_SETTID = 0x1000000,
		   W_CHILD_IN_PIDNS = 0x20000000;
constexpr uint64_t W_EXE_UPPER = 0x2, W_EXE_MEMFD = 0x4, W_EXE_LOWER = 0x8;
constexpr uint64_t CAP_WIRE_MASK = 0x1ffffffffffull;

/* The consumer of these tests: the process tracepoints and the five
 * process calls. */
struct ProcCapture {
	vmt::Consumer c;
	ProcCapture()
	{
		CHECK_EQ(vmt::load_module(), 0);
		CHECK_EQ(c.open(), 0);
		c.enable({vmt::TP_SYS_EXIT, vmt::TP_FORK, vmt::TP_EXEC}, {220, 221, 281, 435});
	}
};

int reap(pid_t pid)
{
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	return st;
}

std::string bytes(std::initializer_list<const char *> strings)
{
	std::string s;
	for (const char *p : strings) {
		s += p;
		s += '\0';
	}
	return s;
}

/* The events of one type recorded for one thread. */
vmt::Events events_of(const vmt::Events &all, uint16_t type, int64_t tid)
{
	return vmt::select(all, [&](const vmt::Event &e) { return e.type() == type && e.tid() == tid; });
}

vmt::Event only(const vmt::Events &all, uint16_t type, int64_t tid)
{
	const vmt::Events e = events_of(all, type, tid);
	CHECK_MSG(e.size() == 1, "event " + std::to_string(type) + " of tid " + std::to_string(tid) + ": " +
					 std::to_string(e.size()) + " in " + vmt::summary(all));
	return e[0];
}

/* A child that runs fn and exits with its status; returns its pid. */
template <typename F> pid_t spawn(F fn)
{
	const pid_t pid = fork();
	if (pid == 0)
		_exit(fn());
	CHECK(pid > 0);
	return pid;
}

/* Runs `path` in a child with argv/envp and waits for it. */
pid_t exec_child(const char *path, std::vector<const char *> argv, std::vector<const char *> envp)
{
	argv.push_back(nullptr);
	envp.push_back(nullptr);
	const pid_t pid = spawn([&] {
		execve(path, const_cast<char **>(argv.data()), const_cast<char **>(envp.data()));
		return 127;
	});
	const int st = reap(pid);
	CHECK_MSG(WIFEXITED(st) && WEXITSTATUS(st) == 0, path);
	return pid;
}

int64_t ns_of(const struct timespec &t) { return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec; }

int copy_file(const char *from, const char *to, mode_t mode)
{
	const std::string data = vmt::read_file(from);
	const int fd = open(to, O_WRONLY | O_CREAT | O_TRUNC, mode);
	if (fd < 0 || data.empty())
		return -1;
	const bool ok = write(fd, data.data(), data.size()) == (ssize_t)data.size();
	close(fd);
	return ok ? 0 : -1;
}

/* Loads one of the kernel's own modules that vm/run put in /modules. */
void load_kernel_module(const char *path)
{
	const int fd = open(path, O_RDONLY | O_CLOEXEC);
	CHECK_MSG(fd >= 0, std::string(path) + " (vm/run --modules)");
	const long r = syscall(SYS_finit_module, fd, "", 0);
	const int err = errno;
	close(fd);
	CHECK_MSG(r == 0 || err == EEXIST, strerror(err));
}

} // namespace

VM_TEST(exec_records_the_new_image_once)
{
	ProcCapture p;
	struct stat st;
	CHECK_EQ(stat("/bin/busybox", &st), 0);
	struct rlimit nofile;
	CHECK_EQ(getrlimit(RLIMIT_NOFILE, &nofile), 0);
	__user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
	__user_cap_data_struct caps[2] = {};
	CHECK_EQ(syscall(SYS_capget, &hdr, caps), 0);
	const uint64_t permitted = ((uint64_t)caps[1].permitted << 32 | caps[0].permitted) & CAP_WIRE_MASK;
	const uint64_t effective = ((uint64_t)caps[1].effective << 32 | caps[0].effective) & CAP_WIRE_MASK;
	const uint64_t inheritable = ((uint64_t)caps[1].inheritable << 32 | caps[0].inheritable) & CAP_WIRE_MASK;

	const pid_t child = exec_child("/bin/true", {"true", "first arg", "", "last"}, {"HOME=/x", "EMPTY="});
	const vmt::Events all = p.c.drain();
	const vmt::Event e = only(all, EV_EXECVE_X, child);
	CHECK_EQ(e.i("res"), 0);
	CHECK_EQ(e.text("exe"), "true");
	CHECK_EQ(e.raw("args"), bytes({"first arg", "", "last"}));
	CHECK_EQ(e.i("tid"), (int64_t)child);
	CHECK_EQ(e.i("pid"), (int64_t)child);
	CHECK_EQ(e.i("ptid"), (int64_t)getpid());
	CHECK_EQ(e.u("fdlimit"), (uint64_t)nofile.rlim_cur);
	CHECK(e.u("vm_size") > 0);
	CHECK_EQ(e.text("comm"), "true");
	/* PREEMPT_RT records no lock-taken values (t_preempt_rt). */
	const bool rt = vmt::preempt_rt();
	const std::string cg = e.raw("cgroups");
	CHECK_MSG(rt ? cg.empty() : cg.rfind(std::string("cpuset=/", 8), 0) == 0, cg);
	CHECK_EQ(e.raw("env"), bytes({"HOME=/x", "EMPTY="}));
	CHECK_EQ(e.u("loginuid"), (uint64_t)std::stoul(vmt::read_line("/proc/self/loginuid")));
	CHECK_EQ(e.u("cap_inheritable"), inheritable);
	CHECK_EQ(e.u("cap_permitted"), permitted);
	CHECK_EQ(e.u("cap_effective"), effective);
	CHECK_EQ(e.u("exe_ino"), (uint64_t)st.st_ino);
	CHECK_EQ(e.i("exe_ino_ctime"), ns_of(st.st_ctim));
	CHECK_EQ(e.i("exe_ino_mtime"), ns_of(st.st_mtim));
	CHECK_EQ(e.u("flags") & (W_EXE_UPPER | W_EXE_LOWER | W_EXE_MEMFD), 0u);
	CHECK_EQ(e.u("uid"), 0u);
	CHECK_EQ(e.u("gid"), 0u);
	CHECK_EQ(e.text("trusted_exepath"), rt ? "" : "/bin/busybox");
	CHECK_EQ(e.i("pgid"), (int64_t)getpgid(0));
	CHECK_EQ(e.i("vpgid"), (int64_t)getpgid(0));
	CHECK_EQ(e.text("filename"), "/bin/true");
}

VM_TEST(exec_from_a_memory_file_and_execveat)
{
	ProcCapture p;
	const int fd = (int)syscall(SYS_memfd_create, "payload", 0);
	CHECK(fd >= 0);
	const std::string bin = vmt::read_file("/bin/busybox");
	CHECK_EQ(write(fd, bin.data(), bin.size()), (ssize_t)bin.size());
	const pid_t child = spawn([&] {
		const char *argv[] = {"true", nullptr}, *envp[] = {nullptr};
		syscall(SYS_execveat, fd, "", argv, envp, AT_EMPTY_PATH);
		return 127;
	});
	CHECK_EQ(reap(child), 0);
	close(fd);
	/* A successful execveat is an execve event. */
	const vmt::Events all = p.c.drain();
	CHECK(events_of(all, EV_EXECVEAT_X, child).empty());
	const vmt::Event e = only(all, EV_EXECVE_X, child);
	CHECK_EQ(e.u("flags") & W_EXE_MEMFD, W_EXE_MEMFD);
	CHECK_MSG(vmt::preempt_rt() ? e.text("trusted_exepath").empty()
				    : e.text("trusted_exepath").rfind("/memfd:payload", 0) == 0,
		  e.text("trusted_exepath"));
	CHECK_MSG(e.text("filename").rfind("/dev/fd/", 0) == 0, e.text("filename"));
}

VM_TEST(exec_from_an_overlay_upper_and_lower_layer)
{
	load_kernel_module("/modules/overlay.ko");
	for (const char *d : {"/tmp/ovl", "/tmp/ovl/lower", "/tmp/ovl/upper", "/tmp/ovl/work", "/tmp/ovl/merged"})
		mkdir(d, 0755);
	CHECK_EQ(copy_file("/bin/busybox", "/tmp/ovl/lower/lowbin", 0755), 0);
	CHECK_EQ(copy_file("/bin/busybox", "/tmp/ovl/upper/upbin", 0755), 0);
	CHECK_MSG(mount("overlay", "/tmp/ovl/merged", "overlay", 0,
			"lowerdir=/tmp/ovl/lower,upperdir=/tmp/ovl/upper,workdir=/tmp/ovl/work") == 0,
		  strerror(errno));
	ProcCapture p;
	struct Case {
		const char *path;
		uint64_t layer;
	} cases[] = {{"/tmp/ovl/merged/upbin", W_EXE_UPPER}, {"/tmp/ovl/merged/lowbin", W_EXE_LOWER}};
	for (const Case &k : cases) {
		struct stat st;
		CHECK_EQ(stat(k.path, &st), 0);
		const pid_t child = exec_child(k.path, {"true"}, {});
		const vmt::Event e = only(p.c.drain(), EV_EXECVE_X, child);
		CHECK_MSG((e.u("flags") & (W_EXE_UPPER | W_EXE_LOWER)) == k.layer, k.path);
		CHECK_EQ(e.u("exe_ino"), (uint64_t)st.st_ino);
		CHECK_EQ(e.text("trusted_exepath"), vmt::preempt_rt() ? "" : k.path);
	}
	umount("/tmp/ovl/merged");
}

VM_TEST(failed_execs_and_bad_argv_arrays)
{
	ProcCapture p;
	/* A page that cannot be read, for pointers that lead nowhere. */
	void *hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(hole != MAP_FAILED);
	const char *bad = (const char *)hole;
	const char *argv_ok[] = {"nope", "x y", nullptr};
	const char *argv_hole[] = {"ok", bad, "z", nullptr};
	const char *envp[] = {"E=1", nullptr};
	struct Case {
		const char *what;
		const char *const *argv;
		long err;
		std::string exe, args;
	} cases[] = {
		{"missing file", argv_ok, -ENOENT, "nope", std::string("x y\0", 4)},
		{"argv array unreadable", (const char *const *)hole, -EFAULT, "", ""},
		{"one argument unreadable", argv_hole, -EFAULT, "ok", std::string("z\0", 2)},
	};
	for (const Case &k : cases) {
		const char *path = k.err == -ENOENT ? "/nonexistent" : "/bin/true";
		const long r = syscall(SYS_execve, path, k.argv, envp);
		CHECK_EQ(r == -1 ? -errno : r, k.err);
		const vmt::Event e = only(p.c.drain(), EV_EXECVE_X, vmt::gettid_());
		CHECK_EQ(e.i("res"), k.err);
		CHECK_MSG(e.text("exe") == k.exe, k.what);
		CHECK_MSG(e.raw("args") == k.args, k.what);
		CHECK_MSG(e.raw("env") == std::string("E=1\0", 4), k.what);
		CHECK_EQ(e.text("filename"), path);
	}
	const long r = syscall(SYS_execveat, AT_FDCWD, "/nonexistent", argv_ok, envp, 0);
	CHECK_EQ(r, -1);
	const vmt::Event e = only(p.c.drain(), EV_EXECVEAT_X, vmt::gettid_());
	CHECK_EQ(e.i("res"), -ENOENT);
	CHECK_EQ(e.text("exe"), "nope");
	CHECK_EQ(e.nparams(), 30u);
}

VM_TEST(fork_vfork_clone3_and_threads)
{
	ProcCapture p;
	const int64_t self = getpid();
	struct Child {
		const char *what;
		uint16_t parent_event;
		uint64_t parent_flags; /* the bits that must be set */
		uint64_t child_flags;
		int64_t tid = 0;
	} kinds[] = {
		{"fork", EV_CLONE_X, W_CLONE_CHILD_SETTID | W_CLONE_CHILD_CLEARTID, 0},
		{"vfork", EV_CLONE_X, W_CLONE_VM | W_CLONE_VFORK, 0},
		{"clone3", EV_CLONE3_X, 0, 0},
		{"thread", EV_CLONE3_X, W_CLONE_THREAD | W_CLONE_VM | W_CLONE_SIGHAND | W_CLONE_FILES,
		 W_CLONE_THREAD | W_CLONE_VM | W_CLONE_SIGHAND | W_CLONE_FILES},
	};
	kinds[0].tid = spawn([] { return 0; });
	reap(kinds[0].tid);
	kinds[1].tid = vfork();
	if (kinds[1].tid == 0)
		_exit(0);
	reap(kinds[1].tid);
	struct clone_args_v2 {
		uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
			set_tid_size, cgroup;
	} ca = {};
	ca.exit_signal = SIGCHLD;
	kinds[2].tid = syscall(SYS_clone3, &ca, sizeof(ca));
	if (kinds[2].tid == 0)
		_exit(0);
	reap(kinds[2].tid);
	std::thread([&] { kinds[3].tid = vmt::gettid_(); }).join();

	const vmt::Events all = p.c.drain();
	for (const Child &k : kinds) {
		/* Thread libraries pick clone or clone3 by what the kernel offers. */
		const vmt::Events parent_side = vmt::select(all, [&](const vmt::Event &e) {
			return (e.type() == k.parent_event || (k.child_flags && e.type() == EV_CLONE_X)) &&
			       e.i("res") == k.tid;
		});
		CHECK_MSG(parent_side.size() == 1, std::string(k.what) + ": " + vmt::summary(all));
		const vmt::Event &pe = parent_side[0];
		CHECK_EQ(pe.tid(), self);
		CHECK_MSG((pe.u("flags") & k.parent_flags) == k.parent_flags, k.what);
		CHECK_EQ(pe.u("pidns_init_start_ts"), 0u);

		const vmt::Event ce = only(all, EV_CLONE_X, k.tid);
		CHECK_EQ(ce.i("res"), 0);
		CHECK_EQ(ce.i("tid"), k.tid);
		CHECK_EQ(ce.i("pid"), k.child_flags ? self : k.tid);
		CHECK_EQ(ce.i("ptid"), k.child_flags ? (int64_t)getppid() : self);
		CHECK_MSG(ce.u("flags") == k.child_flags, k.what);
		CHECK_EQ(ce.i("vtid"), k.tid);
		CHECK(ce.u("pidns_init_start_ts") > 0);
	}

	/* A clone3 block the kernel cannot read either. */
	void *hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(hole != MAP_FAILED);
	CHECK_EQ(syscall(SYS_clone3, hole, sizeof(ca)), -1L);
	const vmt::Event f = only(p.c.drain(), EV_CLONE3_X, self);
	CHECK_EQ(f.i("res"), -EFAULT);
	CHECK_EQ(f.u("flags"), 0u);
	CHECK_EQ(f.raw("args"), "");
}

VM_TEST(argument_area_on_unreadable_pages)
{
	ProcCapture p;
	/*
	 * A child clones twice with the raw call (no library code that could
	 * touch its argument strings): once after reading its own strings, and
	 * once after making their pages unreadable. The first read matters on
	 * CPUs that leave the access flag to software: a fresh fork's pages are
	 * "old" until touched, and a non-faulting read cannot make them young.
	 */
	const pid_t child = spawn([] {
		vmt::run_on_own_stack([] {
			unsigned long arg_start = 0, arg_end = 0;
			if (!vmt::arg_area(&arg_start, &arg_end))
				syscall(SYS_exit_group, 1);
			unsigned sum = 0;
			for (unsigned long at = arg_start; at < arg_end; at += 64)
				sum += *(volatile const unsigned char *)at;
			const unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
			const unsigned long first = arg_start & ~(page - 1), last = (arg_end + page - 1) & ~(page - 1);
			for (int round = 0; round < 2; round++) {
				if (round == 1 && mprotect((void *)first, last - first, PROT_NONE) != 0)
					syscall(SYS_exit_group, 2);
				const long g = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
				if (g == 0)
					syscall(SYS_exit, 0);
				int st = 0;
				if (g < 0 || syscall(SYS_wait4, g, &st, 0, 0) != g)
					syscall(SYS_exit_group, 3);
			}
			syscall(SYS_exit_group, sum == 0xffffffffu ? 5 : 0);
		});
		return 4;
	});
	CHECK_EQ(reap(child), 0);
	const vmt::Events all = p.c.drain();
	const vmt::Events parent_side = vmt::select(
		events_of(all, EV_CLONE_X, child), [](const vmt::Event &e) { return e.i("res") > 0; });
	CHECK_MSG(parent_side.size() == 2, vmt::summary(all));
	CHECK_MSG(!parent_side[0].text("exe").empty(), "readable strings are recorded");
	CHECK_EQ(parent_side[1].text("exe"), "");
	CHECK_EQ(parent_side[1].raw("args"), "");
	const vmt::Event ce = only(all, EV_CLONE_X, parent_side[1].i("res"));
	CHECK_EQ(ce.text("exe"), "");
	CHECK_EQ(ce.i("ptid"), (int64_t)child);
}

VM_TEST(child_in_a_new_pid_namespace)
{
	ProcCapture p;
	int fds[2];
	CHECK_EQ(pipe(fds), 0);
	struct timespec before, after;
	clock_gettime(CLOCK_MONOTONIC, &before);
	const pid_t outer = spawn([&] {
		if (unshare(CLONE_NEWPID) != 0)
			return 1;
		const pid_t g = fork();
		if (g == 0) {
			const char *argv[] = {"true", nullptr}, *envp[] = {nullptr};
			execve("/bin/true", (char **)argv, (char **)envp);
			_exit(127);
		}
		if (write(fds[1], &g, sizeof(g)) != sizeof(g))
			return 2;
		int st = 0;
		waitpid(g, &st, 0);
		return WIFEXITED(st) ? WEXITSTATUS(st) : 3;
	});
	CHECK_EQ(reap(outer), 0);
	clock_gettime(CLOCK_MONOTONIC, &after);
	pid_t inner = 0;
	CHECK_EQ(read(fds[0], &inner, sizeof(inner)), (ssize_t)sizeof(inner));

	const vmt::Events all = p.c.drain();
	/* The outer process's side: its children are born in another namespace. */
	const vmt::Events outer_side =
		vmt::select(events_of(all, EV_CLONE_X, outer), [&](const vmt::Event &e) { return e.i("res") == inner; });
	CHECK_MSG(outer_side.size() == 1, vmt::summary(all));
	const vmt::Event &pe = outer_side[0];
	CHECK_EQ(pe.u("flags") & W_CHILD_IN_PIDNS, W_CHILD_IN_PIDNS);
	CHECK_EQ(pe.i("vtid"), (int64_t)outer);

	const vmt::Event ce = only(all, EV_CLONE_X, inner);
	CHECK_EQ(ce.i("vtid"), 1);
	CHECK_EQ(ce.i("vpid"), 1);
	CHECK_EQ(ce.u("flags"), W_CHILD_IN_PIDNS);
	const int64_t init_start = (int64_t)ce.u("pidns_init_start_ts");
	CHECK_MSG(init_start >= ns_of(before) && init_start <= ns_of(after), std::to_string(init_start));

	const vmt::Event ee = only(all, EV_EXECVE_X, inner);
	CHECK_EQ(ee.i("pid"), (int64_t)inner);
	CHECK_EQ(ee.i("vpgid"), 0); /* its group is led from outside the namespace */
}

/* A pseudo-terminal pair on a devpts mounted here: the master, and the
 * slave's path and device number. */
struct Pty {
	int master = -1;
	std::string slave;
	uint64_t rdev = 0;
	Pty()
	{
		mkdir("/dev/pts", 0755);
		mount("devpts", "/dev/pts", "devpts", 0, "ptmxmode=666");
		master = posix_openpt(O_RDWR | O_NOCTTY);
		CHECK(master >= 0);
		CHECK_EQ(grantpt(master), 0);
		CHECK_EQ(unlockpt(master), 0);
		slave = ptsname(master);
		struct stat st;
		CHECK_EQ(stat(slave.c_str(), &st), 0);
		rdev = st.st_rdev;
	}
	~Pty() { close(master); }
};

VM_TEST(pseudo_terminal_as_controlling_terminal)
{
	const Pty pty;
	ProcCapture p;
	struct Case {
		bool with_tty;
		uint64_t tty;
	} cases[] = {{false, 0}, {true, pty.rdev}};
	for (const Case &k : cases) {
		const pid_t child = spawn([&] {
			if (setsid() < 0)
				return 1;
			if (k.with_tty) {
				const int fd = open(pty.slave.c_str(), O_RDWR);
				if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
					return 2;
			}
			const char *argv[] = {"true", nullptr}, *envp[] = {nullptr};
			execve("/bin/true", (char **)argv, (char **)envp);
			return 127;
		});
		CHECK_EQ(reap(child), 0);
		const vmt::Event e = only(p.c.drain(), EV_EXECVE_X, child);
		CHECK_EQ(e.u("tty"), k.tty);
	}
}

/* A session leader attaches the terminal, starts a child that execs, and
 * detaches the terminal again while the exec runs (TIOCNOTTY clears it from
 * every process of the session), a little later each round: each exec
 * reads the terminal or none, never another value, and the terminal's lock
 * is taken without a deadlock or a checker's report. */
VM_TEST(terminal_detached_while_children_exec)
{
	constexpr int ROUNDS = 40;
	const Pty pty;
	ProcCapture p;
	int pids[2], go[2];
	CHECK_EQ(pipe(pids), 0);
	CHECK_EQ(pipe(go), 0);
	const pid_t leader = spawn([&] {
		signal(SIGHUP, SIG_IGN); /* what TIOCNOTTY sends the foreground group */
		if (setsid() < 0)
			return 1;
		const int fd = open(pty.slave.c_str(), O_RDWR | O_NOCTTY);
		if (fd < 0)
			return 2;
		for (int i = 0; i < ROUNDS; i++) {
			if (ioctl(fd, TIOCSCTTY, 0) != 0)
				return 3;
			const pid_t child = fork();
			if (child == 0) {
				const char *argv[] = {"true", nullptr}, *envp[] = {nullptr};
				if (write(go[1], "x", 1) != 1)
					_exit(126);
				execve("/bin/true", (char **)argv, (char **)envp);
				_exit(127);
			}
			char x;
			if (read(go[0], &x, 1) != 1)
				return 7;
			const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(i % 10 * 3000);
			while (std::chrono::steady_clock::now() < until) {
			}
			if (ioctl(fd, TIOCNOTTY) != 0)
				return 4;
			int st = 0;
			if (waitpid(child, &st, 0) != child || st != 0)
				return 5;
			if (write(pids[1], &child, sizeof(child)) != sizeof(child))
				return 6;
		}
		return 0;
	});
	close(pids[1]);
	CHECK_EQ(reap(leader), 0);
	close(go[0]);
	close(go[1]);
	const vmt::Events all = p.c.drain();
	int with_tty = 0, without = 0;
	pid_t child;
	while (read(pids[0], &child, sizeof(child)) == sizeof(child)) {
		const uint64_t tty = only(all, EV_EXECVE_X, child).u("tty");
		CHECK_MSG(tty == 0 || tty == pty.rdev, std::to_string(tty));
		(tty ? with_tty : without)++;
	}
	close(pids[0]);
	CHECK_EQ(with_tty + without, ROUNDS);
	printf("# %d execs with the terminal, %d without\n", with_tty, without);
}

VM_TEST(process_in_a_child_cgroup)
{
	vmt::skip_on_preempt_rt("cgroup paths");
	mount("none", "/sys/fs/cgroup", "cgroup2", 0, nullptr);
	CHECK_EQ(vmt::write_file("/sys/fs/cgroup/cgroup.subtree_control", "+pids"), 0);
	mkdir("/sys/fs/cgroup/morvo_t", 0755);
	ProcCapture p;
	const pid_t child = spawn([] {
		if (vmt::write_file("/sys/fs/cgroup/morvo_t/cgroup.procs", "0") != 0)
			return 1;
		const char *argv[] = {"true", nullptr}, *envp[] = {nullptr};
		execve("/bin/true", (char **)argv, (char **)envp);
		return 127;
	});
	CHECK_EQ(reap(child), 0);
	const vmt::Events all = p.c.drain();
	const std::string cg = only(all, EV_EXECVE_X, child).raw("cgroups");
	CHECK_MSG(cg.find(std::string("\0pids=/morvo_t\0", 15)) != std::string::npos, cg);
	/* The fork event still shows the parent's cgroups. */
	const std::string fork_cg = only(all, EV_CLONE_X, child).raw("cgroups");
	CHECK_MSG(fork_cg.find(std::string("\0pids=/\0", 8)) != std::string::npos, fork_cg);
	rmdir("/sys/fs/cgroup/morvo_t");
}

VM_TEST(cgroup_list_ends_at_a_path_that_does_not_fit)
{
	vmt::skip_on_preempt_rt("cgroup paths");
	mount("none", "/sys/fs/cgroup", "cgroup2", 0, nullptr);
	/* Levels of 250-character names, a path longer than the whole list may
	 * be (one page: 17 levels, 4267 bytes, with 4 KiB pages) and than a
	 * path the calls take (the levels are made from the one above). */
	const size_t page = (size_t)sysconf(_SC_PAGESIZE);
	CHECK_EQ(chdir("/sys/fs/cgroup"), 0);
	std::vector<std::string> made;
	for (size_t level = 0; level < page / 250 + 1; level++) {
		vmt::write_file("cgroup.subtree_control", "+pids");
		const std::string name = std::string(249, (char)('a' + level % 26)) + "x";
		CHECK_MSG(mkdir(name.c_str(), 0755) == 0 || errno == EEXIST, strerror(errno));
		CHECK_EQ(chdir(name.c_str()), 0);
		made.push_back(name);
	}
	ProcCapture p;
	const pid_t child = spawn([&] {
		if (vmt::write_file("cgroup.procs", "0") != 0)
			return 1;
		const char *argv[] = {"true", nullptr}, *envp[] = {nullptr};
		execve("/bin/true", (char **)argv, (char **)envp);
		return 127;
	});
	CHECK_EQ(reap(child), 0);
	const std::string cg = only(p.c.drain(), EV_EXECVE_X, child).raw("cgroups");
	/* The controllers before the first that follows the task's cgroup are
	 * at the root; the list ends there, with no made-up entry. */
	CHECK_MSG(!cg.empty() && cg.size() < page && cg.back() == '\0', cg);
	for (size_t at = 0; at < cg.size();) {
		const std::string entry(cg.c_str() + at);
		CHECK_MSG(entry.size() > 2 && entry.compare(entry.size() - 2, 2, "=/") == 0, entry);
		at += entry.size() + 1;
	}
	CHECK_MSG(cg.find("pids=") == std::string::npos, cg);
	for (auto it = made.rbegin(); it != made.rend(); ++it) {
		CHECK_EQ(chdir(".."), 0);
		rmdir(it->c_str());
	}
}

VM_TEST_MAIN()
