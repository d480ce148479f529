// Exec events: the successful exec from the exec tracepoint, failed execs
// from the syscall exit probe, and the snapshot parts they carry (argument
// and environment areas and arrays, the executable's facts, the terminal,
// credentials, cgroups), with the unreadable and absent cases.
#include "proc_fixture.h"

#include "ppm_fillers/process_helpers.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace {

// Successful execs are fired with exec_tracepoint, which hands back the recorded events; failed
// ones go through call with a negative result. The two differ in where the strings come from: a
// successful exec reads the task's argument and environment areas, a failed one the pointer arrays
// passed to the syscall.
struct ExecTest : ProcTest {};

TEST_F(ExecTest, SuccessfulExecCarriesTheNewImage)
{
	// Neighbouring facts get different values throughout, such as uid 5 and euid 6, so that a
	// mixed-up field shows.
	auto exe = run_program(proc, "/usr/bin/ls", 4242, {"ls", "-l", "/tmp"}, {"HOME=/root", "A=1"});
	exe->f_inode->ctime_ns = 1700000000123456789;
	exe->f_inode->mtime_ns = 1600000000000000001;
	proc->signal->tty = sim::make_pty(2);
	proc->signal->rlimit_nofile_cur = 4096;
	proc->maj_flt = 3;
	proc->min_flt = 70;
	// Counted in pages, while the event carries KiB: 100 pages of 4 KiB become 400, and the 10
	// resident ones 40.
	proc->mm->total_vm = 100;
	proc->mm->anon_pages = 10;
	sim::install_cred(proc, {.uid = 5, .euid = 6, .gid = 7, .egid = 8, .cap_inheritable = 0x1,
				 .cap_permitted = (1ull << 45) | 0x3, .cap_effective = 0x2});
	proc->cgroups = sim::make_cgroup_set("/user.slice");
	// Taken before the event, to show afterwards that looking at the executable leaves its
	// reference count as it was.
	const long refs = exe->f_count.load();

	// The name given to exec differs from the executable's path on purpose: E_FILENAME must carry
	// the first and E_EXEPATH the second.
	const auto ev = exec_tracepoint(proc, "/bin/ls");
	ASSERT_EQ(ev.size(), 1u);
	const Event &e = ev[0];
	ASSERT_EQ(e.type, PPME_EXECVE_8_X);
	ASSERT_EQ(e.nparams, 31u);
	EXPECT_EQ(e.s(H_RES), 0);
	// The first string of the area goes out on its own; the rest follow in H_ARGS, each with its
	// NUL, so "-l" and "/tmp" take 3 + 5 = 8 bytes.
	EXPECT_EQ(str(e, H_EXE), "ls");
	EXPECT_EQ(text(e, H_ARGS), std::string("-l\0/tmp\0", 8));
	EXPECT_EQ(e.s(H_TID), 100);
	EXPECT_EQ(e.s(H_PID), 100);
	EXPECT_EQ(e.s(H_PTID), 1);
	EXPECT_EQ(e.params[H_CWD].size(), 0u);
	EXPECT_EQ(e.u(H_FDLIMIT), 4096u);
	EXPECT_EQ(e.u(H_PGFT_MAJ), 3u);
	EXPECT_EQ(e.u(H_PGFT_MIN), 70u);
	EXPECT_EQ(e.u(H_VM_SIZE), 400u);
	EXPECT_EQ(e.u(H_VM_RSS), 40u);
	EXPECT_EQ(str(e, H_COMM), "proc");
	const std::string cg = text(e, H_CGROUPS);
	EXPECT_EQ(cg.substr(0, 24), std::string("cpuset=/user.slice\0cpu=/", 24));
	// Each entry ends in one NUL, so counting NULs counts entries.
	EXPECT_EQ(std::count(cg.begin(), cg.end(), '\0'), 14) << "all fourteen controllers";
	EXPECT_EQ(text(e, E_ENV), std::string("HOME=/root\0A=1\0", 15));
	EXPECT_EQ(e.u(E_TTY), 34818u) << "pseudo-terminal 2: major 136, minor 2";
	EXPECT_EQ(e.params[E_LOGINUID].size(), 4u);
	EXPECT_EQ(e.u(E_LOGINUID), 4294967295u) << "never set";
	EXPECT_EQ(e.u(E_FLAGS), 0u);
	EXPECT_EQ(e.u(E_CAP_INH), 0x1u);
	EXPECT_EQ(e.u(E_CAP_PERM), 0x3u) << "capabilities above 40 are masked";
	EXPECT_EQ(e.u(E_CAP_EFF), 0x2u);
	EXPECT_EQ(e.u(E_INO), 4242u);
	EXPECT_EQ(e.u(E_CTIME), 1700000000123456789u);
	EXPECT_EQ(e.u(E_MTIME), 1600000000000000001u);
	EXPECT_EQ(e.u(E_UID), 6u) << "the effective uid";
	EXPECT_EQ(str(e, E_EXEPATH), "/usr/bin/ls");
	EXPECT_EQ(e.u(E_GID), 8u) << "the effective gid";
	EXPECT_EQ(str(e, E_FILENAME), "/bin/ls");
	EXPECT_EQ(exe->f_count.load(), refs) << "the executable's reference is dropped";
}

