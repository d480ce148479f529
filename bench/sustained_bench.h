/*
 * Sustained load in the simulator: every CPU thread makes system calls while
 * one reader thread drains the consumer's rings (default ring size) through
 * the consumer library, as a capture tool does. Wall-clock rates: on a
 * shared machine they move with its load (a producer or the reader may lose
 * its CPU for a while), the drop count less so when paced below capacity.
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
	double events_per_s_per_cpu() const { return seconds > 0 ? (double)committed / seconds / cpus : 0; }
};

/*
 * Builds its own simulated world (replacing any other). calls_per_s > 0
 * paces every producer at that many calls (one event each) per second;
 * 0 runs them flat out.
 */
SustainedResult run_sustained(uint32_t cpus, uint64_t calls_per_cpu, double calls_per_s);

} // namespace bench

#endif
