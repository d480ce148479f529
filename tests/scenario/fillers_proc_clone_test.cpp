// Clone-family events: the parent's side from the syscall exit probe
// (clone, clone3, and fork/vfork as the filler serves them), the child's
// from the fork tracepoint, the clone flag conversion and the pid-namespace
// facts they carry.
#include "proc_fixture.h"

#include "ppm_fillers/process_helpers.h"

namespace {

struct CloneTest : ProcTest {
	void SetUp() override
	{
		ProcTest::SetUp();
		run_program(proc, "/bin/sh", 20, {"sh", "-c", "x"});
	}
};

TEST_F(CloneTest, FlagConversion)
{
	struct Case {
		u64 kernel;
		u32 wire;
	} cases[] = {
		/* What a thread library passes: every bit has its wire twin. */
		{0x003d0f00, W_CLONE_VM | W_CLONE_FS | W_CLONE_FILES | W_CLONE_SIGHAND | W_CLONE_THREAD |
				     W_CLONE_SYSVSEM | W_CLONE_SETTLS | W_CLONE_PARENT_SETTID | W_CLONE_CHILD_CLEARTID},
		/* exit signal, CLONE_PIDFD, CLONE_DETACHED and bits above 31 dropped */
		{0x11, 0},
		{0x1000, 0},
		{0x400000, 0},
		{0x100000000ull | 0x100, W_CLONE_VM},
		/* the namespace flags, CLONE_IO, CLONE_VFORK, CLONE_PARENT, ptrace */
		{0x80000000, 0x4},
		{0x7e020000, 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100000 | 0x10000000},
		{0x00004000 | 0x8000 | 0x2000 | 0x800000 | 0x1000000, 0x8000000 | 0x100 | 0x400 | 0x4000 | 0x1000000},
	};
	for (const Case &k : cases)
		EXPECT_EQ(clone_flags_to_wire(k.kernel), k.wire) << std::hex << k.kernel;
	/* Only the clone fillers set the namespace bit. */
	EXPECT_EQ(clone_flags_to_wire(~0ull) & W_CHILD_IN_PIDNS, 0u);
}

TEST_F(CloneTest, ParentSideDescribesTheCaller)
{
	proc->signal->rlimit_nofile_cur = 2048;
	proc->cgroups = sim::make_cgroup_set("/svc");
	auto ns = sim::create_user_ns(nullptr, {{0, 100000, 65536}}, {{0, 100000, 65536}});
	sim::install_cred(proc, {.euid = 101000, .egid = 100042, .user_ns = ns});

	const Event e = call(NR_CLONE, {0x003d0f00, 0, 0, 0, 0}, 4711);
	ASSERT_EQ(e.type, PPME_CLONE_4_X);
	ASSERT_EQ(e.nparams, 21u);
	EXPECT_EQ(e.s(H_RES), 4711);
	EXPECT_EQ(str(e, H_EXE), "sh");
	EXPECT_EQ(text(e, H_ARGS), std::string("-c\0x\0", 5));
	EXPECT_EQ(e.s(H_TID), 100);
	EXPECT_EQ(e.s(H_PTID), 1);
	EXPECT_EQ(e.params[H_CWD].size(), 0u);
	EXPECT_EQ(e.s(H_FDLIMIT), 2048);
	EXPECT_EQ(str(e, H_COMM), "proc");
	EXPECT_EQ(text(e, H_CGROUPS).substr(0, 12), std::string("cpuset=/svc\0", 12));
	EXPECT_EQ(e.u(C_FLAGS), W_CLONE_VM | W_CLONE_FS | W_CLONE_FILES | W_CLONE_SIGHAND | W_CLONE_THREAD |
					W_CLONE_SYSVSEM | W_CLONE_SETTLS | W_CLONE_PARENT_SETTID |
					W_CLONE_CHILD_CLEARTID);
	EXPECT_EQ(e.u(C_UID), 1000u) << "seen from the credentials' namespace";
	EXPECT_EQ(e.u(C_GID), 42u);
	EXPECT_EQ(e.s(C_VTID), 100);
	EXPECT_EQ(e.s(C_VPID), 100);
	EXPECT_EQ(e.u(C_INIT_START), 0u) << "the parent's side";

	/* A failed clone: no command line, the rest from the caller. */
	const Event f = call(NR_CLONE, {0x11, 0, 0, 0, 0}, -11);
	EXPECT_EQ(f.s(H_RES), -11);
	EXPECT_EQ(text(f, H_EXE), std::string("\0", 1));
	EXPECT_EQ(f.params[H_ARGS].size(), 0u);
	EXPECT_EQ(f.s(H_TID), 100);
	EXPECT_EQ(f.u(C_FLAGS), 0u);
}

TEST_F(CloneTest, Clone3FlagsComeFromTheCallersBlock)
{
	u64 block[11] = {0x00010900}; /* CLONE_THREAD | CLONE_SIGHAND | CLONE_VM */
	sim::put_user_bytes(proc, USER_DATA, std::string_view((const char *)block, sizeof(block)));
	const Event e = call(NR_CLONE3, {USER_DATA, 88}, 300);
	ASSERT_EQ(e.type, PPME_CLONE3_X);
	EXPECT_EQ(e.u(C_FLAGS), W_CLONE_THREAD | W_CLONE_SIGHAND | W_CLONE_VM);

	/* Only the flags word of the size the caller passed is read: a valid
	 * 64- or 80-byte block right before an unmapped page has its flags;
	 * a size that does not cover them, or a block that cannot be read,
	 * gives no flags. */
	const struct {
		u64 size, at;
		u32 flags;
	} cases[] = {
		{64, USER_DATA + 0x1000 - 64, W_CLONE_THREAD | W_CLONE_SIGHAND | W_CLONE_VM},
		{80, USER_DATA + 0x1000 - 80, W_CLONE_THREAD | W_CLONE_SIGHAND | W_CLONE_VM},
		{88, USER_DATA + 0x1000 - 80, W_CLONE_THREAD | W_CLONE_SIGHAND | W_CLONE_VM},
		{4, USER_DATA, 0},
		{88, USER_DATA + 0x1000 - 4, 0},
		{88, 0, 0},
	};
	for (const auto &k : cases) {
		if (k.at)
			sim::put_user_bytes(proc, k.at,
					    std::string_view((const char *)block, std::min<u64>(80, USER_DATA + 0x1000 - k.at)));
		const Event u = call(NR_CLONE3, {k.at, k.size}, 301);
		EXPECT_EQ(u.u(C_FLAGS), k.flags) << k.size << " at " << std::hex << k.at;
	}
}

TEST_F(CloneTest, PidNamespaceBitAndInitStartTime)
{
	sim::PidNs *ns = sim::create_pid_ns();
	sim::Task *init = sim::create_task({.comm = "nsinit", .ns = ns});
	init->start_time = 123456789;
	sim::Task *inner = sim::create_task({.comm = "inner", .parent = init});
	run_program(inner, "/bin/inner", 30, {"inner"});
	u64 block[11] = {0x100};
	sim::put_user_bytes(inner, USER_DATA, std::string_view((const char *)block, sizeof(block)));

	sim::CurrentScope cur(inner);
	struct Case {
		u32 event;
		long nr;
		sim::SyscallArgs a;
	} cases[] = {
		{PPME_CLONE_4_X, NR_CLONE, {0x100}},
		{PPME_CLONE3_X, NR_CLONE3, {USER_DATA, 88}},
		{PPME_FORK_3_X, 0, {}},
		{PPME_VFORK_3_X, 0, {}},
	};
	for (const Case &k : cases) {
		/* The parent's side: the bit, its ids inside, no start time. */
		const Event p = record_exit(k.event, k.a, 999, false, k.nr);
		EXPECT_EQ(p.u(C_FLAGS) & W_CHILD_IN_PIDNS, W_CHILD_IN_PIDNS) << k.event;
		EXPECT_EQ(p.s(C_VTID), 2) << k.event;
		EXPECT_EQ(p.s(H_TID), inner->pid) << k.event;
		EXPECT_EQ(p.u(C_INIT_START), 0u) << k.event;
		/* Handed a result of 0: the caller, and its namespace's init. */
		const Event z = record_exit(k.event, k.a, 0, false, k.nr);
		EXPECT_EQ(z.s(H_RES), 0) << k.event;
		EXPECT_EQ(z.u(C_INIT_START), 123456789u) << k.event;
	}

	/* In the initial namespace, children bound for a new one. */
	sim::CurrentScope back(proc);
	EXPECT_EQ(record_exit(PPME_FORK_3_X, {}, 5, false).u(C_FLAGS), 0u);
	sim::unshare_namespaces(proc, 0x20000000 /* CLONE_NEWPID */);
	EXPECT_EQ(record_exit(PPME_FORK_3_X, {}, 5, false).u(C_FLAGS), W_CHILD_IN_PIDNS);
}

TEST_F(CloneTest, NoMemoryDescriptorDropsTheCallersEvent)
{
	proc->mm->arg_end = 0;
	EXPECT_EQ(record_exit_raw(PPME_CLONE_4_X, {0}, 0), 0);
	EXPECT_TRUE(sim::log_contains("morvo: f_proc_startupdate drop, mm->arg_end=NULL\n"));
	sim::Task *bare = sim::create_task({.pid = 300, .has_mm = false});
	sim::CurrentScope cur(bare);
	EXPECT_EQ(record_exit_raw(PPME_CLONE_4_X, {0}, 301), 0);
	EXPECT_TRUE(sim::log_contains("morvo: f_proc_startupdate drop, mm=NULL\n"));
	EXPECT_EQ(info(c).n_drops_buffer, 2u);
	/* A failed clone needs no command line. */
	EXPECT_EQ(record_exit(PPME_CLONE_4_X, {0}, -12).s(H_RES), -12);
}

/* ---- The child's event from the fork tracepoint ------------------------------ */

struct ForkTest : CloneTest {
	/* The child's one event, recorded in the parent's context. */
	Event fork_event(sim::Task *parent, sim::Task *child)
	{
		sim::fire_process_fork(parent, child);
		auto ev = drain(c);
		EXPECT_EQ(ev.size(), 1u);
		return ev.size() == 1 ? ev[0] : Event{};
	}
};

// A child cloned into another cgroup (clone3 CLONE_INTO_CGROUP) is there by
// the fork tracepoint: its event reports its own cgroups, not the parent's.
TEST_F(ForkTest, ChildClonedIntoAnotherCgroup)
{
	proc->cgroups = sim::make_cgroup_set("/parent");
	sim::Task *child = sim::create_task({.pid = 556, .comm = "child", .parent = proc});
	child->mm->arg_start = proc->mm->arg_start;
	child->mm->arg_end = proc->mm->arg_end;
	child->cgroups = sim::make_cgroup_set("/into");
	const Event e = fork_event(proc, child);
	ASSERT_EQ(e.type, PPME_CLONE_4_X);
	EXPECT_EQ(text(e, H_CGROUPS).substr(0, 13), std::string("cpuset=/into\0", 13));
}

TEST_F(ForkTest, PlainForkChild)
{
	proc->signal->rlimit_nofile_cur = 777;
	proc->cgroups = sim::make_cgroup_set("/parent");
	auto ns = sim::create_user_ns(nullptr, {{0, 100000, 65536}}, {{0, 100000, 65536}});
	sim::install_cred(proc, {.euid = 101000, .egid = 101001, .user_ns = ns});
	sim::init_process()->start_time = 99;
	sim::Task *child = sim::create_task({.pid = 555, .comm = "child", .parent = proc});
	child->maj_flt = 1;
	child->min_flt = 2;
	child->mm->total_vm = 50;
	/* The child's area bounds; the bytes are read from the parent's space,
	 * which the child's is a copy of. */
	child->mm->arg_start = proc->mm->arg_start;
	child->mm->arg_end = proc->mm->arg_end;
	child->signal->rlimit_nofile_cur = 1;
	child->cgroups = proc->cgroups; /* a fork shares the parent's css_set */

	const Event e = fork_event(proc, child);
	ASSERT_EQ(e.type, PPME_CLONE_4_X);
	EXPECT_EQ(e.tid, 555) << "the child's tid in the header";
	EXPECT_EQ(e.s(H_RES), 0);
	EXPECT_EQ(str(e, H_EXE), "sh");
	EXPECT_EQ(e.s(H_TID), 555);
	EXPECT_EQ(e.s(H_PID), 555);
	EXPECT_EQ(e.s(H_PTID), 100);
	EXPECT_EQ(e.s(H_FDLIMIT), 777) << "the parent's limit";
	EXPECT_EQ(e.u(H_PGFT_MAJ), 1u);
	EXPECT_EQ(e.u(H_PGFT_MIN), 2u);
	EXPECT_EQ(e.u(H_VM_SIZE), 200u);
	EXPECT_EQ(str(e, H_COMM), "child");
	EXPECT_EQ(text(e, H_CGROUPS).substr(0, 15), std::string("cpuset=/parent\0", 15));
	EXPECT_EQ(e.u(C_FLAGS), 0u);
	EXPECT_EQ(e.u(C_UID), 101000u) << "raw kernel id";
	EXPECT_EQ(e.u(C_GID), 101001u);
	EXPECT_EQ(e.s(C_VTID), 555);
	EXPECT_EQ(e.s(C_VPID), 555);
	EXPECT_EQ(e.u(C_INIT_START), sim::init_process()->start_time);
}

TEST_F(ForkTest, ThreadAndNamespaceFlags)
{
	sim::Task *thr = sim::create_thread(proc, 600);
	EXPECT_EQ(fork_event(proc, thr).u(C_FLAGS), W_CLONE_THREAD | W_CLONE_VM | W_CLONE_SIGHAND)
		<< "a thread with a table of its own";
	thr->files = proc->files;
	const Event t = fork_event(proc, thr);
	EXPECT_EQ(t.u(C_FLAGS), W_CLONE_THREAD | W_CLONE_VM | W_CLONE_SIGHAND | W_CLONE_FILES);
	EXPECT_EQ(t.s(H_TID), 600);
	EXPECT_EQ(t.s(H_PID), 100);

	/* A first child in a new pid namespace is its init. */
	sim::PidNs *ns = sim::create_pid_ns();
	sim::Task *init = sim::create_task({.pid = 700, .parent = proc, .ns = ns});
	init->start_time = 42;
	init->mm->arg_start = proc->mm->arg_start;
	init->mm->arg_end = proc->mm->arg_end;
	const Event n = fork_event(proc, init);
	EXPECT_EQ(n.u(C_FLAGS), W_CHILD_IN_PIDNS);
	EXPECT_EQ(n.s(H_TID), 700);
	EXPECT_EQ(n.s(C_VTID), 1);
	EXPECT_EQ(n.s(C_VPID), 1);
	EXPECT_EQ(n.u(C_INIT_START), 42u);
}

TEST_F(ForkTest, ChildWithoutMemoryDescriptorIsDropped)
{
	sim::Task *child = sim::create_task({.pid = 800, .parent = proc, .has_mm = false});
	sim::fire_process_fork(proc, child);
	EXPECT_TRUE(drain(c).empty());
	EXPECT_TRUE(sim::log_contains("morvo: 'f_sched_prog_fork' drop, mm=NULL\n"));
	sim::Task *other = sim::create_task({.pid = 801, .parent = proc});
	sim::fire_process_fork(proc, other); /* arg_end 0 */
	EXPECT_TRUE(drain(c).empty());
	EXPECT_TRUE(sim::log_contains("morvo: 'f_sched_prog_fork' drop, mm->arg_end=NULL\n"));
	EXPECT_EQ(info(c).n_drops_buffer, 2u);
}

} // namespace