TEST_F(ExecTest, ExecResultAtSyscallExit)
{
	// The image's own argument differs from the strings in the arrays below, so the event shows
	// which of the two was read.
	run_program(proc, "/bin/true", 10, {"true"});
	const u64 argv = USER_DATA;
	sim::put_string_array(proc, argv, {"a", "bb"});
	const u64 envp = USER_DATA + 0x1000;
	sim::put_string_array(proc, envp, {"X=1"});
	// Seven bytes, so the NUL after the six characters is copied too.
	sim::put_user_bytes(proc, USER_DATA + 0x2000, std::string_view("/bin/x", 7));

	/* Success: the probe leaves it to the exec tracepoint, and the filler
	 * skips it should it be handed one. */
	sim::syscall(NR_EXECVE, {USER_DATA + 0x2000, argv, envp}, 0);
	EXPECT_TRUE(drain(c).empty());
	EXPECT_EQ(record_exit_raw(PPME_EXECVE_8_X, {USER_DATA + 0x2000, argv, envp}, 0), 0);
	// Skipping a successful exec is no loss, so it must not count as a drop.
	EXPECT_EQ(info(c).n_drops_buffer, 0u);
	EXPECT_TRUE(drain(c).empty());

	/* Failure: the caller's arrays, not the unchanged image. */
	const Event e = call(NR_EXECVE, {USER_DATA + 0x2000, argv, envp}, -2);
	ASSERT_EQ(e.type, PPME_EXECVE_8_X);
	EXPECT_EQ(e.s(H_RES), -2);
	EXPECT_EQ(str(e, H_EXE), "a");
	EXPECT_EQ(text(e, H_ARGS), std::string("bb\0", 3));
	EXPECT_EQ(text(e, E_ENV), std::string("X=1\0", 4));
	EXPECT_EQ(str(e, E_FILENAME), "/bin/x");
	EXPECT_EQ(e.u(E_INO), 10u) << "the executable is still the caller's";

	/* execveat: argv and envp are arguments 2 and 3, no file name. */
	const Event at = call(NR_EXECVEAT, {(u64)-100, USER_DATA + 0x2000, envp, argv, 0}, -13);
	ASSERT_EQ(at.type, PPME_EXECVEAT_X);
	ASSERT_EQ(at.nparams, 30u);
	// The call passes the two arrays in swapped places, so "X=1" coming out as the executable name
	// proves that argument 2 is read as argv. That array holds a single string, which leaves the
	// arguments empty.
	EXPECT_EQ(str(at, H_EXE), "X=1");
	EXPECT_EQ(text(at, H_ARGS), "");
	EXPECT_EQ(text(at, E_ENV), std::string("a\0bb\0", 5));
}

