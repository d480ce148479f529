// Ring space, the fold at commit, many wraps read back event for event, the
// statistics report, the busy guard against nested recordings, and the reset
// at device open against a recording on the ring's CPU.
#include "engine_fixture.h"
#include "main/params.h"
#include "tables/arm64_syscalls.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace arm64; /* NR_CHDIR: exit event 95, res and a user path */


struct RingTest : ConsumerTest {
	/* A chdir exit of exactly `len` bytes: header + 2 x 2 + 8 + path + NUL. */
	void chdir_event_of(u32 len, char fill = 'p')
	{
		const u32 path = len - MORVO_EVENT_HEADER_LEN - 4 - 8 - 1;
		sim::put_user_bytes(proc, 0x10000, std::string(path, fill) + '\0');
		sim::syscall(NR_CHDIR, {0x10000}, 0);
	}
	void place(u32 head, u32 tail)
	{
		CpuRing *r = consumer_ring(c, 0);
		r->head = head;
		r->info->head = head;
		r->info->tail = tail;
	}
};

TEST_F(RingTest, FreeSpace)
{
	EXPECT_EQ(ring_free_space(16380, 0, 16384), 3u);
	EXPECT_EQ(ring_free_space(16000, 8000, 16384), 8383u);
	EXPECT_EQ(ring_free_space(5, 5, 16384), 16383u);
	EXPECT_EQ(ring_free_space(5, 6, 16384), 0u);
	EXPECT_EQ(ring_free_space(0, 16384, 16384), 0u) << "a tail outside the ring leaves no room";
}

TEST_F(RingTest, TooLittleRoomIsACountedDrop)
{
	place(16380, 0);
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(info(c).n_events, 1u);
	EXPECT_EQ(info(c).n_drops_buffer, 1u);
	EXPECT_EQ(info(c).head, 16380u);
}

TEST_F(RingTest, RoomForTheHeaderButNotTheData)
{
	// close exit: header + 2 x 2 length bytes, then 8 + 8 bytes of data.
	place(0, 40); /* free 39 */
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(info(c).n_drops_buffer, 1u);
	EXPECT_EQ(info(c).n_drops_close_exit, 1u) << "a buffer-full close exit is also counted in its category";
	EXPECT_EQ(info(c).head, 0u);

	// getsockname exit has no parameters: free space of exactly a header admits it.
	place(0, MORVO_EVENT_HEADER_LEN + 1);
	sim::syscall(204, {}, 0);
	EXPECT_EQ(info(c).head, MORVO_EVENT_HEADER_LEN);
	EXPECT_EQ(info(c).n_drops_buffer, 1u);
}

TEST_F(RingTest, EventPastTheEndIsFoldedAtCommit)
{
	place(16000, 8000);
	chdir_event_of(500);
	CpuRing *r = consumer_ring(c, 0);
	EXPECT_EQ(info(c).head, 116u);
	EXPECT_EQ(std::memcmp(r->data, r->data + 16384, 116), 0);
	info(c).tail = 16000;
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].len, 500u);
	EXPECT_EQ(ev[0].params[1].size(), 500u - 38);

	place(16000, 8000);
	chdir_event_of(384);
	EXPECT_EQ(info(c).head, 0u) << "an event ending exactly at the end wraps head to 0";
}

// The generic exit (34 bytes: header, two slots, two 16-bit values) is
// stored without its filler's argument block; at the edge of the room it
// must still commit exactly when it fits and count a buffer drop otherwise.
TEST_F(RingTest, GenericExitAtTheEdgeOfTheRoom)
{
	struct Case {
		u32 free;
		bool committed;
	};
	const u32 size = (u32)c->buffer_bytes_dim;
	for (const Case k : {Case{33, false}, Case{34, true}, Case{30, false}}) {
		SCOPED_TRACE(k.free);
		const u32 head = size - 1 - k.free; /* tail 0: k.free bytes free after head */
		place(head, 0);
		const u64 drops = info(c).n_drops_buffer;
		sim::syscall(0, {}, 0);
		EXPECT_EQ(info(c).n_drops_buffer, drops + (k.committed ? 0 : 1));
		EXPECT_EQ(info(c).head, k.committed ? head + 34 : head);
		if (k.committed) {
			const Event ev = parse_event(consumer_ring(c, 0)->data + head);
			EXPECT_EQ(ev.len, 34u);
			EXPECT_EQ(ev.type, PPME_SYSCALL_X);
			ASSERT_EQ(ev.params.size(), 2u);
			EXPECT_EQ(ev.params[0].size(), 2u);
			EXPECT_EQ(ev.u(0), 159u) << "ID is the row's syscall code";
		}
	}
}

TEST_F(RingTest, ManyWrapsReadBackEventForEvent)
{
	u32 produced = 0;
	for (int round = 0; round < 400; round++) {
		const u32 len = 40 + (round * 37) % 700;
		chdir_event_of(len, (char)('a' + round % 26));
		produced++;
		auto ev = drain(c);
		ASSERT_EQ(ev.size(), 1u) << "round " << round;
		EXPECT_EQ(ev[0].len, len);
		EXPECT_EQ(ev[0].params[1][0], (u8)('a' + round % 26));
	}
	EXPECT_EQ(info(c).n_drops_buffer, 0u);
	EXPECT_EQ(consumer_ring(c, 0)->committed, produced);
}

