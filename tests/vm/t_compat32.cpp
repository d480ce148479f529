/*
 * 32-bit (AArch32) processes in the real kernel: the same workload
 * (tests/vm/compat/workload.c, built as a static armhf and a static arm64
 * program) run by a 64-bit and by a 32-bit process gives the same events
 * with the same values, and the 32-bit run's events carry what the program
 * did (files, vectored I/O, a UDP exchange on loopback, credentials, a
 * fork, a failed exec with its arguments); with capture_32bit=0 the 32-bit
 * process's system calls are not recorded, its process events still are.
 * Skips where the CPU or the kernel cannot run AArch32 programs (the 16 KiB
 * page kernels have no COMPAT).
 */
#include "vmcapture.h"
#include "vmnet.h"

namespace {

constexpr const char *WORKLOAD32 = "/extra/workload32", *WORKLOAD64 = "/extra/workload64";
constexpr uint16_t EV_OPENAT_E = 306, EV_OPENAT_X = 307, EV_CLOSE_X = 5, EV_WRITE_X = 9, EV_PREAD_X = 113,
		   EV_WRITEV_X = 119, EV_PREADV_X = 121, EV_SOCKET_X = 19, EV_BIND_X = 21, EV_SENDTO_X = 31,
		   EV_RECVFROM_X = 35, EV_SETRESUID_X = 193, EV_GETRESUID_X = 211, EV_CLONE_X = 223,
		   EV_EXECVE_X = 293;

/* The system calls of the workload, by native number, and the process
 * tracepoints. */
void enable_workload(vmt::Consumer &c)
{
	c.enable({vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT, vmt::TP_FORK, vmt::TP_EXEC},
		 {56, 57, 64, 66, 67, 69, 198, 200, 206, 207, 147, 148, 220, 221});
}

/* Runs a workload program; returns its pid, or -1 when the kernel cannot
 * execute it (ENOEXEC: no AArch32 here). */
pid_t run_workload(const char *prog, const char *port)
{
	vmt::loopback_up();
	int err_pipe[2];
	CHECK_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
	const pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		close(err_pipe[0]);
		/* The workload expects its first descriptor to be 3. */
		if (err_pipe[1] != 3 && dup2(err_pipe[1], 3) == 3) {
			close(err_pipe[1]);
			err_pipe[1] = 3;
			fcntl(3, F_SETFD, FD_CLOEXEC);
		}
		char *const argv[] = {(char *)prog, (char *)"/tmp/compat-file", (char *)port, nullptr};
		char *const envp[] = {nullptr};
		execve(prog, argv, envp);
		const int e = errno;
		(void)!write(err_pipe[1], &e, sizeof(e));
		_exit(127);
	}
	close(err_pipe[1]);
	int e = 0;
	const bool failed = read(err_pipe[0], &e, sizeof(e)) == (ssize_t)sizeof(e);
	close(err_pipe[0]);
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	if (failed) {
		CHECK_MSG(e == ENOEXEC, std::string(prog) + ": " + strerror(e));
		return -1;
	}
	CHECK_MSG(WIFEXITED(st) && WEXITSTATUS(st) == 0,
		  std::string(prog) + " failed at step " + std::to_string(WEXITSTATUS(st)));
	return pid;
}

void skip_without_aarch32(pid_t pid)
{
	if (pid < 0)
		VM_SKIP("AArch32 programs do not run here (exec gives ENOEXEC: no 32-bit EL0 on this CPU or no "
			"CONFIG_COMPAT in this kernel)");
}

/* The events of one process from its exec of the workload on (before it,
 * the 64-bit child of the test set up its descriptors). */