TEST_F(ExecTest, FailedExecArraysThatCannotBeReadWhole)
{
	const u64 a = USER_DATA;
	struct Case {
		const char *what;
		// Run just before its case is recorded, since the cases share the user memory at a and
		// each lays it out anew.
		std::function<u64()> setup; /* returns argv */
		std::string exe, args;
	} cases[] = {
		{"no array", [] { return 0ull; }, "", ""},
		{"array on an unmapped page", [] { return 0x7000000ull; }, "", ""},
		{"unreadable string skipped",
		 [&] {
			 sim::put_string_array(proc, a, {"one", "two", "three"});
			 u64 bad = 0x7000000;
			 // Overwrites the second of the 8-byte pointers. Only that string is lost: "one" and
			 // "three" are still gathered.
			 sim::write_user(proc, a + 8, &bad, 8);
			 return a;
		 },
		 "one", std::string("three\0", 6)},
		{"array running into an unmapped page",
		 [&] {
			 const u64 end = 0x80000;
			 sim::put_string_array(proc, a, {"s"});
			 // The array at a takes two 8-byte slots, the pointer and the closing null, so the
			 // string itself starts at a + 16.
			 const u64 p = a + 16; /* the string "s" */
			 // The only pointer sits in the last eight bytes before the unmapped page. Reading the
			 // next slot fails, which ends the list but keeps what was gathered.
			 sim::put_user_bytes(proc, end - 8, std::string_view((const char *)&p, 8));
			 return end - 8;
		 },
		 "s", ""},
	};
	for (const Case &k : cases) {
		const u64 argv = k.setup();
		// The file name and envp are null in every case, so both come out empty, whatever argv
		// holds.
		const Event e = call(NR_EXECVE, {0, argv, 0}, -14);
		EXPECT_EQ(str(e, H_EXE), k.exe) << k.what;
		EXPECT_EQ(text(e, H_ARGS), k.args) << k.what;
		EXPECT_EQ(text(e, E_ENV), "") << k.what;
		EXPECT_EQ(e.params[E_FILENAME].size(), 0u) << k.what;
	}

	/* A 32-bit task's arrays hold 32-bit pointers. */
	const u32 ptrs[] = {(u32)(a + 0x100), (u32)(a + 0x103), 0};
	// Three 4-byte slots: "ab" with its NUL fills offsets 0x100 to 0x102, so "c" starts at 0x103.
	// Read as 64-bit pointers, the first two slots would merge into one wrong address.
	sim::put_user_bytes(proc, a, std::string_view((const char *)ptrs, sizeof(ptrs)));
	sim::put_user_bytes(proc, a + 0x100, std::string_view("ab\0c\0", 6));
	// The last argument marks the caller as a 32-bit task, which sets the width of the pointers.
	const Event e = record_exit(PPME_EXECVE_8_X, {0, a, 0}, -2, true);
	EXPECT_EQ(str(e, H_EXE), "ab");
	EXPECT_EQ(text(e, H_ARGS), std::string("c\0", 2));
}

TEST_F(ExecTest, GatheredStringsAreCutAtTheScratchPageWithAFinalNul)
{
	const u64 a = USER_DATA;
	// Filled with a non-zero byte, so a NUL found at the end must have been written by the call.
	std::vector<u8> buf(SCRATCH_BYTES, 0xee);
	// With their NULs the strings take 2001 + 2094 = 4095 bytes when extra is 0. One more fills
	// the 4096 bytes exactly, with the string's own NUL last; 2000 more overflow, and the last
	// byte has to be turned into a NUL.
	for (u32 extra : {0u, 1u, 2000u}) {
		/* Two strings of 4095 bytes in all, then `extra` more. */
		const std::string first(2000, 'x'), second(2093 + extra, 'y');
		sim::put_string_array(proc, a, {first, second});
		// The helper is called directly and not from a probe, so the test enters this scope
		// itself.
		sim::PreemptScope p;
		const s32 n = accumulate_argv_or_env(UserAddr::native(a), buf.data());
		if (extra == 0) {
			EXPECT_EQ(n, 4095);
			EXPECT_EQ(buf[4094], 0);
		} else {
			EXPECT_EQ(n, 4096) << extra;
			EXPECT_EQ(buf[4095], 0) << extra;
			EXPECT_EQ(buf[4094], 'y') << extra;
		}
	}
}