TEST_F(RingTest, StatisticsReportAtMostOncePerSecond)
{
	verbose = true;
	plat_consumer_mutex_lock();
	sim::set_time_ns(50000);
	reset_ring_buffer(consumer_ring(c, 0));
	plat_consumer_mutex_unlock();
	sim::clear_log();
	const std::string prefix = "morvo: consumer:" + sim::ptr_text(c->owner_task) + " CPU:0, use:";

	sim::set_time_ns(50000 + 1000000001);
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(sim::log_count(prefix), 0u);

	sim::set_time_ns(50000 + 1000000002);
	sim::syscall(57, {3}, 0);
	ASSERT_EQ(sim::log_count(prefix), 1u);
	const auto lines = sim::log_lines();
	EXPECT_EQ(lines.back().text,
		  prefix + "0%, ev:2, dr_buf:0, dr_buf_clone_fork_x:0, dr_buf_execve_x:0, dr_buf_connect_e:0, "
			   "dr_buf_connect_x:0, dr_buf_open_e:0, dr_buf_open_x:0, dr_buf_dir_file_x:0, "
			   "dr_buf_other_x:0, dr_buf_close_exit:0, dr_buf_proc_exit:0, dr_pf:0, pr:0, cs:0\n");
	EXPECT_EQ(consumer_ring(c, 0)->last_report_ns, 50000 + 1000000002u);

	sim::set_time_ns(40000); /* not later than the last report: reports again */
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(sim::log_count(prefix), 2u);
}

TEST_F(RingTest, NestedRecordingOnTheSameCpuIsAPreemption)
{
	set_tp(c, (1u << TP_SYS_EXIT) | (1u << TP_SCHED_SWITCH));
	sim::Task *other = sim::create_process(200, "other");
	// While the chdir exit is being recorded (its filler reading the path
	// from user memory, inside the guard), a context switch fires on this
	// CPU.
	sim::arm_interrupt(sim::Hook::user_copy, 0, [&] { sim::fire_sched_switch(proc, other); });
	chdir_event_of(100);
	EXPECT_EQ(sim::pending_interrupts(), 0u);
	EXPECT_EQ(info(c).n_preemptions, 1u);
	EXPECT_EQ(info(c).n_context_switches, 1u);
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u) << "the outer recording completes, the nested one is refused";
	EXPECT_EQ(ev[0].type, PPME_CHDIR_X);

	// Both left the guard: the next recording on this CPU gets the ring.
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(drain(c).size(), 1u);
	EXPECT_EQ(info(c).n_preemptions, 1u);
}

TEST_F(RingTest, ResetLeavesAnEmptyRingFromOffsetZero)
{
	sim::syscall(57, {3}, 0);
	sim::syscall(57, {3}, 0);
	plat_consumer_mutex_lock();
	reset_ring_buffer(consumer_ring(c, 0));
	plat_consumer_mutex_unlock();
	EXPECT_EQ(info(c).head, 0u);
	EXPECT_EQ(info(c).tail, 0u);
	EXPECT_EQ(info(c).n_events, 0u);
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(drain(c).size(), 1u);
	EXPECT_EQ(plat_atomic_read(&consumer_ring(c, 0)->busy), 0);
}

// The reset at device open meets a recording on the ring's CPU. It waits
// for the event in flight (paused here between the room check and the
// commit, while its path is copied in), which is thus whole before the reset
// and then wiped; and while it holds the ring, recordings that come on that
// CPU neither record nor count. Afterwards the ring is empty at offset 0 and
// every counter reads exactly zero.
TEST_F(RingTest, ResetAgainstARecordingOnItsCpu)
{
	set_tp(c, (1u << TP_SYS_EXIT) | (1u << TP_SCHED_SWITCH));
	sim::Task *other = sim::create_process(200, "other");
	sim::syscall(57, {3}, 0);

	std::atomic<bool> reset_done{false};
	bool done_while_paused = true;
	std::thread resetter;
	sim::arm_interrupt(sim::Hook::user_copy, 0, [&] {
		resetter = std::thread([&] {
			sim::bind_cpu(1);
			plat_consumer_mutex_lock();
			/* The reset's clock read comes after its zeroes, with the ring
			 * held: a close exit and a switch arrive on CPU 0 then. */
			sim::arm_interrupt(sim::Hook::ktime, 0, [&] {
				sim::CpuScope on0(0);
				sim::CurrentScope as(proc);
				sim::syscall(57, {3}, 0);
				sim::fire_sched_switch(proc, other);
			});
			reset_ring_buffer(consumer_ring(c, 0));
			EXPECT_EQ(sim::pending_interrupts(), 0u);
			plat_consumer_mutex_unlock();
			reset_done = true;
		});
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		done_while_paused = reset_done.load();
	});
	chdir_event_of(100);
	resetter.join();
	EXPECT_FALSE(done_while_paused) << "the reset waits for the event in flight";

	const RingInfo &i = info(c);
	EXPECT_EQ(i.head, 0u);
	EXPECT_EQ(i.tail, 0u);
	const u64 *counters = &i.n_events;
	for (int k = 0; k < 15; k++)
		EXPECT_EQ(counters[k], 0u) << "counter " << k;
	EXPECT_EQ(consumer_ring(c, 0)->committed, 0u);
	EXPECT_EQ(plat_atomic_read(&consumer_ring(c, 0)->busy), 0);

	sim::syscall(57, {3}, 0);
	const auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, PPME_CLOSE_X);
	EXPECT_EQ(info(c).n_events, 1u);
}

} // namespace
