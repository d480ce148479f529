// Every simulated CPU records on its own thread while a reader drains all
// rings concurrently and validates each event's framing and schema. Short in
// `make check` (under ThreadSanitizer), longer with MORVO_STRESS_SECONDS.
#include "engine_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

struct StressTest : EngineTest {};

TEST_F(StressTest, ConcurrentRecordingAndReading)
{
	// atof returns 0 for text that is not a number, so such a setting ends the reading loop at
	// once.
	const char *env = std::getenv("MORVO_STRESS_SECONDS");
	const double seconds = env ? std::atof(env) : 1.0;
	Consumer *c = make_consumer((1u << TP_SYS_ENTER) | (1u << TP_SYS_EXIT) | (1u << TP_SCHED_SWITCH));
	sim::set_time_step(1);

	std::atomic<bool> stop{false};
	// Each thread adds its own count once, as it ends, so the total is complete only after the
	// joins.
	std::atomic<u64> produced{0};
	/* The world is built before any CPU thread runs. */
	sim::Task *tasks[4], *others[4];
	for (u32 cpu = 0; cpu < 4; cpu++) {
		tasks[cpu] = sim::create_process(1000 + cpu, "stress");
		others[cpu] = sim::create_process(2000 + cpu, "other");
		// The strings are 100, 150, 200 and 250 characters long, one length per CPU.
		sim::put_user_bytes(tasks[cpu], 0x10000, std::string(100 + cpu * 50, 'x') + '\0');
	}
	std::vector<std::thread> cpus;
	for (u32 cpu = 0; cpu < 4; cpu++) {
		cpus.emplace_back([&, cpu] {
			sim::bind_cpu(cpu);
			sim::Task *t = tasks[cpu];
			sim::Task *other = others[cpu];
			sim::set_current(t);
			u64 n = 0;
			while (!stop.load(std::memory_order_relaxed)) {
				sim::syscall(57, {3}, 0);
				sim::syscall(49, {0x10000}, 0);
				sim::syscall(204, {}, 0);
				sim::syscall(0, {}, 0);
				sim::fire_sched_switch(t, other);
				// The next pass must record its syscalls as t again, whatever task the switch left
				// current.
				sim::set_current(t);
				// Four syscalls and one switch; the final sum holds only if each of them ends up
				// as one event, stored or dropped.
				n += 5;
			}
			produced += n;
		});
	}

	u64 consumed = 0;
	const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	while (std::chrono::steady_clock::now() < until)
		for (u32 cpu = 0; cpu < 4; cpu++)
			for (const Event &e : drain(c, cpu)) {
				consumed++;
				EXPECT_TRUE(e.type == 5 || e.type == 95 || e.type == 39 || e.type == 1 || e.type == 152)
					<< e.type;
				if (HasFailure())
					break;
			}
	stop = true;
	for (auto &t : cpus)
		t.join();
	// With the producers joined nothing more is committed, so this last pass collects what they
	// wrote after the reader's final round. Without it consumed would fall short of recorded.
	for (u32 cpu = 0; cpu < 4; cpu++)
		consumed += drain(c, cpu).size();

	u64 recorded = 0, drops = 0;
	for (u32 cpu = 0; cpu < 4; cpu++) {
		recorded += consumer_ring(c, cpu)->committed;
		drops += info(c, cpu).n_drops_buffer;
		// n_events counts dropped events as well as committed ones.
		EXPECT_EQ(info(c, cpu).n_events, consumer_ring(c, cpu)->committed + info(c, cpu).n_drops_buffer);
	}
	EXPECT_EQ(consumed, recorded) << "every committed event is read exactly once";
	EXPECT_EQ(recorded + drops, produced.load()) << "nothing is lost silently";
	// The equalities above would also hold for idle threads and empty rings; this floor rules that
	// out.
	EXPECT_GT(consumed, 1000u);
}

} // namespace
