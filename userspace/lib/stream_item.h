/*
 * What a capture stream carries, in time order: events and loss records.
 *
 * A loss record says that the driver lost `drops.lost()` events of one CPU
 * since the previous record of that CPU (or since the capture began), at
 * or before the record's place in the stream: it is placed right after the
 * last event read from that CPU before its counters were seen to move.
 *
 * Plain values.
 */
#ifndef MORVO_USER_STREAM_ITEM_H
#define MORVO_USER_STREAM_ITEM_H

#include <cstdint>
#include <vector>

#include "backend.h"
#include "drop_counters.h"

namespace morvo {

struct LossRecord {
	uint64_t ts = 0;
	uint32_t cpu = 0;
	DropCounts drops;
};

struct StreamItem {
	/* A thread: what a capture file of blocks names in its place in the
	 * stream (capture_stream.h); the live stream has none. */
	enum class Kind : uint8_t { event, loss, thread };
	Kind kind = Kind::event;
	uint32_t cpu = 0;
	uint64_t ts = 0;
	std::vector<uint8_t> record; /* an event's record, header included */
	LossRecord loss;
	int64_t tid = 0; /* thread */
	ThreadInfo thread;
};

} // namespace morvo

#endif
