/*
 * Simulated CPUs, the clock and interrupt hooks: per-thread CPU binding,
 * one probe at a time per CPU, and nesting at a chosen platform call.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Exercises the simulated CPU set, the clock and the interrupt hooks on a machine with four
// possible CPUs, three of them online. Tests set the state through sim:: calls and read it back
// through the plat_ calls that driver code uses. An interrupt is armed with a hook and a count,
// and its callback then runs inside a later matching call, on the thread that makes it. The death
// tests cover the CPU changes that must abort.
class SimCpuTest : public ::testing::Test {
protected:
	void SetUp() override { sim::reset({.possible_cpus = 4, .online_cpus = 3}); }
};

TEST_F(SimCpuTest, PossibleOnlineAndPerThreadBinding)
{
	EXPECT_EQ(plat_nr_cpu_ids(), 4u);
	EXPECT_TRUE(plat_cpu_possible(3));
	EXPECT_FALSE(plat_cpu_possible(4));
	EXPECT_TRUE(plat_cpu_online(2));
	EXPECT_FALSE(plat_cpu_online(3));
	EXPECT_FALSE(plat_cpu_online(4));
	sim::set_cpu_online(3, true);
	EXPECT_TRUE(plat_cpu_online(3));

	EXPECT_EQ(plat_smp_processor_id(), 0u);
	// Binding to 2 first lets the check after the scope tell a restored binding from a fall back
	// to the default CPU 0.
	sim::bind_cpu(2);
	{
		sim::CpuScope scope(3);
		EXPECT_EQ(plat_smp_processor_id(), 3u);
		// 99 is no CPU of this machine, so a thread that failed to store its CPU could not pass
		// for one on CPU 0.
		plat_u32 other = 99;
		std::thread t([&] { other = plat_smp_processor_id(); });
		t.join();
		EXPECT_EQ(other, 0u) << "binding is per thread";
	}
	EXPECT_EQ(plat_smp_processor_id(), 2u);
}

void slow_probe(void *data, plat_task *)
{
	auto *in = static_cast<std::atomic<int> *>(data);
	// fetch_add returns the old value: anything but 0 means another probe is between its add and
	// its sub.
	if (in->fetch_add(1) != 0)
		ADD_FAILURE() << "two probes ran on one CPU at once";
	// Staying inside for a while gives the other threads time to collide if firing on one CPU were
	// not serialised.
	std::this_thread::sleep_for(5ms);
	in->fetch_sub(1);
}

TEST_F(SimCpuTest, OneCpuRunsOneProbeAtATime)
{
	std::atomic<int> in{0};
	ASSERT_EQ(plat_tracepoint_probe_register(sim::find_tracepoint("sched_process_exit"),
						 (void *)slow_probe, &in),
		  0);
	sim::Task *t = sim::create_process(100);
	std::vector<std::thread> threads;
	for (int i = 0; i < 3; i++)
		threads.emplace_back([&] {
			sim::bind_cpu(1);
			for (int k = 0; k < 4; k++)
				sim::fire_process_exit(t);
		});
	for (auto &th : threads)
		th.join();
	EXPECT_EQ(in.load(), 0);
}

TEST_F(SimCpuTest, ClockStepsOnEveryRead)
{
	sim::set_time_ns(1000);
	EXPECT_EQ(plat_ktime_real_ns(), 1000u);
	EXPECT_EQ(plat_ktime_real_ns(), 1000u);
	// A read returns the time before adding the step: 1000, then 1010, which leaves 1020.
	// sim::time_ns() looks at the clock without stepping it.
	sim::set_time_step(10);
	EXPECT_EQ(plat_ktime_real_ns(), 1000u);
	EXPECT_EQ(plat_ktime_real_ns(), 1010u);
	EXPECT_EQ(sim::time_ns(), 1020u);

	/* Concurrent readers each get a distinct time. */
	std::vector<plat_u64> seen[4];
	std::vector<std::thread> threads;
	for (auto &v : seen)
		threads.emplace_back([&v] {
			for (int i = 0; i < 1000; i++)
				v.push_back(plat_ktime_real_ns());
		});
	for (auto &th : threads)
		th.join();
	std::vector<plat_u64> all;
	for (auto &v : seen)
		all.insert(all.end(), v.begin(), v.end());
	// Sorting puts equal times side by side, so adjacent_find reaches the end only if no two reads
	// got the same time.
	std::sort(all.begin(), all.end());
	EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
	EXPECT_EQ(sim::time_ns(), 1020u + 4000 * 10);
}

