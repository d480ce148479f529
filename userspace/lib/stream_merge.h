/*
 * The merge of the per-CPU streams into one, by passes: what a pass read
 * from each CPU goes into the reorder window, a CPU's counters that moved
 * become a loss record placed after that CPU's last event, and at the end
 * of a pass the window may release what is older than the pass's start
 * minus the window (an event is committed within the window of its
 * timestamp).
 *
 * The live stream (ring_stream.h) feeds it from the rings; a capture file
 * of blocks (capture_stream.h) feeds it the very same passes again, which
 * is why both read back in the same order.
 *
 * One thread.
 */
#ifndef MORVO_USER_STREAM_MERGE_H
#define MORVO_USER_STREAM_MERGE_H

#include <cstdint>
#include <vector>

#include "reorder_buffer.h"

namespace morvo {

class StreamMerge {
public:
	StreamMerge(size_t sources, uint64_t window_ns) : m_window(window_ns), m_sources(sources) {}

	/* A pass that began at `start`, in the events' clock. */
	void begin_pass(uint64_t start) { m_start = start; }
	/* An event of source `i` (a ring, a file's CPU), in its order. */
	void event(size_t i, StreamItem &&item);
	/* Drops of source `i` counted since its previous loss record, read
	 * after its events of this pass. */
	void loss(size_t i, uint32_t cpu, const DropCounts &drops);
	/* Lets the window release what the pass's start vouches for. */
	void end_pass();
	/* Releases everything from now on (the end of the stream). */
	void finish() { m_finished = true; }

	bool next(StreamItem *out) { return m_finished ? m_buffer.pop_any(out) : m_buffer.pop(m_limit, out); }
	size_t bytes() const { return m_buffer.bytes(); }
	uint64_t late() const { return m_buffer.late(); }

private:
	struct Source {
		uint64_t last_ts = 0;
		bool any = false;
	};
	uint64_t m_window;
	std::vector<Source> m_sources;
	ReorderBuffer m_buffer;
	uint64_t m_start = 0;
	uint64_t m_limit = 0;
	bool m_finished = false;
};

} // namespace morvo

#endif
