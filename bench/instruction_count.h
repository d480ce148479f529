/*
 * Instruction counts of the benchmark workloads, measured by re-running this
 * program under callgrind. Unlike times, the counts do not move with the
 * load of a shared machine, so the ratio lines are computed from them.
 *
 * Protocol: the parent runs `valgrind --tool=callgrind --collect-atstart=no`
 * on its own executable with COUNT_FLAG; the child runs every workload inside
 * counted_region(), which collects only the body and dumps the counts under
 * the region's name; the parent then reads the dump files back.
 *
 * Besides the total, a count splits off the instructions spent inside the
 * simulated kernel (calls into platform/sim from outside it) and how many
 * such calls were made: the rest is the code that would run in the module.
 */
#ifndef MORVO_BENCH_INSTRUCTION_COUNT_H
#define MORVO_BENCH_INSTRUCTION_COUNT_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace bench {

constexpr const char *COUNT_FLAG = "--count-instructions";

struct InstrCount {
	uint64_t total = 0;
	uint64_t platform = 0;       /* inside platform/sim, reached from outside it */
	uint64_t platform_calls = 0; /* calls from outside platform/sim into it */
};

/* Child side: runs `body` with collection on and dumps it as `name`. */
void counted_region(const char *name, const std::function<void()> &body);

/* Parent side: runs this executable under callgrind with COUNT_FLAG and
 * returns the counts by region name; false (with a message on stderr) when
 * valgrind is missing or the run failed. */
bool count_instructions(std::map<std::string, InstrCount> *out);

} // namespace bench

#endif