vmt::Events after_exec(const vmt::Events &all, pid_t pid)
{
	vmt::Events out;
	bool exec_seen = false;
	for (const vmt::Event &e : all) {
		if (e.tid() != pid && (!exec_seen || e.type() != EV_CLONE_X))
			continue;
		if (!exec_seen && e.type() == EV_EXECVE_X && e.tid() == pid && e.i("res") == 0)
			exec_seen = true;
		else if (exec_seen)
			out.push_back(e);
	}
	CHECK_MSG(exec_seen, "no exec event of " + std::to_string(pid) + " in " + vmt::summary(all));
	return out;
}

/* Its system-call events, in order. */
vmt::Events syscall_events(const vmt::Events &all, pid_t pid)
{
	return vmt::select(after_exec(all, pid), [&](const vmt::Event &e) {
		return e.tid() == pid && e.type() != EV_CLONE_X && e.type() != EV_EXECVE_X;
	});
}

const vmt::Event &only(const vmt::Events &all, uint16_t type, int64_t tid)
{
	const vmt::Event *found = nullptr;
	size_t n = 0;
	for (const vmt::Event &e : all)
		if (e.type() == type && e.tid() == tid) {
			found = &e;
			n++;
		}
	CHECK_MSG(n == 1, "event " + std::to_string(type) + " of " + std::to_string(tid) + ": " +
				  std::to_string(n) + " in " + vmt::summary(all));
	return *found;
}

std::string text_of(const morvo::Value &v) { return std::string((const char *)v.raw.data(), v.raw.size()); }

} // namespace

