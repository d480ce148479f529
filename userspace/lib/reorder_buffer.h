/*
 * The bounded reorder window that puts the per-CPU streams in time order.
 *
 * Each CPU's ring is in time order (nearly: see below), but the rings are
 * read one after the other, and an event stamped at t on one CPU may be
 * committed after an event stamped later on another CPU has been read. So
 * items wait here until their timestamp is older than a limit that the
 * reader knows no older item can still arrive below: live, the start of
 * the last complete pass over all rings minus the window (an event is
 * committed within the window of its timestamp); from a file, the newest
 * timestamp read minus the window. Items leave in (timestamp, arrival)
 * order, so a loss record pushed after an event of the same timestamp
 * stays after it.
 *
 * An item that arrives below what has already left (its commit was later
 * than the window) leaves at once and is counted as late(); the order of
 * the stream is then broken by that much, and says so.
 *
 * One thread.
 */
#ifndef MORVO_USER_REORDER_BUFFER_H
#define MORVO_USER_REORDER_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <queue>
#include <vector>

#include "stream_item.h"

namespace morvo {

/* How far behind its timestamp an event may be committed and still be put
 * in its place: the probe's own time, plus a virtual CPU preempted by the
 * host, with room to spare. */
constexpr uint64_t REORDER_WINDOW_NS = 50000000;

class ReorderBuffer {
public:
	void push(StreamItem &&item);
	/* The oldest item, when its timestamp is at most `limit`. */
	bool pop(uint64_t limit, StreamItem *out);
	/* The oldest item whatever its timestamp (the end of the stream). */
	bool pop_any(StreamItem *out) { return pop(UINT64_MAX, out); }

	bool empty() const { return m_heap.empty(); }
	/* Bytes of the records held. */
	size_t bytes() const { return m_bytes; }
	/* The timestamp of the last item handed out. */
	uint64_t emitted_ts() const { return m_emitted; }
	uint64_t late() const { return m_late; }

private:
	struct Entry {
		uint64_t ts;
		uint64_t seq;
		StreamItem item;
	};
	struct Later {
		bool operator()(const Entry &a, const Entry &b) const
		{
			return a.ts != b.ts ? a.ts > b.ts : a.seq > b.seq;
		}
	};

	std::priority_queue<Entry, std::vector<Entry>, Later> m_heap;
	uint64_t m_seq = 0;
	size_t m_bytes = 0;
	uint64_t m_emitted = 0;
	uint64_t m_late = 0;
};

} // namespace morvo

#endif