TEST_F(ExecTest, ArgumentAndEnvironmentAreas)
{
	run_program(proc, "/bin/p", 1, {"p"});
	struct Case {
		const char *what;
		// Works on the same task in each case, so a setup has to replace whatever bounds the one
		// before it left.
		std::function<void()> setup;
		std::string exe, args; /* args: the first 8 bytes and the length */
		size_t args_len;
	} cases[] = {
		{"only argv[0]", [&] { sim::set_arg_area(proc, ARG_AREA, {"prog"}); }, "prog", "", 0},
		{"5000 bytes cut to 4096, last byte NUL",
		 [&] {
			 // 5000 bytes with no NUL at the end. Of the 4096 that are kept, "a" and its NUL take
			 // two, which leaves 4094 for the arguments, the forced final NUL included.
			 sim::put_user_bytes(proc, ARG_AREA, std::string("a\0", 2) + std::string(4998, 'z'));
			 proc->mm->arg_start = ARG_AREA;
			 proc->mm->arg_end = ARG_AREA + 5000;
		 },
		 "a", "zzzzzzzz", 4094},
		{"area crossing into an unmapped page",
		 [&] {
			 /* 3003 bytes from half-way through a page. */
			 sim::set_arg_area(proc, ARG_AREA + 0x800, {"x", std::string(3000, 'q')});
			 // The area starts 2048 bytes into its page, so 3003 bytes run 955 into the page
			 // removed here. The readable first part is not reported either: name and arguments
			 // both come out empty, and the event is still recorded.
			 sim::unmap_user(proc, ARG_AREA + 4096, 1);
		 },
		 "", "", 0},
		{"empty area", [&] { proc->mm->arg_end = proc->mm->arg_start = ARG_AREA; }, "", "", 0},
		/* Bounds caught mid-change by prctl(PR_SET_MM) describe no bytes,
		 * not 4096 bytes from the start. */
		{"end below start",
		 [&] {
			 sim::set_arg_area(proc, ARG_AREA, {"y", "z"});
			 proc->mm->arg_end = ARG_AREA - 1;
		 },
		 "", "", 0},
	};
	for (const Case &k : cases) {
		k.setup();
		const auto ev = exec_tracepoint(proc, "/bin/p");
		ASSERT_EQ(ev.size(), 1u) << k.what;
		EXPECT_EQ(str(ev[0], H_EXE), k.exe) << k.what;
		EXPECT_EQ(text(ev[0], H_ARGS).substr(0, 8), k.args) << k.what;
		EXPECT_EQ(ev[0].params[H_ARGS].size(), k.args_len) << k.what;
		// An empty parameter has no last byte to look at.
		if (k.args_len) {
			EXPECT_EQ(ev[0].params[H_ARGS].back(), 0) << k.what;
		}
	}

	/* The environment area follows the same rules. */
	sim::set_env_area(proc, ENV_AREA, {"K=" + std::string(5000, 'v')});
	auto ev = exec_tracepoint(proc, "/bin/p");
	ASSERT_EQ(ev.size(), 1u);
	// The variable takes 5003 bytes with its NUL and is cut like the arguments, but no first
	// string is split off, so all 4096 bytes stay in one parameter.
	EXPECT_EQ(ev[0].params[E_ENV].size(), 4096u);
	EXPECT_EQ(ev[0].params[E_ENV].back(), 0);
	// An environment that cannot be read costs only its own parameter; the event still arrives.
	sim::unmap_user(proc, ENV_AREA, 1);
	ev = exec_tracepoint(proc, "/bin/p");
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].params[E_ENV].size(), 0u);
}