VM_TEST(a_32bit_process_gives_the_events_of_a_64bit_one)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	enable_workload(c);

	const pid_t p64 = run_workload(WORKLOAD64, "47001");
	CHECK(p64 > 0);
	const vmt::Events all64 = c.drain();
	const pid_t p32 = run_workload(WORKLOAD32, "47001");
	skip_without_aarch32(p32);
	const vmt::Events all32 = c.drain();

	const vmt::Events e64 = syscall_events(all64, p64), e32 = syscall_events(all32, p32);
	CHECK_MSG(e32.size() == e64.size(), "64-bit: " + vmt::summary(e64) + "; 32-bit: " + vmt::summary(e32));
	for (size_t i = 0; i < e64.size(); i++) {
		CHECK_EQ(e32[i].type(), e64[i].type());
		const morvo::DecodedEvent d64 = e64[i].decode(), d32 = e32[i].decode();
		CHECK_EQ(d32.params.size(), d64.params.size());
		for (size_t j = 0; j < d64.params.size(); j++) {
			const std::string name(d64.params[j].name());
			/* The open flags: a 32-bit C library asks for O_LARGEFILE
			 * itself. */
			if ((e64[i].type() == EV_OPENAT_X || e64[i].type() == EV_OPENAT_E) && name == "flags")
				continue;
			CHECK_MSG(std::equal(d32.params[j].raw.begin(), d32.params[j].raw.end(), d64.params[j].raw.begin(),
					     d64.params[j].raw.end()),
				  "event " + std::to_string(e64[i].type()) + " parameter " + name + " differs");
		}
	}

	/* What the 32-bit program did, value by value. */
	const vmt::Events ev32 = after_exec(all32, p32);
	CHECK_EQ(only(ev32, EV_OPENAT_X, p32).i("fd"), 3);
	CHECK_EQ(only(ev32, EV_OPENAT_X, p32).text("name"), "/tmp/compat-file");
	CHECK_EQ(only(ev32, EV_OPENAT_E, p32).i("dirfd"), -100);
	const vmt::Event &w = only(ev32, EV_WRITE_X, p32);
	CHECK_EQ(w.i("res"), 13);
	CHECK_EQ(text_of(w.param("data")), "hello, compat");
	const vmt::Event &pr = only(ev32, EV_PREAD_X, p32);
	CHECK_EQ(text_of(pr.param("data")), "compa");
	CHECK_EQ(pr.u("pos"), 7u);
	const vmt::Event &wv = only(ev32, EV_WRITEV_X, p32);
	CHECK_EQ(text_of(wv.param("data")), "vectors");
	CHECK_EQ(wv.u("size"), 7u);
	const vmt::Event &rv = only(ev32, EV_PREADV_X, p32);
	CHECK_EQ(rv.i("res"), 7);
	CHECK_EQ(text_of(rv.param("data")), "vectors");
	CHECK_EQ(rv.u("pos"), 13u);
	const vmt::Events closes = vmt::select(ev32, [&](const vmt::Event &e) { return e.type() == EV_CLOSE_X; });
	CHECK_MSG(closes.size() == 2 && closes[0].i("res") == 0 && closes[0].i("fd") == 3, vmt::summary(closes));
	CHECK_EQ(only(ev32, EV_SOCKET_X, p32).i("fd"), 3);
	CHECK_EQ(only(ev32, EV_BIND_X, p32).i("res"), 0);
	CHECK_EQ(text_of(only(ev32, EV_SENDTO_X, p32).param("data")), "ping");
	const vmt::Event &rf = only(ev32, EV_RECVFROM_X, p32);
	CHECK_EQ(text_of(rf.param("data")), "ping");
	CHECK_EQ(rf.i("res"), 4);
	const vmt::Event &sr = only(ev32, EV_SETRESUID_X, p32);
	CHECK_EQ(sr.i("res"), 0);
	CHECK_EQ(sr.u("ruid"), 0xffffffffu);
	const vmt::Event &gr = only(ev32, EV_GETRESUID_X, p32);
	CHECK_EQ(gr.u("euid"), (uint64_t)geteuid());

	/* The fork: the parent's exit with the child's pid, the child's event. */
	int64_t child = 0;
	for (const vmt::Event &e : ev32)
		if (e.type() == EV_CLONE_X && e.tid() == p32 && e.i("res") > 0)
			child = e.i("res");
	CHECK_MSG(child > 0, vmt::summary(ev32));
	CHECK_EQ(only(ev32, EV_CLONE_X, child).i("res"), 0);
	CHECK_EQ(only(ev32, EV_CLONE_X, child).text("exe"), WORKLOAD32);

	/* The exec of the 32-bit image, and its failed exec with 32-bit argv. */
	const vmt::Events execs =
		vmt::select(all32, [&](const vmt::Event &e) { return e.type() == EV_EXECVE_X && e.tid() == p32; });
	CHECK_MSG(execs.size() == 2u, vmt::summary(execs));
	CHECK_EQ(execs[0].i("res"), 0);
	CHECK_EQ(execs[0].text("exe"), WORKLOAD32);
	CHECK_EQ(execs[1].i("res"), -ENOENT);
	CHECK_EQ(execs[1].text("exe"), "/nonexistent");
	CHECK_EQ(text_of(execs[1].param("args")), std::string("one\0two\0", 8));
}

VM_TEST(capture_32bit_off_leaves_out_their_system_calls)
{
	CHECK_EQ(vmt::load_module("capture_32bit=0"), 0);
	CHECK_EQ(vmt::read_line("/sys/module/morvo/parameters/capture_32bit"), "N");
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	enable_workload(c);
	const pid_t p32 = run_workload(WORKLOAD32, "47002");
	skip_without_aarch32(p32);
	const vmt::Events all = c.drain();
	CHECK_MSG(syscall_events(all, p32).empty(), vmt::summary(syscall_events(all, p32)));
	/* Its exec and its child's fork event are still there. */
	CHECK(!vmt::select(all, [&](const vmt::Event &e) { return e.type() == EV_EXECVE_X && e.tid() == p32; })
		       .empty());

	/* Switched on at run time. */
	{
		std::ofstream p("/sys/module/morvo/parameters/capture_32bit");
		p << "1";
	}
	const pid_t again = run_workload(WORKLOAD32, "47002");
	CHECK_EQ(only(c.drain(), EV_WRITE_X, again).i("res"), 13);
}

VM_TEST_MAIN()
