// The scheduler tracepoints end to end: context switch counters, process
// exit status words and the reaper, signal sender pids, kernel threads.
#include "engine_fixture.h"
#include "platform/sim/ns_model.h"

namespace {

// Bit mask with one bit per tracepoint. The fixture hands it out through tracepoints(), and the
// syscall tracepoints are left out of it.
constexpr u32 SCHED_TPS = (1u << TP_SCHED_PROCESS_EXIT) | (1u << TP_SCHED_SWITCH) | (1u << TP_SIGNAL_DELIVER);

struct SchedTest : ConsumerTest {
	u32 tracepoints() const override { return SCHED_TPS; }
};

TEST_F(SchedTest, ContextSwitch)
{
	sim::Task *next = sim::create_process(201, "next");
	proc->maj_flt = 3;
	proc->min_flt = 70;
	proc->mm->total_vm = 100;
	proc->mm->file_pages = 10;
	proc->mm->anon_pages = 20;
	// Only the three resident counters are summed, and a negative one counts as zero: 10 + 20 + 0
	// = 30 pages. At 4 kB a page that gives 120, total_vm gives 400 and the 2 swap entries give 8.
	// Subtracting the 5 would give 100 instead.
	proc->mm->shmem_pages = -5; /* per-CPU counter drift reads as 0 */
	proc->mm->swap_ents = 2;
	sim::fire_sched_switch(proc, next);
	Event e = only_event();
	EXPECT_EQ(e.type, PPME_SWITCH_2_E);
	EXPECT_EQ(e.s(0), 201);
	EXPECT_EQ(e.u(1), 3u);
	EXPECT_EQ(e.u(2), 70u);
	EXPECT_EQ(e.u(3), 400u);
	EXPECT_EQ(e.u(4), 120u);
	EXPECT_EQ(e.u(5), 8u);
	EXPECT_EQ(info(c).n_context_switches, 1u);

	sim::Task *kw = sim::create_kthread(50);
	kw->min_flt = 9;
	// The fault counts belong to the task being switched out, so the kernel thread goes first here
	// and its 9 minor faults must appear.
	sim::fire_sched_switch(kw, next);
	e = only_event();
	EXPECT_EQ(e.u(2), 9u);
	EXPECT_EQ(e.u(3) + e.u(4) + e.u(5), 0u) << "a kernel thread has no memory counters";
}

TEST_F(SchedTest, ProcessExitStatusWords)
{
	// An exit word holds the signal in its low seven bits, the core flag in bit 7 and the exit
	// status in the next byte. So 0x80 | 11 splits into signal 11 and core 1, and 3 << 8 into
	// status 3. With all seven low bits set, 0x7f is neither a normal exit nor a kill, so all
	// three parts are 0.
	struct Case {
		s32 code;
		s64 ret, sig, core;
	} cases[] = {
		{9, 0, 9, 0},        /* killed by SIGKILL */
		{3 << 8, 3, 0, 0},   /* exit(3) */
		{0x7f, 0, 0, 0},     /* a stopped-status word */
		{0x80 | 11, 0, 11, 1}, /* SIGSEGV with a core dump */
	};
	for (const Case &k : cases) {
		sim::Task *t = sim::create_process(0, "exiting");
		t->exit_code = k.code;
		sim::fire_process_exit(t);
		Event e = only_event();
		EXPECT_EQ(e.type, PPME_PROCEXIT_2_E);
		EXPECT_EQ(e.s(0), k.code);
		EXPECT_EQ(e.s(1), k.ret) << k.code;
		EXPECT_EQ(e.u(2), (u64)k.sig) << k.code;
		EXPECT_EQ(e.u(3), (u64)k.core) << k.code;
		EXPECT_EQ(e.s(4), 0) << "no children, no reaper";
	}
}

TEST_F(SchedTest, ExitReaper)
{
	sim::Task *parent = sim::create_process(500, "parent");
	sim::create_process(501, "child", parent);
	// An exiting task cannot adopt its own children, so the flag takes the parent out of the
	// search among its group's threads.
	parent->flags |= sim::PF_EXITING; /* set before the exit tracepoint fires */
	sim::fire_process_exit(parent);
	EXPECT_EQ(only_event().s(4), 1) << "the namespace's child reaper adopts";

	sim::Task *thread = sim::create_thread(parent, 502);
	sim::fire_process_exit(parent);
	EXPECT_EQ(only_event().s(4), thread->pid) << "a live thread of the group adopts";

	// A subreaper above the exiting process, in the same namespace.
	sim::Task *sub = sim::create_process(600, "subreaper");
	sub->signal->is_child_subreaper = true;
	sim::Task *mid = sim::create_process(601, "mid", sub);
	mid->signal->has_child_subreaper = true;
	sim::create_process(602, "grandchild", mid);
	mid->flags |= sim::PF_EXITING;
	sim::fire_process_exit(mid);
	EXPECT_EQ(only_event().s(4), 600);

	// A task whose pid is already released has no pid namespace, hence no
	// child reaper to name.
	sim::Task *released = sim::create_process(700, "released");
	// The child is needed: an exit without children reports 0 anyway, which would hide the effect
	// of the released pid.
	sim::create_process(701, "orphan", released);
	released->flags |= sim::PF_EXITING;
	sim::release_pid(released);
	sim::fire_process_exit(released);
	EXPECT_EQ(only_event().s(4), 0);

	sim::Task *kt = sim::create_kthread(70);
	sim::fire_process_exit(kt);
	EXPECT_TRUE(drain(c).empty()) << "kernel threads' exits are not recorded";
}

TEST_F(SchedTest, SignalSenderPid)
{
	struct Case {
		int sig;
		s32 code;
		bool has_info;
		s32 spid;
	} cases[] = {
		{9, 0, true, 77},   {17, 1, true, 77}, {40, 5, true, 77}, {15, 0, true, 77},
		{15, -6, true, 77}, {15, 1, true, 0},  {11, 0, true, 0},  {9, 0, false, 0},
	};
	for (const Case &k : cases) {
		// Every row stores pid 77, so an expected 0 means the sender was withheld or no info was
		// given. Signal 15 shows that the code matters: 0 and -6 keep the pid, 1 does not. Signal
		// 17 keeps it even with code 1, while signal 11 loses it with code 0.
		sim::SigInfo si{.signo = k.sig, .pid = 77, .code = k.code};
		if (k.has_info)
			sim::fire_signal_deliver(k.sig, &si);
		else
			sim::fire_signal_deliver_special(k.sig, 1);
		Event e = only_event();
		EXPECT_EQ(e.type, PPME_SIGNALDELIVER_E);
		EXPECT_EQ(e.s(0), k.spid) << "sig " << k.sig << " code " << k.code;
		EXPECT_EQ(e.s(1), 100) << "dpid is the receiving thread";
		EXPECT_EQ(e.u(2), (u64)k.sig);
	}
}

} // namespace
