/*
 * Readiness: poll on the devices, the watermark command, and the deferred
 * wake-up the producer queues (main/readiness.cpp, ring_commit's test).
 */
#include "devices_fixture.h"
#include "main/readiness.h"

#include <atomic>
#include <thread>

namespace {

constexpr u32 READABLE = PLAT_POLLIN | PLAT_POLLRDNORM;

struct ReadinessTest : DeviceTest {
	sim::File *f = nullptr;
	MappedRing ring;

	void SetUp() override
	{
		DeviceTest::SetUp();
		f = open_dev(0);
		ASSERT_NE(f, nullptr);
		capture_close(f);
		ring = MappedRing::map(f, DIM);
	}

	static u32 fill(const MappedRing &r)
	{
		return (u32)((r.info()->head - r.info()->tail) & (DIM - 1));
	}
};

TEST_F(ReadinessTest, WatermarkCommand)
{
	struct Case {
		unsigned long arg;
		long result;
	} const cases[] = {
		{0, -EINVAL},           {DIM, -EINVAL}, {0x100000001ul, -EINVAL},
		{DIM - 1, 0},           {1, 0},         {200, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, c.arg), c.result) << c.arg;
	EXPECT_TRUE(sim::log_contains("morvo: invalid wakeup watermark 16384\n"));
	EXPECT_EQ(consumer_of(proc)->wakeup_watermark, 200u) << "the last valid one";

	/* Another device open puts every setting back, this one too. */
	sim::File *g = open_dev(1);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(consumer_of(proc)->wakeup_watermark, 0u);
	EXPECT_EQ(effective_watermark(0, DIM), DIM / 4);
}

TEST_F(ReadinessTest, ReadableAtOnceWhenTheRingHoldsTheWatermark)
{
	ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, 200), 0);
	EXPECT_EQ(sim::dev_poll(f), 0u) << "empty";
	while (fill(ring) < 200) {
		EXPECT_EQ(sim::dev_poll(f), 0u) << "below the watermark: " << fill(ring);
		close_syscall();
	}
	EXPECT_EQ(sim::dev_poll(f), READABLE);
	EXPECT_EQ(sim::dev_poll_wait(f, 10000), READABLE) << "poll(2) does not sleep then";
	ring.drain();
	EXPECT_EQ(sim::dev_poll(f), 0u) << "drained";
	EXPECT_EQ(sim::dev_poll_wait(f, 20), 0u) << "the timeout ends the wait";
}

/* Held back, the work shows what the producer queued: one work, at the
 * commit that carried the ring over the watermark, and nothing more until
 * the reader polls again after reading. */
TEST_F(ReadinessTest, OneWakeUpPerCrossingAndReArmedByTheNextPoll)
{
	ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, 300), 0);
	sim::hold_irq_work(true);

	u32 head_when_read = 0;
	for (u64 round = 1; round <= 3; round++) {
		sim::PollWaiter w;
		ASSERT_EQ(sim::dev_poll(f, &w), 0u);
		while (fill(ring) < 300) {
			ASSERT_EQ(sim::irq_work_queued(), round - 1) << "queued before the crossing, fill " << fill(ring);
			close_syscall();
		}
		EXPECT_EQ(sim::irq_work_queued(), round) << "the crossing commit queued it";
		for (int i = 0; i < 50; i++)
			close_syscall();
		EXPECT_EQ(sim::irq_work_queued(), round) << "disarmed until the next poll";
		EXPECT_EQ(w.wakes.load(), 0u) << "nobody is woken inline";
		EXPECT_EQ(sim::run_irq_work(), 1u);
		EXPECT_EQ(w.wakes.load(), 1u);
		for (int i = 0; i < 20; i++)
			close_syscall();
		EXPECT_EQ(sim::irq_work_queued(), round) << "one per crossing, not one per event above the mark";
		sim::poll_unwait(&w);
		EXPECT_EQ(sim::dev_poll(f), READABLE);
		head_when_read = ring.info()->head;
		ring.drain();
	}
	/* The poll that found the ring readable armed it for one watermark of
	 * new data: what a reader that drained it without polling again (an
	 * edge-triggered epoll) waits for. */
	while (((ring.info()->head - head_when_read) & (DIM - 1)) < 300) {
		ASSERT_EQ(sim::irq_work_queued(), 3u);
		close_syscall();
	}
	EXPECT_EQ(sim::irq_work_queued(), 4u);
}

