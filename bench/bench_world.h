/*
 * The simulated machine the host benchmarks run on: the module loaded, one
 * consumer that opened and mapped every device the way a client does
 * (through the consumer library's simulator backend), and a traced process
 * whose system calls the benchmarks record.
 *
 * The workloads call the sys_exit probes directly, with preemption held by
 * the caller (sim::PreemptScope), instead of firing the simulated
 * tracepoint: the instruction counts then hold the probe's work and nothing
 * of the simulator's firing machinery. Single-threaded, except for the
 * sustained-load benchmark, which builds its own world.
 */
#ifndef MORVO_BENCH_WORLD_H
#define MORVO_BENCH_WORLD_H

#include "device_set.h"
#include "main/consumer.h"
#include "main/recorder.h"
#include "platform/sim/sim.h"

#include <memory>

namespace bench {

/* arm64 system-call numbers of the workloads. */
constexpr long NR_IO_SETUP = 0; /* routed to the generic event */
constexpr long NR_READ = 63;
constexpr u32 SNAPLEN = 80;
constexpr u64 USER_BUF = 0x100000;
constexpr u32 READ_BYTES = 64;

class World {
public:
	/* Consumes everything published, as a reader that keeps up would. */
	void consume() { m_ring->info->tail = m_ring->info->head; }
	Consumer *consumer() const { return m_consumer; }
	CpuRing *ring() const { return m_ring; }

	/* Registers of the two system calls at exit. */
	sim::Regs generic_regs;
	sim::Regs read_regs;

	static World &get();

private:
	World();
	std::unique_ptr<morvo::Backend> m_backend;
	std::unique_ptr<morvo::DeviceSet> m_devices;
	Consumer *m_consumer = nullptr;
	CpuRing *m_ring = nullptr;
};

} // namespace bench

#endif
