/*
 * Sustained load in the simulator: every CPU thread makes system calls flat
 * out while one reader thread drains the consumer's rings (default ring
 * size) through the consumer library, as a capture tool does.
 */
#ifndef MORVO_BENCH_SUSTAINED_BENCH_H
#define MORVO_BENCH_SUSTAINED_BENCH_H

#include <cstdint>

namespace bench {

struct SustainedResult {
	uint32_t cpus = 0;
	uint64_t calls_per_cpu = 0;
	uint64_t committed = 0; /* events the reader consumed */
	uint64_t n_events = 0;  /* recordings that reached the room check */
	uint64_t drops = 0;     /* n_drops_buffer + n_drops_page_fault + n_preemptions */
	double seconds = 0;     /* wall time, the start of the producers to the last one's end */
	double cpu_seconds = 0; /* the producers' CPU time, summed */
	/* Per second of a producer's CPU time: a busy host that takes the CPU
	 * away from a producer does not count against it. */
	double events_per_s_per_cpu() const { return cpu_seconds > 0 ? (double)committed / cpu_seconds : 0; }
};

/* Builds its own simulated world (replacing any other). */
SustainedResult run_sustained(uint32_t cpus, uint64_t calls_per_cpu);

} // namespace bench

#endif