TEST_F(ReadinessTest, TheWorkRunsAfterTheProbeNotInIt)
{
	ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, 1), 0);
	sim::PollWaiter w;
	ASSERT_EQ(sim::dev_poll(f, &w), 0u);
	{
		sim::PreemptScope in_probe;
		close_syscall();
		EXPECT_EQ(sim::irq_work_queued(), 1u);
		EXPECT_EQ(sim::irq_work_runs(), 0u);
		EXPECT_EQ(w.wakes.load(), 0u);
	}
	EXPECT_EQ(sim::irq_work_runs(), 1u) << "when the CPU enables preemption again";
	EXPECT_EQ(w.wakes.load(), 1u);
	sim::poll_unwait(&w);
}

/* Each consumer's ring of each CPU has its own queue and watermark. */
TEST_F(ReadinessTest, RingsAndConsumersWakeApart)
{
	sim::File *f1 = open_dev(1);
	ASSERT_NE(f1, nullptr);
	capture_close(f); /* the open reset the settings */
	ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, 1), 0);
	sim::Task *other = sim::create_process(200, "other");
	sim::File *g = nullptr;
	{
		sim::CurrentScope as(other);
		g = open_dev(0);
		ASSERT_NE(g, nullptr);
		capture_close(g);
	}
	sim::hold_irq_work(true);
	sim::PollWaiter w0, w1, wg;
	ASSERT_EQ(sim::dev_poll(f, &w0), 0u);
	ASSERT_EQ(sim::dev_poll(f1, &w1), 0u);
	ASSERT_EQ(sim::dev_poll(g, &wg), 0u);
	{
		sim::CpuScope cpu1(1);
		close_syscall();
	}
	EXPECT_EQ(sim::run_irq_work(), 1u);
	EXPECT_EQ(w1.wakes.load(), 1u) << "the CPU 1 ring of the consumer with watermark 1";
	EXPECT_EQ(w0.wakes.load(), 0u);
	EXPECT_EQ(wg.wakes.load(), 0u) << "the other consumer's ring holds less than a quarter";
	EXPECT_EQ(sim::dev_poll(g), 0u);
	for (sim::PollWaiter *w : {&w0, &w1, &wg})
		sim::poll_unwait(w);
}

/* The last close frees the ring with its work still queued and a poller's
 * entry on its queue: the entry goes at the release, the work is waited for
 * before the memory (the simulator aborts on either left behind). */
TEST_F(ReadinessTest, TeardownWithAWakeUpPending)
{
	ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, 1), 0);
	sim::hold_irq_work(true);
	sim::PollWaiter w;
	ASSERT_EQ(sim::dev_poll(f, &w), 0u);
	close_syscall();
	ASSERT_EQ(sim::irq_work_pending(), 1u);
	ASSERT_EQ(sim::dev_munmap(ring.info_addr, PLAT_PAGE_SIZE), 0);
	ASSERT_EQ(sim::dev_munmap(ring.data_addr, 2 * DIM), 0);
	EXPECT_EQ(sim::dev_release(f), 0);
	EXPECT_EQ(live_consumers(), 0u);
	EXPECT_EQ(sim::irq_work_pending(), 0u);
	EXPECT_EQ(sim::irq_work_sync_waits(), 1u);
	f = nullptr;
}

/*
 * A reader sleeping in poll against a producer on another CPU: every wait
 * ends with the ring readable, never by its (long) timeout, which is what a
 * wake-up lost between the reader's check and the producer's commit would
 * cause. The producer goes on until the reader has read its share.
 */
TEST_F(ReadinessTest, NoWakeUpIsLostToAConcurrentProducer)
{
	constexpr u32 WATERMARK = 512;
	constexpr u64 WANT = 20000;
	ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, WATERMARK), 0);
	sim::File *f1 = open_dev(1);
	ASSERT_NE(f1, nullptr);
	capture_close(f);
	ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_WAKEUP_WATERMARK, WATERMARK), 0);
	const MappedRing ring1 = MappedRing::map(f1, DIM);

	std::atomic<bool> done{false};
	std::thread producer([&] {
		sim::bind_cpu(1);
		sim::set_current(proc);
		while (!done.load(std::memory_order_relaxed))
			close_syscall();
	});
	u64 read = 0, timeouts = 0, waits = 0;
	while (read < WANT) {
		const u32 mask = sim::dev_poll_wait(f1, 30000);
		waits++;
		if (mask != READABLE) {
			timeouts++;
			break;
		}
		EXPECT_GE(fill(ring1), WATERMARK);
		read += ring1.drain().size();
	}
	done = true;
	producer.join();
	EXPECT_EQ(timeouts, 0u) << "after " << waits << " waits and " << read << " events";
}

} // namespace
