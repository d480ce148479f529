/*
 * Sustained load (see the header). Each producer thread is bound to its own
 * simulated CPU and alternates a 64-byte read (payload captured) with a call
 * routed to the generic event; the reader is an unbound thread of its own.
 */
#include "sustained_bench.h"

#include "device_set.h"
#include "platform/sim/devices.h"
#include "platform/core.h"
#include "platform/sim/sim.h"
#include "ring_reader.h"
#include "sim_backend.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace bench {

namespace {

constexpr u64 kBuf = 0x100000;
constexpr long kNrRead = 63, kNrGeneric = 0;

[[noreturn]] void fail(const char *what, long err)
{
	std::fprintf(stderr, "morvo_bench: sustained load: %s failed (%ld)\n", what, err);
	std::exit(1);
}

} // namespace

SustainedResult run_sustained(uint32_t cpus, uint64_t calls_per_cpu)
{
	sim::reset({.possible_cpus = cpus, .online_cpus = cpus});
	/* A constant clock: a shared, moving one would make the producers
	 * contend on the simulator's counter, a cost no real clock has. */
	sim::set_time_ns(1000000000000ull);
	sim::set_time_step(0);
	sim::bind_cpu(0);
	if (int err = sim::load_module(); err != 0)
		fail("loading the module", err);
	sim::Task *client = sim::create_process(200, "capture");
	sim::Task *proc = sim::create_process(100, "load");
	std::vector<sim::Task *> threads = {proc};
	for (uint32_t i = 1; i < cpus; i++)
		threads.push_back(sim::create_thread(proc));
	sim::put_user_bytes(proc, kBuf, std::string(64, 'q'));

	auto backend = morvo::make_sim_backend(client);
	morvo::DeviceSet devs(*backend);
	if (int err = devs.open(); err != 0)
		fail("opening the devices", err);
	if (int err = devs.enable_tracepoint(1); err != 0)
		fail("enabling sys_exit", err);
	for (long nr : {kNrRead, kNrGeneric})
		if (int err = devs.enable_syscall((u32)nr); err != 0)
			fail("enabling a system call", err);
	if (int err = devs.set_snaplen(80); err != 0)
		fail("setting the snaplen", err);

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
					(void)sim::syscall(kNrGeneric, {}, 0);
				else
					(void)sim::syscall(kNrRead, {3, kBuf, 64}, 64);
			}
		});
	while (ready.load() != cpus)
		;
	const auto t0 = std::chrono::steady_clock::now();
	go.store(true, std::memory_order_release);
	for (auto &t : producers)
		t.join();
	const auto t1 = std::chrono::steady_clock::now();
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
	devs.close();
	backend.reset();
	sim::devices_teardown();
	return res;
}

} // namespace bench