// A drop line comes from probe context: printed deferred, and at most one a
// second however often a process provokes it.
TEST_F(ExecTest, DropLinesAreDeferredAndRateLimited)
{
	// Stops the clock from advancing by itself, so the three drops below fall in the same instant
	// and only set_time_ns moves time on.
	sim::set_time_step(0);
	sim::set_time_ns(50'000'000'000ull);
	// The line is counted below, so anything logged earlier must be gone.
	sim::clear_log();
	const char *line = "morvo: 'f_sched_prog_exec' drop, mm=NULL\n";
	sim::Task *bare = sim::create_task({.pid = 300, .has_mm = false});
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(exec_tracepoint(bare, "/bin/p").empty());
	EXPECT_EQ(info(c).n_drops_buffer, 3u) << "every drop is counted";
	EXPECT_EQ(sim::log_count(line), 1u);
	for (const sim::LogLine &l : sim::log_lines()) {
		if (l.text == line) {
			EXPECT_TRUE(l.deferred);
		}
	}
	// One and a half seconds after the first line, which is past the one-second limit.
	sim::set_time_ns(51'500'000'000ull);
	EXPECT_TRUE(exec_tracepoint(bare, "/bin/p").empty());
	EXPECT_EQ(sim::log_count(line), 2u) << "a second later";
}

TEST_F(ExecTest, NoMemoryDescriptorOrArgumentAreaDropsTheEvent)
{
	run_program(proc, "/bin/p", 1, {"p"});
	// An end of 0 means there is no argument area and drops the event. An empty area at a real
	// address, as in ArgumentAndEnvironmentAreas, is recorded with empty strings instead.
	proc->mm->arg_end = 0;
	EXPECT_TRUE(exec_tracepoint(proc, "/bin/p").empty());
	EXPECT_TRUE(sim::log_contains("morvo: 'f_sched_prog_exec' drop, mm->arg_end=NULL\n"));
	EXPECT_EQ(info(c).n_drops_buffer, 1u);

	sim::Task *bare = sim::create_task({.pid = 300, .has_mm = false});
	EXPECT_TRUE(exec_tracepoint(bare, "/bin/p").empty());
	EXPECT_TRUE(sim::log_contains("morvo: 'f_sched_prog_exec' drop, mm=NULL\n"));
	EXPECT_EQ(info(c).n_drops_buffer, 2u);

	/* A failed exec of a task without one is still recorded. */
	sim::CurrentScope cur(bare);
	// The strings of a failed exec come from the caller's arrays, so no argument area is needed.
	// Facts that would come from the memory descriptor are reported as 0 or empty.
	const Event e = call(NR_EXECVE, {0, 0, 0}, -2);
	EXPECT_EQ(e.u(H_VM_SIZE), 0u);
	EXPECT_EQ(e.u(E_INO), 0u);
	EXPECT_EQ(e.params[E_EXEPATH].size(), 0u);
}

TEST_F(ExecTest, ExecutableFlags)
{
	struct Case {
		const char *what;
		// Builds the file only when its case runs; an empty pointer stands for a task without an
		// executable.
		std::function<std::shared_ptr<sim::OpenFile>()> exe;
		u32 flags;
		// A 0 is checked as "no inode number" except for the two overlay layer flags, where the
		// number is not compared at all.
		u64 ino;
		bool has_path;
	} cases[] = {
		{"regular", [&] { return sim::open_file(vfs.create("/bin/a", MODE_EXE, 50), 0); }, 0, 50, true},
		{"writable",
		 [&] {
			 auto f = sim::open_file(vfs.create("/bin/b", MODE_EXE, 51), 0);
			 f->f_inode->writable = true;
			 return f;
		 },
		 W_EXE_WRITABLE, 51, true},
		{"upper layer", [&] { return sim::open_file(vfs.overlay_file("/ovl", "up", 77), 0); }, W_EXE_UPPER, 0, true},
		{"lower layer", [&] { return sim::open_file(vfs.overlay_file("/ovl", "low", std::nullopt), 0); }, W_EXE_LOWER, 0, true},
		{"upper dentry with inode number 0",
		 [&] { return sim::open_file(vfs.overlay_file("/ovl", "zero", 0), 0); }, W_EXE_LOWER, 0, true},
		{"overlay inode that cannot be examined: no layer",
		 [&] {
			 auto f = sim::open_file(vfs.overlay_file("/ovl", "opaque", 78), 0);
			 // The overlay file has an upper inode, yet when the inode cannot be examined neither
			 // layer flag may be guessed. The plain inode number set below is still reported.
			 f->f_inode->ovl_unreadable = true;
			 f->f_inode->i_ino = 79;
			 return f;
		 },
		 0, 79, true},
		{"memory file",
		 [&] {
			 auto inode = std::make_shared<sim::VfsInode>();
			 inode->i_ino = 9;
			 auto d = std::make_shared<sim::Dentry>();
			 // The kernel names files made by memfd_create this way. The dentry is built by hand
			 // and set directly on the root mount, with no directory above it.
			 d->name = "memfd:payload";
			 d->inode = inode;
			 return sim::open_file({vfs.root_mount(), d}, 0);
		 },
		 W_EXE_MEMFD, 9, true},
		{"no inode",
		 [&] {
			 auto f = sim::open_file(vfs.create("/bin/c"), 0);
			 // Only the inode is taken away. The path does not depend on it, so it is still
			 // reported, with inode number 0.
			 f->f_inode = nullptr;
			 return f;
		 },
		 0, 0, true},
		{"no executable", [] { return std::shared_ptr<sim::OpenFile>(); }, 0, 0, false},
		{"executable being freed",
		 [&] {
			 auto f = sim::open_file(vfs.create("/bin/d", MODE_EXE, 52), 0);
			 // A count of 0 means that the last reference is gone. Such a file must not be picked
			 // up again, so the event looks as if there were no executable, and the count has to
			 // stay 0.
			 f->f_count = 0;
			 return f;
		 },
		 0, 0, false},
	};
	// Without an argument area each of these events would be dropped before its flags could be
	// checked.
	sim::set_arg_area(proc, ARG_AREA, {"p"});
	for (const Case &k : cases) {
		auto f = k.exe();
		proc->mm->exe_file = f;
		const long refs = f ? f->f_count.load() : 0;
		const auto ev = exec_tracepoint(proc, "/x");
		ASSERT_EQ(ev.size(), 1u) << k.what;
		const Event &e = ev[0];
		EXPECT_EQ(e.u(E_FLAGS), k.flags) << k.what;
		if (k.ino) {
			EXPECT_EQ(e.u(E_INO), k.ino) << k.what;
		} else if (k.flags != W_EXE_UPPER && k.flags != W_EXE_LOWER) {
			EXPECT_EQ(e.u(E_INO), 0u) << k.what;
		}
		EXPECT_EQ(e.params[E_EXEPATH].size() > 0, k.has_path) << k.what;
		if (f) {
			EXPECT_EQ(f->f_count.load(), refs) << k.what;
		}
	}
}

TEST_F(ExecTest, ControllingTerminal)
{
	struct Case {
		const char *what;
		std::shared_ptr<sim::Tty> tty;
		bool siglock_held;
		// The low eight bits of the minor number come first, then the major from bit 8, then the
		// rest of the minor from bit 20. Minor 300 is 256 + 44, so 44 goes to the bottom and 256
		// is shifted up by 12.
		u32 wire;
	} cases[] = {
		{"none", nullptr, false, 0},
		{"pseudo-terminal 2", sim::make_pty(2), false, 34818},
		{"serial line 1 of major 4 from minor 64", sim::make_tty(4, 64, 1), false, (4u << 8) | 65},
		{"pseudo-terminal 300: minor above 255", sim::make_pty(300), false, 44u | (136u << 8) | (256u << 12)},
		{"no driver", [] { auto t = sim::make_pty(2); t->driver = nullptr; return t; }(), false, 0},
		/* Another task is changing the terminal or sending a signal, or
		 * current itself holds the lock (delivering a signal): the lock
		 * that keeps the terminal alive is not waited for. */
		{"siglock held", sim::make_pty(2), true, 0},
	};
	run_program(proc, "/bin/p", 1, {"p"});
	for (const Case &k : cases) {
		sim::set_controlling_tty(*proc->signal, k.tty);
		// Created unlocked and locked only for the case that asks for it. It is released at the
		// end of each round, so the next case starts with a free lock.
		std::unique_lock<sim::SpinLock> held(proc->signal->siglock, std::defer_lock);
		if (k.siglock_held)
			held.lock();
		// In the last case this same thread already holds the lock, so a probe that waited for it
		// would hang the test. The event has to arrive without the terminal.
		const auto ev = exec_tracepoint(proc, "/bin/p");
		ASSERT_EQ(ev.size(), 1u) << k.what;
		EXPECT_EQ(ev[0].u(E_TTY), k.wire) << k.what;
	}
}

/* A hang-up frees the terminal as soon as the signal struct lets go of it:
 * every exec reads the terminal that was there, or none, never a freed one
 * (which ASan reports). */
TEST_F(ExecTest, ControllingTerminalHungUpWhileRead)
{
	run_program(proc, "/bin/p", 1, {"p"});
	std::atomic<bool> stop{false};
	// Keeps swapping a fresh terminal in and out while the main thread records execs, so that
	// reads meet the moment of release.
	std::thread hangups([&] {
		while (!stop.load()) {
			sim::set_controlling_tty(*proc->signal, sim::make_pty(2));
			sim::set_controlling_tty(*proc->signal, nullptr);
		}
	});
	// Which of the two values turns up, and how often, depends on timing, so the test only checks
	// that nothing else was seen.
	std::set<u32> seen;
	for (int i = 0; i < 2000; i++) {
		const auto ev = exec_tracepoint(proc, "/bin/p");
		ASSERT_EQ(ev.size(), 1u);
		seen.insert(ev[0].u(E_TTY));
	}
	// Must come before the join, as the thread loops until it sees the flag.
	stop = true;
	hangups.join();
	for (const u32 tty : seen)
		EXPECT_TRUE(tty == 0 || tty == 34818) << tty;
}

TEST_F(ExecTest, IdsAreSeenFromTheCredentialsUserNamespace)
{
	run_program(proc, "/bin/p", 1, {"p"});
	// Each mapping reads: first id inside, first id outside, length. Kernel uid 101000 is
	// therefore 1000 inside, and gid 201000 is 1000 as well. The different offsets would reveal a
	// gid converted with the uid map.
	auto ns = sim::create_user_ns(nullptr, {{0, 100000, 65536}}, {{0, 200000, 65536}});
	sim::install_cred(proc, {.euid = 101000, .egid = 201000, .user_ns = ns});
	sim::set_loginuid(proc, 100500);
	auto ev = exec_tracepoint(proc, "/bin/p");
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].u(E_UID), 1000u);
	EXPECT_EQ(ev[0].u(E_GID), 1000u);
	EXPECT_EQ(ev[0].u(E_LOGINUID), 500u);

	// The map covers kernel ids 100000 to 165535. An id outside it is reported with the same value
	// as a login uid that was never set.
	sim::set_loginuid(proc, 5); /* not mapped in the namespace */
	ev = exec_tracepoint(proc, "/bin/p");
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].u(E_LOGINUID), 4294967295u);
}

