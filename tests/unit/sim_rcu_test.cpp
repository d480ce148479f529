/*
 * Grace periods and the consumer mutex across real threads. A grace period
 * that returned early would let every use-after-free test of the driver
 * pass on a broken unlink path.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

class SimRcuTest : public ::testing::Test {
protected:
	void SetUp() override { sim::reset(); }
};

bool finishes_within(std::future<void> &f, std::chrono::milliseconds wait)
{
	return f.wait_for(wait) == std::future_status::ready;
}

TEST_F(SimRcuTest, GracePeriodWaitsForAReaderOnAnotherThread)
{
	std::atomic<bool> inside{false}, release{false};
	std::thread reader([&] {
		sim::bind_cpu(1);
		plat_rcu_read_lock();
		plat_rcu_read_lock(); /* nested: only the outermost unlock ends it */
		inside = true;
		while (!release)
			std::this_thread::sleep_for(1ms);
		plat_rcu_read_unlock();
		EXPECT_EQ(sim::rcu_read_depth(), 1);
		std::this_thread::sleep_for(20ms);
		plat_rcu_read_unlock();
	});
	while (!inside)
		std::this_thread::sleep_for(1ms);

	std::atomic<bool> returned{false};
	auto sync = std::async(std::launch::async, [&] {
		plat_synchronize_rcu();
		returned = true;
	});
	EXPECT_FALSE(finishes_within(sync, 50ms)) << "returned while a reader was inside";
	const auto released_at = std::chrono::steady_clock::now();
	release = true;
	EXPECT_TRUE(finishes_within(sync, 5000ms));
	/* Not before the outer unlock, 20 ms after the inner one. */
	EXPECT_GE(std::chrono::steady_clock::now() - released_at, 15ms);
	reader.join();
	EXPECT_EQ(sim::rcu_grace_periods(), 1u);
}

TEST_F(SimRcuTest, GracePeriodIgnoresReadersThatStartLater)
{
	std::atomic<int> stage{0};
	std::thread old_reader([&] {
		plat_rcu_read_lock();
		stage = 1;
		while (stage < 2)
			std::this_thread::sleep_for(1ms);
		plat_rcu_read_unlock();
	});
	while (stage < 1)
		std::this_thread::sleep_for(1ms);
	auto sync = std::async(std::launch::async, [] { plat_synchronize_rcu(); });
	std::this_thread::sleep_for(30ms); /* the grace period has begun */

	std::atomic<bool> new_inside{false}, new_release{false};
	std::thread new_reader([&] {
		plat_rcu_read_lock();
		new_inside = true;
		while (!new_release)
			std::this_thread::sleep_for(1ms);
		plat_rcu_read_unlock();
	});
	while (!new_inside)
		std::this_thread::sleep_for(1ms);
	stage = 2; /* the old reader leaves; the new one stays inside */
	EXPECT_TRUE(finishes_within(sync, 5000ms)) << "waited for a reader that came later";
	new_release = true;
	sync.wait();
	old_reader.join();
	new_reader.join();
}

/* A probe counts as in flight from the start of the firing to its end. */
void blocking_probe(void *data, plat_task *)
{
	auto *stage = static_cast<std::atomic<int> *>(data);
	*stage = 1;
	while (*stage < 2)
		std::this_thread::sleep_for(1ms);
}

TEST_F(SimRcuTest, TracepointSynchronizeWaitsForAProbeInFlight)
{
	std::atomic<int> stage{0};
	plat_tracepoint *tp = sim::find_tracepoint("sched_process_exit");
	ASSERT_EQ(plat_tracepoint_probe_register(tp, (void *)blocking_probe, &stage), 0);
	sim::Task *t = sim::create_process(100);
	std::thread cpu([&] {
		sim::bind_cpu(2);
		sim::fire_process_exit(t);
	});
	while (stage < 1)
		std::this_thread::sleep_for(1ms);
	/* Unregistering does not stop the probe that is running. */
	ASSERT_EQ(plat_tracepoint_probe_unregister(tp, (void *)blocking_probe, &stage), 0);
	auto sync = std::async(std::launch::async, [] { plat_tracepoint_synchronize(); });
	EXPECT_FALSE(finishes_within(sync, 50ms));
	stage = 2;
	EXPECT_TRUE(finishes_within(sync, 5000ms));
	cpu.join();
}

TEST_F(SimRcuTest, ConsumerMutexIsHeldOnlyByItsOwner)
{
	EXPECT_EQ(plat_consumer_mutex_held(), 0);
	plat_consumer_mutex_lock();
	EXPECT_EQ(plat_consumer_mutex_held(), 1);
	std::atomic<bool> got{false};
	std::thread other([&] {
		EXPECT_EQ(plat_consumer_mutex_held(), 0);
		plat_consumer_mutex_lock();
		got = true;
		plat_consumer_mutex_unlock();
	});
	std::this_thread::sleep_for(30ms);
	EXPECT_FALSE(got) << "a real mutex excludes the other thread";
	plat_consumer_mutex_unlock();
	other.join();
	EXPECT_TRUE(got);
	EXPECT_EQ(plat_consumer_mutex_held(), 0);
}

using SimRcuDeathTest = SimRcuTest;

TEST_F(SimRcuDeathTest, MisuseAborts)
{
	EXPECT_DEATH(plat_consumer_mutex_unlock(), "not held");
	EXPECT_DEATH(
		{
			plat_consumer_mutex_lock();
			plat_consumer_mutex_lock();
		},
		"already held");
	EXPECT_DEATH(
		{
			plat_rcu_read_lock();
			plat_synchronize_rcu();
		},
		"read-side");
	EXPECT_DEATH(plat_rcu_read_unlock(), "without a lock");
}

} // namespace
