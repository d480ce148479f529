// Consumers created, configured, read and removed by a client while three
// CPUs keep recording: publication and removal against running probes,
// and the settings and ring resets made under their feet. Meant for the
// ThreadSanitizer build as much as for the plain one.
#include "devices_fixture.h"

#include <atomic>
#include <thread>

namespace {

struct DeviceConcurrencyTest : DeviceTest {};

TEST_F(DeviceConcurrencyTest, ConsumersComeAndGoWhileCpusRecord)
{
	std::vector<sim::Task *> workers;
	for (u32 cpu = 1; cpu < 4; cpu++)
		workers.push_back(sim::create_process((s32)(1000 + cpu), "worker"));

	std::atomic<bool> stop{false};
	std::atomic<u64> calls{0};
	std::vector<std::thread> cpus;
	for (u32 cpu = 1; cpu < 4; cpu++) {
		cpus.emplace_back([&, cpu] {
			sim::bind_cpu(cpu);
			sim::set_current(workers[cpu - 1]);
			while (!stop.load(std::memory_order_relaxed)) {
				close_syscall(cpu);
				calls.fetch_add(1, std::memory_order_relaxed);
			}
		});
	}

	u64 seen = 0;
	for (int round = 0; round < 40; round++) {
		std::vector<sim::File *> files;
		for (u32 minor = 0; minor < 4; minor++)
			files.push_back(open_dev(minor));
		capture_close(files[0]);
		const MappedRing ring = MappedRing::map(files[1 + round % 3], DIM);
		const u64 start = calls.load();
		while (calls.load() < start + 20)
			std::this_thread::yield();
		for (const Event &e : ring.drain()) {
			EXPECT_EQ(e.tid, 1000 + 1 + round % 3) << "only the ring's own CPU writes it";
			seen++;
		}
		/* A late open resets every setting while events are being
		 * recorded with them. */
		ASSERT_EQ(sim::dev_release(files[0]), 0);
		files[0] = open_dev(0);
		EXPECT_EQ(sim::dev_munmap(ring.data_addr, 2 * DIM), 0);
		EXPECT_EQ(sim::dev_munmap(ring.info_addr, PLAT_PAGE_SIZE), 0);
		for (sim::File *f : files)
			ASSERT_EQ(sim::dev_release(f), 0);
		ASSERT_EQ(live_consumers(), 0u);
	}
	stop = true;
	for (std::thread &t : cpus)
		t.join();

	EXPECT_GT(seen, 0u);
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 0u);
	EXPECT_EQ(sim::open_files(), 0u);
}

} // namespace
