/*
 * The simulated tracepoint registry and the firing of each hooked
 * tracepoint with the kernel's calling convention.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace {

/* What the probes below saw, one entry per call. */
struct Seen {
	std::string what;
	// The pointer given at registration, which each firing must hand back to the probe.
	void *data;
	// Integer arguments; their meaning depends on the probe. on_switch stores preempt and state
	// here, on_sys_enter the syscall number and the first argument.
	long a = 0, b = 0;
	// Pointer arguments, kept as addresses and not followed by the probes, since a siginfo may be
	// null or a special value.
	void *p = nullptr, *q = nullptr;
	// Taken during the call, because a firing may switch the current task and put the old one back
	// before the test can look.
	plat_task *current = nullptr;
	bool preempt_off = false;
	int rcu_depth = 0;
};
// Global because probes are plain functions. It has no lock, so tracepoints must be fired from the
// test's own thread; SetUp empties it.
std::vector<Seen> g_seen;

// Must be called from inside a probe, as it samples the current task, the preemption state and the
// RCU depth of that moment. The initialiser is positional and has to follow the field order of
// Seen.
Seen context(const char *what, void *data)
{
	return {what, data, 0, 0, nullptr, nullptr, plat_current(), sim::preempt_disabled(),
		sim::rcu_read_depth()};
}

void on_sys_enter(void *data, plat_regs *regs, long id)
{
	Seen s = context("sys_enter", data);
	s.p = regs;
	s.a = id;
	s.b = (long)plat_regs_get(regs, 0);
	g_seen.push_back(s);
}

void on_sys_exit(void *data, plat_regs *regs, long ret)
{
	Seen s = context("sys_exit", data);
	s.p = regs;
	s.a = ret;
	// Packs two registers into one number: first argument 7 and syscall 56 give 7056. Both are
	// read at exit, when x0 already belongs to the return value.
	s.b = (long)plat_regs_orig_arg0(regs) * 1000 + plat_regs_syscall_nr(regs);
	g_seen.push_back(s);
}

void on_switch(void *data, bool preempt, plat_task *prev, plat_task *next, unsigned int state)
{
	Seen s = context("sched_switch", data);
	s.a = preempt;
	s.b = state;
	s.p = prev;
	s.q = next;
	g_seen.push_back(s);
}

void on_exit(void *data, plat_task *p)
{
	Seen s = context("sched_process_exit", data);
	s.p = p;
	g_seen.push_back(s);
}

void on_signal(void *data, int sig, plat_siginfo *info, void *ka)
{
	Seen s = context("signal_deliver", data);
	s.a = sig;
	// Only the address is stored. Reading the pid here would abort for the special siginfo value
	// 1.
	s.p = info;
	s.q = ka;
	g_seen.push_back(s);
}

void on_fork(void *data, plat_task *parent, plat_task *child)
{
	Seen s = context("sched_process_fork", data);
	s.p = parent;
	s.q = child;
	g_seen.push_back(s);
}

void on_exec(void *data, plat_task *p, plat_s32 old_pid, plat_binprm *bprm)
{
	Seen s = context("sched_process_exec", data);
	s.p = p;
	s.a = old_pid;
	s.q = bprm;
	g_seen.push_back(s);
}

class SimTracepointTest : public ::testing::Test {
protected:
	sim::Task *proc = nullptr;
	// Its address matters, not its value: together with the function it identifies a probe.
	int data = 0;

	void SetUp() override
	{
		sim::reset();
		g_seen.clear();
		proc = sim::create_process(100, "proc");
		// Gives the syscalls a known task to run in, and the scheduler test a task that must be
		// current again after the firings.
		sim::set_current(proc);
	}

	// Registers a probe with the fixture's data. ASSERT_EQ returns only from this helper, so after
	// a failure the calling test still goes on.
	void attach(const char *name, void *probe)
	{
		ASSERT_EQ(plat_tracepoint_probe_register(sim::find_tracepoint(name), probe, &data), 0);
	}
};

// priv is the vector that the caller passed to plat_for_each_kernel_tracepoint().
void collect(plat_tracepoint *tp, void *priv)
{
	static_cast<std::vector<std::string> *>(priv)->push_back(plat_tracepoint_name(tp));
}

TEST_F(SimTracepointTest, RegistryListsTheHookedTracepointsAmongOthers)
{
	std::vector<std::string> names;
	plat_for_each_kernel_tracepoint(collect, &names);
	EXPECT_EQ(names, sim::tracepoint_names());
	const std::vector<std::string> driver_order = {
		"sys_enter",      "sys_exit",           "sched_process_exit", "sched_switch",
		"signal_deliver", "sched_process_fork", "sched_process_exec"};
	std::vector<size_t> positions;
	for (const auto &n : driver_order) {
		auto it = std::find(names.begin(), names.end(), n);
		ASSERT_NE(it, names.end()) << n;
		// Positions are collected in the driver's order, so a sorted result would mean that both
		// lists agree. Code that matched tracepoints by position instead of by name would then go
		// unnoticed.
		positions.push_back(it - names.begin());
	}
	EXPECT_FALSE(std::is_sorted(positions.begin(), positions.end()))
		<< "the registry must not list them in the driver's order";
	EXPECT_GT(names.size(), driver_order.size());
	EXPECT_EQ(sim::find_tracepoint("no_such_tracepoint"), nullptr);
}

