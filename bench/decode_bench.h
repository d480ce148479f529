/*
 * The user-space decoder's throughput: decode_event over a buffer of
 * records the recorder produced in the simulator for a mix of the calls a
 * busy service makes (reads and writes with payload, closes, futexes, memory
 * calls, opens, context switches).
 */
#ifndef MORVO_BENCH_DECODE_BENCH_H
#define MORVO_BENCH_DECODE_BENCH_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

struct RecordBuffer {
	std::vector<uint8_t> bytes;
	std::vector<size_t> offsets; /* start of each record */
	size_t event_types = 0;      /* distinct event numbers in it */
};

/* Builds the buffer in a simulated world of its own (replacing any other). */
RecordBuffer make_record_buffer();

/* Decodes every record once; returns how many decoded, or -1 on the first
 * record the decoder refuses (a driver/decoder mismatch). */
long decode_all(const RecordBuffer &buf);

/* Bytes per second, the median of several timed passes. */
double decode_bytes_per_second(const RecordBuffer &buf);

} // namespace bench

#endif
