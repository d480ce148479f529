/*
 * The simulated machines the host benchmarks run on.
 *
 * SimCapture: a fresh simulated kernel with the module loaded and one
 * consumer ("capture", pid 200) that opened and mapped every device the way
 * a client does (through the consumer library's simulator backend), with the
 * tracepoints, system calls and snaplen the benchmark asks for. Building one
 * replaces any earlier simulated world.
 *
 * World: the recording benchmarks' machine, one CPU, and a traced process
 * whose system calls and context switches they record. The workloads call the sys_exit probes
 * directly, with preemption held by the caller (sim::PreemptScope), instead
 * of firing the simulated tracepoint: the instruction counts then hold the
 * probe's work and nothing of the simulator's firing machinery.
 * Single-threaded.
 */
#ifndef MORVO_BENCH_WORLD_H
#define MORVO_BENCH_WORLD_H

#include "device_set.h"
#include "main/consumer.h"
#include "main/recorder.h"
#include "platform/sim/sim.h"
#include "tables/arm64_syscalls.h"

#include <memory>
#include <vector>

namespace bench {

/* arm64 system-call numbers of the workloads. */
using arm64::NR_IO_SETUP; /* routed to the generic event */
using arm64::NR_READ;
constexpr u32 SNAPLEN = 80;
constexpr u64 USER_BUF = 0x100000;
constexpr u32 READ_BYTES = 64;

/* Reports a failed set-up step and ends the program. */
[[noreturn]] void fail(const char *what, long err);

struct CaptureSetup {
	u32 cpus = 1;
	std::vector<u32> tracepoints;
	std::vector<long> syscalls;
	u32 snaplen = SNAPLEN;
};

class SimCapture {
public:
	explicit SimCapture(const CaptureSetup &setup);
	~SimCapture();
	SimCapture(const SimCapture &) = delete;
	SimCapture &operator=(const SimCapture &) = delete;

	morvo::DeviceSet &devices() { return *m_devices; }
	Consumer *consumer() const { return m_consumer; }

private:
	std::unique_ptr<morvo::Backend> m_backend;
	std::unique_ptr<morvo::DeviceSet> m_devices;
	Consumer *m_consumer = nullptr;
};

class World {
public:
	/* Consumes everything published, as a reader that keeps up would. */
	void consume() { m_ring->info->tail = m_ring->info->head; }
	CpuRing *ring() const { return m_ring; }

	/* Registers of the two system calls at exit. */
	sim::Regs generic_regs;
	sim::Regs read_regs;
	/* The traced process and the task a context switch hands the CPU to. */
	sim::Task *traced = nullptr;
	sim::Task *other = nullptr;

	static World &get();

private:
	World();
	SimCapture m_capture;
	CpuRing *m_ring = nullptr;
};

} // namespace bench

#endif
