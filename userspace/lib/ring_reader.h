/*
 * The zero-copy reader of the per-CPU rings.
 *
 * Each ring is a RingInfo page (the driver writes `head` and the counters,
 * we write `tail`) and a data area of S bytes mapped twice back to back, so
 * that an event that wraps past the end of the ring is still one contiguous
 * span starting at `tail`:
 *
 *   data: [ copy 1: 0 ........... S ) [ copy 2: S ......... 2S )
 *                  ^tail   ^head              (same pages again)
 *
 * Protocol with the producer, per ring:
 *   1. load `head` with acquire ordering: every event byte below it is
 *      visible once the load has returned (the driver issues a store
 *      barrier before moving `head`);
 *   2. read the events between our `tail` and `head` in place;
 *   3. after the caller is done with one event, store the new `tail` with
 *      release ordering, so the producer never reuses bytes we still read.
 *
 * The mapped pages are shared with a producer we do not trust for memory
 * safety: every header is checked against the bytes actually published
 * before it is handed out, and a ring whose framing is broken is reported
 * and set aside instead of being walked into the weeds.
 *
 * Concurrency: one reader object per thread; the producer runs concurrently
 * on the CPUs. Nothing here blocks.
 */
#ifndef MORVO_USER_RING_READER_H
#define MORVO_USER_RING_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "morvo_abi.h"

namespace morvo {

/* One CPU's ring as mapped into this process. */
struct RingView {
	RingInfo *info = nullptr;      /* the shared page */
	const uint8_t *data = nullptr; /* 2 x size bytes, second copy mirrors the first */
	uint32_t size = 0;             /* the driver's buffer_bytes_dim */
	uint32_t cpu = 0;              /* the device (CPU) number */
};

/* An event handed out in place; valid until the reader moves on. */
struct EventRef {
	uint32_t cpu = 0;
	std::span<const uint8_t> bytes; /* the whole record, header included */

	uint64_t ts() const { return load<uint64_t>(MORVO_EVENT_TS_OFFSET); }
	int64_t tid() const { return (int64_t)load<uint64_t>(MORVO_EVENT_TID_OFFSET); }
	uint32_t len() const { return load<uint32_t>(MORVO_EVENT_LEN_OFFSET); }
	uint16_t type() const { return load<uint16_t>(MORVO_EVENT_TYPE_OFFSET); }
	uint32_t nparams() const { return load<uint32_t>(MORVO_EVENT_NPARAMS_OFFSET); }

private:
	template <typename T> T load(size_t off) const
	{
		T v;
		std::memcpy(&v, bytes.data() + off, sizeof(T));
		return v;
	}
};

/* What one ring has published since its last span, in place: whole
 * events by their lengths, nothing else checked. Valid until
 * consume_span(). */
struct SpanRef {
	uint32_t cpu = 0;
	uint32_t start = 0; /* ring offsets of its first byte and of its end */
	uint32_t end = 0;
	uint64_t events = 0;
	std::span<const uint8_t> bytes;
};

/* Why a ring was set aside. */
struct RingFault {
	size_t ring_index = 0; /* for resync() */
	uint32_t cpu = 0;
	uint32_t offset = 0; /* the tail at which reading stopped */
	const char *reason = nullptr;
};

/* Checks one record's header against the schema and the bytes available;
 * returns nullptr when it may be handed out, else the reason. */
const char *check_event_header(const uint8_t *rec, uint64_t avail);

class RingReader {
public:
	RingReader() = default;
	explicit RingReader(std::vector<RingView> rings);

	/*
	 * The oldest pending event over all rings (smallest timestamp; ties go
	 * to the lower ring index). Returns 0 with *out set, -EAGAIN when no
	 * ring holds a complete event, or -EBADMSG when a ring has just been
	 * found corrupt (fault() says which and why; that ring is then skipped
	 * until resync()). An event handed out stays pending, and its bytes
	 * reserved, until consume().
	 */
	[[nodiscard]] int next(EventRef *out);
	/* As next(), from ring `ring_index` only. */
	[[nodiscard]] int next_from(size_t ring_index, EventRef *out);

	/* Gives the event last returned by next() back to the producer. */
	void consume();

	/*
	 * Everything ring `ring_index` has published, as one span of whole
	 * events, for a writer that keeps the bytes as they are and leaves
	 * their validation to whoever decodes them. Only the lengths are
	 * walked: a length that leaves the published bytes or is shorter than
	 * a header ends the span before that record, and the ring is reported
	 * corrupt (-EBADMSG, fault()) at once when nothing comes before it,
	 * else by the next call after consume_span(). 0 with *out set,
	 * -EAGAIN when the ring holds nothing new. Not mixed with next().
	 */
	[[nodiscard]] int take_span(size_t ring_index, SpanRef *out);
	/* Gives the span last taken back to the producer. */
	void consume_span(size_t ring_index);

	/* Drops everything a corrupt ring holds (tail = head) and reads it
	 * again from there. */
	void resync(size_t ring_index);

	const RingFault &fault() const { return m_fault; }
	size_t ring_count() const { return m_rings.size(); }
	const RingView &ring(size_t i) const { return m_rings[i].view; }
	bool corrupt(size_t i) const { return m_rings[i].corrupt; }
	/* Events consumed per ring since construction. */
	uint64_t consumed(size_t i) const { return m_rings[i].consumed; }

private:
	struct State {
		RingView view;
		uint32_t tail = 0;       /* our copy; the page's tail is only written */
		uint32_t head = 0;       /* last head seen */
		bool corrupt = false;
		bool pending = false;    /* an event at tail has been validated */
		uint64_t pending_ts = 0;
		uint32_t pending_len = 0;
		uint64_t consumed = 0;
		SpanRef span;              /* taken, not yet consumed */
		const char *span_fault = nullptr;
	};

	/* Validates the event at the ring's tail; false when there is none. */
	bool load_pending(State &s);
	void mark_corrupt(State &s, const char *reason);

	std::vector<State> m_rings;
	RingFault m_fault;
	size_t m_current = SIZE_MAX; /* ring of the event last handed out */
	bool m_new_fault = false;
};

} // namespace morvo

#endif
