/*
 * The cost of reading the rings into a capture file, per event: the block
 * writer of `morvo-capture -w` (a pass stores each ring's published span
 * as it is) against the per-event path it replaced (every event copied out
 * of the ring, merged, decoded and written as a frame), over the records of
 * decode_bench's buffer in a ring mapped twice as the driver maps one.
 * Counted with callgrind (user-space instructions: the file's write calls
 * count their library part, not the kernel's).
 */
#ifndef MORVO_BENCH_READER_BENCH_H
#define MORVO_BENCH_READER_BENCH_H

#include <cstdint>

#include "decode_bench.h"

namespace bench {

/* Events each reader region reads; a pass sees READER_PASS_EVENTS. */
constexpr uint64_t READER_EVENTS = 20000;
constexpr uint64_t READER_PASS_EVENTS = 64;

/* Child side (under callgrind): the regions "reader blocks", "reader
 * frames" and "reader producer" (filling the ring alone, which the other
 * two include), each after a warm-up of its own. */
void count_reader_workloads(const RecordBuffer &buf);

} // namespace bench

#endif