// A probe is the pair of function and data: the same pair twice is refused, while the same
// function with other data is accepted.
TEST_F(SimTracepointTest, RegisterUnregisterFollowTheKernelsErrors)
{
	plat_tracepoint *tp = sim::find_tracepoint("sys_exit");
	int other = 0;
	EXPECT_EQ(plat_tracepoint_probe_register(tp, (void *)on_sys_exit, &data), 0);
	EXPECT_EQ(plat_tracepoint_probe_register(tp, (void *)on_sys_exit, &data), -EEXIST);
	EXPECT_EQ(plat_tracepoint_probe_register(tp, (void *)on_sys_exit, &other), 0)
		<< "same function, other data: a distinct probe";
	EXPECT_EQ(plat_tracepoint_probe_register(tp, nullptr, &data), -EINVAL);
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 2u);
	EXPECT_TRUE(sim::tracepoint_has_probe("sys_exit", (void *)on_sys_exit, &other));
	// Counts attempts, not successes: two registrations worked, one was a duplicate and one had a
	// null function. The unregister count below likewise includes the -ENOENT call.
	EXPECT_EQ(sim::tracepoint_register_calls("sys_exit"), 4u);

	EXPECT_EQ(plat_tracepoint_probe_unregister(tp, (void *)on_sys_exit, &data), 0);
	EXPECT_EQ(plat_tracepoint_probe_unregister(tp, (void *)on_sys_exit, &data), -ENOENT);
	EXPECT_FALSE(sim::tracepoint_has_probe("sys_exit", (void *)on_sys_exit, &data));
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 1u);
	EXPECT_EQ(sim::tracepoint_unregister_calls("sys_exit"), 2u);
	EXPECT_EQ(sim::tracepoint_probe_count("sys_enter"), 0u) << "other tracepoints untouched";
}

TEST_F(SimTracepointTest, InjectedRegistrationFailures)
{
	plat_tracepoint *tp = sim::find_tracepoint("sched_switch");
	// Makes the next two registrations on this tracepoint fail with the given error; the third
	// goes through.
	sim::fail_tracepoint_register("sched_switch", 2, -ENOMEM);
	EXPECT_EQ(plat_tracepoint_probe_register(tp, (void *)on_switch, &data), -ENOMEM);
	EXPECT_EQ(plat_tracepoint_probe_register(tp, (void *)on_switch, &data), -ENOMEM);
	EXPECT_EQ(sim::tracepoint_probe_count("sched_switch"), 0u);
	EXPECT_EQ(plat_tracepoint_probe_register(tp, (void *)on_switch, &data), 0);
	EXPECT_EQ(sim::tracepoint_register_calls("sched_switch"), 3u);
	sim::fire_sched_switch(proc, proc);
	// One entry and not three: the failed attempts left no probe behind.
	EXPECT_EQ(g_seen.size(), 1u);
}

TEST_F(SimTracepointTest, SyscallFiresEnterThenExitWithKernelRegisters)
{
	attach("sys_enter", (void *)on_sys_enter);
	attach("sys_exit", (void *)on_sys_exit);
	// One call fires both tracepoints. The return value -2 overwrites x0, so the first argument 7
	// can be found at exit only in orig_x0.
	const sim::Regs r = sim::syscall(56, {7, 2, 3, 4, 5, 6}, -2);
	ASSERT_EQ(g_seen.size(), 2u);
	EXPECT_EQ(g_seen[0].what, "sys_enter");
	EXPECT_EQ(g_seen[0].data, &data);
	EXPECT_EQ(g_seen[0].a, 56);
	EXPECT_EQ(g_seen[0].b, 7) << "x0 holds the first argument at entry";
	EXPECT_EQ(g_seen[1].what, "sys_exit");
	EXPECT_EQ(g_seen[1].a, -2);
	EXPECT_EQ(g_seen[1].b, 7 * 1000 + 56) << "orig_x0 and syscallno survive";
	// The returned registers show the state after the call: x0 holds -2 as an unsigned 64-bit
	// value, while the other argument registers are unchanged.
	EXPECT_EQ(r.regs[0], (plat_u64)-2);
	EXPECT_EQ(r.regs[5], 6u);
	for (const Seen &s : g_seen) {
		EXPECT_EQ(s.current, sim::as_plat(proc));
		EXPECT_TRUE(s.preempt_off);
		EXPECT_EQ(s.rcu_depth, 1);
	}
	// The preemption and RCU state seen by the probes must be undone once the syscall is over.
	EXPECT_FALSE(sim::preempt_disabled());
	EXPECT_EQ(sim::rcu_read_depth(), 0);

	/* Negative syscall numbers reach the probes as they are. */
	g_seen.clear();
	// With no arguments orig_x0 is 0, so on_sys_exit packs 0 * 1000 + -1 and the test expects -1.
	// An unsigned syscall number would show up as a large value.
	sim::Regs neg = sim::make_syscall_regs(-1, {});
	sim::fire_sys_exit(neg, -38);
	ASSERT_EQ(g_seen.size(), 1u);
	EXPECT_EQ(g_seen[0].b, -1);
}

