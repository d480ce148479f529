/*
 * The live capture stream: every ring's events merged into time order
 * through the reorder window, with the driver's losses in band.
 *
 * poll() makes one pass over the rings: for each ring, it copies out what
 * the ring holds (giving the bytes back to the producer at once), then
 * reads the ring's drop counters; when they moved since the last pass, a
 * loss record of the difference follows the ring's last event. Counters
 * read after the ring's head cover every drop before the events up to that
 * head (the producer counts a drop before it commits a later event), so a
 * loss record never comes before events that were recorded after it.
 * next() then hands out the items that the window has released. The loss
 * records of a ring add up to the counters finish() saw last.
 *
 * Memory is bounded: once the window holds `max_bytes`, a pass leaves the
 * rest in the rings (where the driver counts what no longer fits), and the
 * items leave as the window moves on.
 *
 * One thread: the reader of the rings.
 */
#ifndef MORVO_USER_RING_STREAM_H
#define MORVO_USER_RING_STREAM_H

#include <cstdint>
#include <functional>
#include <vector>

#include "ring_reader.h"
#include "stream_merge.h"

namespace morvo {

/* Nanoseconds of the clock the driver stamps events with. */
using EventClock = std::function<uint64_t()>;

class RingStream {
public:
	static constexpr size_t DEFAULT_MAX_BYTES = 64u << 20;

	RingStream(RingReader &reader, EventClock clock, uint64_t window_ns = REORDER_WINDOW_NS,
		   size_t max_bytes = DEFAULT_MAX_BYTES);

	/* One pass over the rings; returns the number of events read. Rings
	 * found corrupt are set aside, resynchronised and listed in faults(). */
	size_t poll();
	/* The next item the window releases. */
	bool next(StreamItem *out);
	/* A last pass, after which every item is released. */
	void finish();

	/* Ring faults since the last call. */
	std::vector<RingFault> take_faults();
	/* Drop counters of ring i as last read: the sum of its loss records. */
	const DropCounts &accounted(size_t i) const { return m_rings[i].seen; }
	uint64_t late() const { return m_merge.late(); }
	const RingReader &reader() const { return m_reader; }

private:
	struct Ring {
		DropCounts seen;
	};
	void pass();

	RingReader &m_reader;
	EventClock m_clock;
	size_t m_max_bytes;
	StreamMerge m_merge;
	std::vector<Ring> m_rings;
	std::vector<RingFault> m_faults;
};

} // namespace morvo

#endif
