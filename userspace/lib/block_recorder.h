/*
 * The live capture into a file of blocks (capture format 3): each pass
 * over the rings writes a pass frame and, per ring, everything it has
 * published as one block, then a loss frame when the ring's drop counters
 * moved. The events are not decoded, copied out or checked one by one
 * (only their lengths are walked, to find whole ones): the bytes go from
 * the mapping to the file, and the ring is given back at once. A reader
 * of the file checks and merges them (capture_stream.h) into the order a
 * live capture prints.
 *
 * Threads: a reader of the file learns them from the events (thread_table.h)
 * and from thread frames. A thread whose first event does not teach it
 * (one that began before the events told of it, a kernel thread) is looked
 * up in the system while it still exists, as the per-event writer does,
 * and written as a thread frame right before the event that needs it (the
 * span is then stored as two blocks around it): for that the headers'
 * thread ids and types are read, and a set is asked only for a thread
 * that is not among the recently settled ones.
 *
 * One thread: the reader of the rings.
 */
#ifndef MORVO_USER_BLOCK_RECORDER_H
#define MORVO_USER_BLOCK_RECORDER_H

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <vector>

#include "capture_file.h"
#include "drop_counters.h"
#include "ring_reader.h"
#include "ring_stream.h"

namespace morvo {

class BlockRecorder {
public:
	/* The system's view of a thread now (0, or -errno when it is gone). */
	using ThreadLookup = std::function<int(int64_t tid, ThreadInfo *out)>;

	BlockRecorder(RingReader &reader, CaptureWriter &file, EventClock clock, ThreadLookup lookup = {},
		      uint64_t window_ns = REORDER_WINDOW_NS);

	/* A thread the file already names (a thread frame written before). */
	void know_thread(int64_t tid) { m_known.insert(tid); }

	/* One pass: 0 with *events set to the events written, or -errno of
	 * the file. Rings found corrupt are set aside, resynchronised and
	 * listed in take_faults(). */
	[[nodiscard]] int pass(uint64_t *events);

	std::vector<RingFault> take_faults();
	/* Drop counters of ring i as last read: the sum of its loss frames. */
	const DropCounts &accounted(size_t i) const { return m_seen[i]; }
	const RingReader &reader() const { return m_reader; }

private:
	/* The span as blocks, with thread frames for the threads in it that
	 * nothing names. */
	[[nodiscard]] int write_span(const SpanRef &span, uint32_t ring_size);

	RingReader &m_reader;
	CaptureWriter &m_file;
	EventClock m_clock;
	ThreadLookup m_lookup;
	uint64_t m_window;
	std::unordered_set<int64_t> m_known;  /* as a reader's thread table has them */
	std::unordered_set<int64_t> m_absent; /* looked up in vain */
	/* Threads known or looked up in vain, by tid modulo the size: the
	 * common case, a thread seen a moment ago, asks no set. */
	static constexpr size_t SETTLED_SLOTS = 256;
	std::array<int64_t, SETTLED_SLOTS> m_settled;
	std::vector<DropCounts> m_seen;
	std::vector<RingFault> m_faults;
	/* When the last pass that wrote anything ended, and the newest start
	 * of a pass frame written: an empty pass is written only while it can
	 * still let earlier events out of the reader's window. */
	uint64_t m_busy_end = 0;
	uint64_t m_written_start = 0;
	bool m_any = false;
};

} // namespace morvo

#endif