TEST_F(ExecTest, CgroupList)
{
	run_program(proc, "/bin/p", 1, {"p"});
	// Sized to nearly fill the list: "cpuset=/" with a and its NUL takes 1999 bytes, "cpu=/" with
	// b takes 1996, which leaves 101 of 4096.
	const std::string a(1990, 'a'), b(1990, 'b');
	struct Case {
		const char *what;
		std::function<void()> setup;
		std::string list;
	} cases[] = {
		{"no cgroups", [&] { proc->cgroups = nullptr; }, ""},
		{"stops at the first controller without state",
		 [&] {
			 proc->cgroups = nullptr;
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPUSET, "/");
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPU, "/k");
			 // The controller after cpu, cpuacct, has no state here, so the list ends before it
			 // reaches this one.
			 sim::set_task_cgroup(proc, PLAT_CGROUP_IO, "/never");
		 },
		 std::string("cpuset=/\0cpu=/k\0", 16)},
		{"a state that lost its cgroup ends the list too",
		 [&] {
			 proc->cgroups = sim::make_cgroup_set("/");
			 // A state that is present but belongs to no cgroup. It ends the list just as a
			 // missing state does, although the later controllers are intact.
			 proc->cgroups->subsys[PLAT_CGROUP_CPU] = std::make_shared<sim::CgroupSubsysState>();
		 },
		 std::string("cpuset=/\0", 9)},
		{"a path the kernel cannot build is NA",
		 [&] {
			 proc->cgroups = nullptr;
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPUSET, "/");
			 // The failed path does not end the list: the entry is kept with NA in place of the
			 // path. Only cpuset has a state, so nothing follows it.
			 proc->cgroups->subsys[PLAT_CGROUP_CPUSET]->cgroup->path_error = -36;
		 },
		 std::string("cpuset=NA\0", 10)},
		{"stops at the first entry that does not fit, though a later one would",
		 [&] {
			 // All the other controllers keep "/", so a short entry such as the one for io would
			 // still fit into the space left. It must not appear, because the list never skips an
			 // entry.
			 proc->cgroups = sim::make_cgroup_set("/");
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPUSET, "/" + a);
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPU, "/" + b);
			 /* 4096 - 1999 - 1996 = 101 bytes left: cpuacct= and 100 do not fit */
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPUACCT, "/" + std::string(99, 'c'));
		 },
		 "cpuset=/" + a + '\0' + "cpu=/" + b + '\0'},
		{"an entry that fits exactly",
		 [&] {
			 proc->cgroups = nullptr;
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPUSET, "/" + a);
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPU, "/" + b);
			 // "cpuacct=/" is 9 bytes, and with 91 more and the NUL it takes exactly the 101 that
			 // are left.
			 sim::set_task_cgroup(proc, PLAT_CGROUP_CPUACCT, "/" + std::string(91, 'c'));
		 },
		 "cpuset=/" + a + '\0' + "cpu=/" + b + '\0' + "cpuacct=/" + std::string(91, 'c') + '\0'},
	};
	for (const Case &k : cases) {
		k.setup();
		const auto ev = exec_tracepoint(proc, "/bin/p");
		ASSERT_EQ(ev.size(), 1u) << k.what;
		// Compares the whole list, NULs included, so an extra or partly written entry at the end
		// would fail too.
		EXPECT_EQ(text(ev[0], H_CGROUPS), k.list) << k.what;
	}
}

} // namespace
