/*
 * The recording workloads (see the header). Both sides get the same
 * registers, the same consumer and the same ring, and the reader keeps up,
 * so every iteration commits one event of the same bytes.
 */
#include "record_bench.h"

#include "baseline_tracer.h"
#include "bench_world.h"
#include "instruction_count.h"
#include "main/probes.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <span>

namespace bench {

namespace {

using Probe = void (*)(void *, plat_regs *, long);

struct Workload {
	const char *name;
	Probe probe;
	sim::Regs World::*regs;
};

const Workload workload_table[] = {
	{"generic_exit", syscall_exit_probe, &World::generic_regs},
	{"generic_exit_baseline", baseline_sys_exit_probe, &World::generic_regs},
	{"user_buffer_64", syscall_exit_probe, &World::read_regs},
	{"user_buffer_64_baseline", baseline_sys_exit_probe, &World::read_regs},
};

/* A context switch from the traced process to another task and straight
 * back to it as current (the probe records the switch; the simulated
 * current stays the traced process). */
void context_switch(void *, plat_regs *, long)
{
	World &w = World::get();
	sched_switch_probe(nullptr, false, as_plat(w.traced), as_plat(w.other), 0);
}

const Workload single_workloads[] = {
	{"context_switch", context_switch, &World::generic_regs},
};

/* The loop of a counted region without the probe, to subtract. */
__attribute__((noinline)) void no_probe(void *, plat_regs *, long) { __asm__ __volatile__("" ::: "memory"); }

/* One event; false when nothing was committed. */
inline bool fire(World &w, Probe probe, sim::Regs &regs)
{
	const u32 before = w.ring()->head;
	probe(nullptr, as_plat(&regs), (long)regs.regs[0]);
	const bool committed = w.ring()->head != before;
	w.consume();
	return committed;
}

void run_timed(benchmark::State &state, const Workload &wl)
{
	World &w = World::get();
	sim::PreemptScope preempt;
	sim::Regs &regs = w.*wl.regs;
	for (auto _ : state)
		if (!fire(w, wl.probe, regs))
			state.SkipWithError("event not committed");
}

/* The record the probe just wrote, read back from the ring. */
std::vector<u8> record_one(World &w, Probe probe, sim::Regs &regs)
{
	const u32 at = w.ring()->head;
	if (!fire(w, probe, regs))
		return {};
	u32 len;
	std::memcpy(&len, w.ring()->data + at + 16, 4);
	return std::vector<u8>(w.ring()->data + at, w.ring()->data + at + len);
}

} // namespace

const std::vector<std::string> &record_pairs()
{
	static const std::vector<std::string> pairs = {"generic_exit", "user_buffer_64"};
	return pairs;
}

const std::vector<std::string> &record_singles()
{
	static const std::vector<std::string> singles = {"context_switch"};
	return singles;
}

bool baseline_writes_same_bytes()
{
	World &w = World::get();
	sim::PreemptScope preempt;
	bool same = true;
	for (size_t i = 0; i < std::size(workload_table); i += 2) {
		const Workload &rec = workload_table[i], &base = workload_table[i + 1];
		std::vector<u8> a = record_one(w, rec.probe, w.*rec.regs);
		std::vector<u8> b = record_one(w, base.probe, w.*base.regs);
		if (a.size() < 16 || a.size() != b.size() ||
		    std::memcmp(a.data() + 8, b.data() + 8, a.size() - 8) != 0) {
			std::fprintf(stderr, "morvo_bench: %s writes %zu bytes, its baseline %zu bytes (or others)\n",
				     rec.name, a.size(), b.size());
			same = false;
		}
	}
	return same;
}

void register_record_benchmarks()
{
	for (std::span<const Workload> table : {std::span<const Workload>(workload_table), std::span<const Workload>(single_workloads)})
		for (const Workload &wl : table)
			benchmark::RegisterBenchmark((std::string("BM_") + wl.name).c_str(),
						     [&wl](benchmark::State &s) { run_timed(s, wl); });
}

void count_record_workloads()
{
	World &w = World::get();
	sim::PreemptScope preempt;
	/* Warm every path first (ring pages, lazy state) inside a region of
	 * its own: callgrind counts calls even while it does not collect, and
	 * resets a call site's count only when it dumps a cost for it. */
	const std::span<const Workload> tables[] = {workload_table, single_workloads};
	counted_region("warm-up", [&] {
		for (std::span<const Workload> table : tables)
			for (const Workload &wl : table)
				for (int i = 0; i < 1000; i++)
					(void)fire(w, wl.probe, w.*wl.regs);
	});
	auto count = [&](const char *name, Probe probe, sim::Regs &regs) {
		counted_region(name, [&] {
			for (long i = 0; i < RECORD_COUNT_ITERATIONS; i++)
				(void)fire(w, probe, regs);
		});
	};
	count("harness", no_probe, w.generic_regs);
	for (std::span<const Workload> table : tables)
		for (const Workload &wl : table)
			count(wl.name, wl.probe, w.*wl.regs);
}

} // namespace bench
