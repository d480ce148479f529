/*
 * The recording workloads: one event per iteration through the real sys_exit
 * probe and through the baseline tracer, for the generic exit (no arguments
 * read) and for a read exit carrying 64 payload bytes from user memory; and
 * a context switch through the sched_switch probe, which has no baseline.
 */
#ifndef MORVO_BENCH_RECORD_BENCH_H
#define MORVO_BENCH_RECORD_BENCH_H

#include <string>
#include <vector>

namespace bench {

/* The measured pairs, by base name ("generic_exit"); the baseline of each
 * is "<name>_baseline". */
const std::vector<std::string> &record_pairs();

/* Workloads measured alone, without a baseline ("context_switch": the
 * sched_switch probe, from the traced process to another task). */
const std::vector<std::string> &record_singles();

/* Records one event each way and compares the records byte for byte
 * (timestamps aside); false, with the difference on stderr, when the
 * baseline does not write what the recorder writes. */
bool baseline_writes_same_bytes();

/* Registers the timed benchmarks ("BM_<name>", "BM_<name>_baseline", and
 * "BM_<name>" of the single workloads). */
void register_record_benchmarks();

/* Under callgrind: one counted region per workload, plus "harness" (the
 * loop alone), each of RECORD_COUNT_ITERATIONS events. */
constexpr long RECORD_COUNT_ITERATIONS = 20000;
void count_record_workloads();

} // namespace bench

#endif
