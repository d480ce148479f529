/*
 * Sustained load (see the header). Each producer thread is bound to its own
 * simulated CPU and alternates a 64-byte read (payload captured) with a call
 * routed to the generic event; the reader is an unbound thread of its own
 * that polls the rings without pause.
 */
#include "sustained_bench.h"

#include "bench_world.h"
#include "ring_reader.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr u64 BUF_ADDR = 0x100000;
constexpr long NR_READ_CALL = NR_READ, NR_GENERIC = NR_IO_SETUP;
constexpr uint64_t PACE_BATCH = 1000;

} // namespace

SustainedResult run_sustained(uint32_t cpus, uint64_t calls_per_cpu, double calls_per_s)
{
	SimCapture capture({.cpus = cpus, .tracepoints = {TP_SYS_EXIT}, .syscalls = {NR_READ_CALL, NR_GENERIC}});
	morvo::DeviceSet &devs = capture.devices();
	/* A constant clock: a shared, moving one would make the producers
	 * contend on the simulator's counter, a cost no real clock has. */
	sim::set_time_ns(1000000000000ull);
	sim::set_time_step(0);
	sim::Task *proc = sim::create_process(100, "load");
	std::vector<sim::Task *> threads = {proc};
	for (uint32_t i = 1; i < cpus; i++)
		threads.push_back(sim::create_thread(proc));
	sim::put_user_bytes(proc, BUF_ADDR, std::string(64, 'q'));

	std::atomic<uint32_t> ready{0};
	std::atomic<bool> go{false}, producers_done{false};
	std::atomic<uint64_t> consumed{0};
	std::thread reader([&, rings = devs.rings()] {
		morvo::RingReader r(rings);
		uint64_t n = 0;
		for (;;) {
			morvo::EventRef ev;
			const int rc = r.next(&ev);
			if (rc == 0) {
				r.consume();
				n++;
			} else if (rc != -EAGAIN) {
				fail("reading a ring", rc);
			} else if (producers_done.load(std::memory_order_acquire)) {
				/* One more look: events published before the flag. */
				if (r.next(&ev) != 0)
					break;
				r.consume();
				n++;
			}
		}
		consumed = n;
	});

	using clock = std::chrono::steady_clock;
	clock::time_point t0;
	std::vector<std::thread> producers;
	for (uint32_t cpu = 0; cpu < cpus; cpu++)
		producers.emplace_back([&, cpu] {
			sim::bind_cpu(cpu);
			sim::set_current(threads[cpu]);
			ready++;
			while (!go.load(std::memory_order_acquire))
				;
			for (uint64_t i = 0; i < calls_per_cpu; i++) {
				if (i & 1)
					(void)sim::syscall(NR_GENERIC, {}, 0);
				else
					(void)sim::syscall(NR_READ_CALL, {3, BUF_ADDR, 64}, 64);
				/* Paced: a producer ahead of its schedule waits; one
				 * behind (the host took its CPU) catches up at full
				 * speed. */
				if (calls_per_s > 0 && (i + 1) % PACE_BATCH == 0)
					std::this_thread::sleep_until(
						t0 + std::chrono::duration_cast<clock::duration>(
							     std::chrono::duration<double>((double)(i + 1) / calls_per_s)));
			}
		});
	while (ready.load() != cpus)
		;
	t0 = clock::now();
	go.store(true, std::memory_order_release);
	for (auto &t : producers)
		t.join();
	const auto t1 = clock::now();
	producers_done.store(true, std::memory_order_release);
	reader.join();

	SustainedResult res;
	res.cpus = cpus;
	res.calls_per_cpu = calls_per_cpu;
	res.committed = consumed;
	res.seconds = std::chrono::duration<double>(t1 - t0).count();
	for (const morvo::RingView &v : devs.rings()) {
		res.n_events += v.info->n_events;
		res.drops += v.info->n_drops_buffer + v.info->n_drops_page_fault + v.info->n_preemptions;
	}
	return res;
}

} // namespace bench