TEST_F(SimTracepointTest, SchedulerTracepointsRunInTheKernelsTaskContext)
{
	attach("sched_switch", (void *)on_switch);
	attach("sched_process_exit", (void *)on_exit);
	attach("sched_process_fork", (void *)on_fork);
	attach("sched_process_exec", (void *)on_exec);
	sim::Task *a = sim::create_process(200, "a");
	sim::Task *b = sim::create_process(300, "b");
	sim::Binprm bprm{"/bin/true", "/bin/true"};

	// Each firing is recorded in turn, so g_seen[0] to g_seen[3] are switch, exit, fork and exec.
	sim::fire_sched_switch(a, b, true, 1);
	sim::fire_process_exit(a);
	sim::fire_process_fork(a, b);
	sim::fire_process_exec(b, 123, &bprm);
	ASSERT_EQ(g_seen.size(), 4u);
	EXPECT_EQ(g_seen[0].current, sim::as_plat(a)) << "switch runs in prev";
	EXPECT_EQ(g_seen[0].q, sim::as_plat(b));
	EXPECT_EQ(g_seen[0].a, 1);
	EXPECT_EQ(g_seen[0].b, 1);
	EXPECT_EQ(g_seen[1].current, sim::as_plat(a)) << "exit runs in the exiting task";
	EXPECT_EQ(g_seen[2].current, sim::as_plat(a)) << "fork runs in the parent";
	EXPECT_EQ(g_seen[2].q, sim::as_plat(b));
	EXPECT_EQ(g_seen[3].current, sim::as_plat(b));
	EXPECT_EQ(g_seen[3].a, 123);
	// Seen keeps the binprm as void *, so it is cast back to the platform type before from_plat()
	// recovers the simulated one.
	EXPECT_EQ(sim::from_plat(reinterpret_cast<plat_binprm *>(g_seen[3].q))->filename, "/bin/true");
	EXPECT_EQ(sim::current(), proc) << "the test's current task is restored";
}

TEST_F(SimTracepointTest, SignalDeliverPassesRealOrSpecialSiginfo)
{
	attach("signal_deliver", (void *)on_signal);
	sim::SigInfo si{.signo = 15, .pid = 42, .code = -1};
	int ka = 0;
	sim::fire_signal_deliver(15, &si, &ka);
	sim::fire_signal_deliver(9, nullptr);
	// Here the pointer itself is the message: the probe receives the value 1, not the address of a
	// siginfo.
	sim::fire_signal_deliver_special(9, 1);
	ASSERT_EQ(g_seen.size(), 3u);
	const auto *info = reinterpret_cast<plat_siginfo *>(g_seen[0].p);
	EXPECT_EQ(plat_siginfo_pid(info), 42);
	EXPECT_EQ(plat_siginfo_code(info), -1);
	EXPECT_EQ(g_seen[0].q, &ka);
	EXPECT_EQ(g_seen[1].p, nullptr);
	EXPECT_EQ(reinterpret_cast<plat_uptr>(g_seen[2].p), 1u);
}

TEST_F(SimTracepointTest, NothingFiresWithoutProbesOrAfterReset)
{
	sim::syscall(63, {}, 0);
	attach("sys_exit", (void *)on_sys_exit);
	// Drops the attached probe. g_seen is not cleared in between, so the final check covers both
	// syscalls.
	sim::reset();
	sim::syscall(63, {}, 0);
	EXPECT_TRUE(g_seen.empty());
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 0u);
}

using SimTracepointDeathTest = SimTracepointTest;

TEST_F(SimTracepointDeathTest, SpecialSiginfoCannotBeRead)
{
	EXPECT_DEATH(plat_siginfo_pid(reinterpret_cast<plat_siginfo *>(1)), "not a real siginfo");
	sim::Regs r;
	// Valid indexes are 0 to 30, which makes 31 the first one out of range.
	EXPECT_DEATH(plat_regs_get(sim::as_plat(&r), 31), "31 general registers");
}

} // namespace