TEST_F(SimCpuTest, InterruptRunsInsideTheChosenCall)
{
	std::vector<int> order;
	// The count is the number of matching calls to let pass: those at i = 0 and 1 go by, and the
	// one at i = 2 runs the callback.
	sim::arm_interrupt(sim::Hook::ktime, 2, [&] { order.push_back(100); });
	for (int i = 0; i < 5; i++) {
		order.push_back(i);
		(void)plat_ktime_real_ns();
	}
	EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 100, 3, 4})) << "the third call, once";
	EXPECT_EQ(sim::pending_interrupts(), 0u);

	/* Another thread's calls do not count. */
	sim::arm_interrupt(sim::Hook::current_task, 0, [&] { order.push_back(200); });
	std::thread t([] { (void)plat_current(); });
	t.join();
	EXPECT_EQ(sim::pending_interrupts(), 1u);
	(void)plat_current();
	EXPECT_EQ(order.back(), 200);
}

TEST_F(SimCpuTest, InterruptsNestButNeverReenterThemselves)
{
	sim::Task *t = sim::create_process(100);
	sim::set_current(t);
	sim::map_user(t, 0x1000, 4096);
	int depth = 0, max_depth = 0, runs = 0;
	// Makes the hooked call itself, so an interrupt able to reenter itself would show as a
	// max_depth above 1.
	auto body = [&] {
		runs++;
		max_depth = std::max(max_depth, ++depth);
		char b[4];
		plat_pagefault_disable();
		EXPECT_EQ(plat_copy_from_user_inatomic(b, 0x1000, 4), 0u); /* the hooked call again */
		plat_pagefault_enable();
		depth--;
	};
	sim::arm_interrupt(sim::Hook::user_copy, 0, body);
	sim::arm_interrupt(sim::Hook::user_copy, 0, body);
	char b[4];
	plat_pagefault_disable();
	EXPECT_EQ(plat_copy_from_user_inatomic(b, 0x1000, 4), 0u);
	plat_pagefault_enable();
	/* Both were due at the first call and run one after the other there. */
	EXPECT_EQ(runs, 2);
	EXPECT_EQ(max_depth, 1);

	/* Armed at different depths they nest: the second fires from the first. */
	runs = max_depth = 0;
	sim::arm_interrupt(sim::Hook::user_copy, 0, body);
	sim::arm_interrupt(sim::Hook::user_copy, 1, body);
	// The outer copy is call 0 and runs the first body; the copy inside that body is call 1 and
	// runs the second, while depth is still 1.
	plat_pagefault_disable();
	EXPECT_EQ(plat_copy_from_user_inatomic(b, 0x1000, 4), 0u);
	plat_pagefault_enable();
	EXPECT_EQ(runs, 2);
	EXPECT_EQ(max_depth, 2);

	sim::arm_interrupt(sim::Hook::ktime, 5, [] {});
	sim::disarm_interrupts();
	EXPECT_EQ(sim::pending_interrupts(), 0u);
}

using SimCpuDeathTest = SimCpuTest;

TEST_F(SimCpuDeathTest, CpuCannotChangeInsideAProbe)
{
	// EXPECT_DEATH runs its statement in a child process, so the scope never disables preemption
	// for the checks that follow.
	EXPECT_DEATH(
		{
			sim::PreemptScope probe;
			sim::bind_cpu(1);
		},
		"preemption disabled");
	EXPECT_DEATH(sim::bind_cpu(3), "offline");
	EXPECT_DEATH(sim::bind_cpu(4), "not possible");
}

} // namespace
