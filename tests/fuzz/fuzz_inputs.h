/*
 * What the coverage-guided fuzzers feed untrusted bytes to, one function per
 * reader: the record decoder (with both output forms) and the live ring
 * stream over rings whose pages hold the bytes. The libFuzzer entry points
 * (fuzz_<reader>.cpp) and the regression cases of tests/unit
 * (fuzz_regressions_test.cpp) call the same functions, so a crash input
 * kept under tests/fuzz/regressions/ replays exactly what the fuzzer ran.
 *
 * Each function returns a digest of what it handed out (events decoded,
 * faults seen), which the regression cases compare with what the input
 * must give. One thread at a time: the ring fixture is shared.
 */
#ifndef MORVO_FUZZ_INPUTS_H
#define MORVO_FUZZ_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace morvo_fuzz {

struct RecordOutcome {
	bool decoded = false;    /* decode_event accepted the record */
	bool partial = false;    /* ... with the record's error set */
	size_t malformed = 0;    /* parameters reported malformed */
	size_t text_bytes = 0;   /* length of the text line */
	std::string json;        /* the JSON line */
};

/* One record as a ring or a file would hold it. */
RecordOutcome fuzz_record(std::span<const uint8_t> data);

/*
 * Ring input layout: two RingInfo pages' first 128 bytes (ring 0, ring 1),
 * then ring 0's data (up to FUZZ_RING_SIZE bytes) and ring 1's (the rest,
 * up to FUZZ_RING_SIZE). After the rings are drained, each ring's head is
 * moved to the low 32 bits of its n_events counter, as a producer (or a
 * process scribbling on the shared page) might, and the stream reads on.
 */
constexpr uint32_t FUZZ_RING_SIZE = 16384;
constexpr size_t FUZZ_RING_INFO_BYTES = 128;

struct RingOutcome {
	size_t events = 0;  /* events the stream handed out */
	size_t losses = 0;  /* loss records */
	size_t faults = 0;  /* rings found corrupt */
	size_t decoded = 0; /* events the decoder accepted */
};

RingOutcome fuzz_ring(std::span<const uint8_t> data);

} // namespace morvo_fuzz

#endif
