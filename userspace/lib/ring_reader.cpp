/*
 * Ring walking and the timestamp merge of the CPUs. See ring_reader.h for
 * the protocol; the reader thread alone runs this code.
 */
#include "ring_reader.h"

#include <cerrno>

#include "tables/event_info.h"

namespace morvo {

const char *check_event_header(const uint8_t *rec, uint64_t avail)
{
	if (avail < MORVO_EVENT_HEADER_LEN)
		return "fewer published bytes than an event header";
	uint32_t len, nparams;
	uint16_t type;
	std::memcpy(&len, rec + MORVO_EVENT_LEN_OFFSET, 4);
	std::memcpy(&type, rec + MORVO_EVENT_TYPE_OFFSET, 2);
	std::memcpy(&nparams, rec + MORVO_EVENT_NPARAMS_OFFSET, 4);
	// The type must be bounded before it indexes g_event_info on the next check.
	if (type >= PPM_EVENT_MAX)
		return "event type out of range";
	if (nparams != g_event_info[type].nparams)
		return "parameter count differs from the schema";
	// Each parameter has a two-byte length slot after the header, so a record with three
	// parameters needs at least the header plus 6 bytes.
	if ((uint64_t)len < MORVO_EVENT_HEADER_LEN + 2ull * nparams)
		return "length shorter than the header and its length slots";
	if (len > avail)
		return "length runs past the published head";
	return nullptr;
}

RingReader::RingReader(std::vector<RingView> rings)
{
	m_rings.reserve(rings.size());
	for (const RingView &v : rings) {
		State s;
		s.view = v;
		s.tail = __atomic_load_n(&v.info->tail, __ATOMIC_RELAXED);
		// Equal head and tail make the ring look drained, so the first load_pending() fetches the
		// real head.
		s.head = s.tail;
		m_rings.push_back(s);
		// A tail outside the ring would place the first read beyond the mapping. The ring is kept,
		// so indexes still match the caller's, but it is set aside from the start.
		if (v.size == 0 || s.tail >= v.size) {
			m_rings.back().tail = 0;
			m_rings.back().head = 0;
			mark_corrupt(m_rings.back(), "tail outside the ring");
		}
	}
}

// `s` must be an element of m_rings, since its index is computed from its address.
void RingReader::mark_corrupt(State &s, const char *reason)
{
	s.corrupt = true;
	s.pending = false;
	m_fault = RingFault{(size_t)(&s - m_rings.data()), s.view.cpu, s.tail, reason};
	m_new_fault = true;
}

bool RingReader::load_pending(State &s)
{
	const uint32_t size = s.view.size;
	// The shared head is loaded again only once everything up to the last one seen has been
	// consumed.
	if (s.tail == s.head) {
		const uint32_t h = __atomic_load_n(&s.view.info->head, __ATOMIC_ACQUIRE);
		if (h >= size) {
			mark_corrupt(s, "head outside the ring");
			return false;
		}
		s.head = h;
		if (s.tail == s.head)
			return false;
	}
	// With size 4096, tail 4000 and head 100, 4096 - 4000 + 100 = 196 bytes are available,
	// contiguous through the second mapping.
	const uint64_t avail = s.head >= s.tail ? s.head - s.tail : (uint64_t)size - s.tail + s.head;
	const uint8_t *rec = s.view.data + s.tail;
	/*
	 * Copy the header out once: the fields checked are the fields used,
	 * whatever the shared page holds a moment later.
	 */
	uint8_t hdr[MORVO_EVENT_HEADER_LEN];
	// With too few bytes `hdr` stays unset; check_event_header() then rejects on `avail` before
	// reading it.
	if (avail >= MORVO_EVENT_HEADER_LEN)
		std::memcpy(hdr, rec, sizeof(hdr));
	if (const char *why = check_event_header(hdr, avail)) {
		mark_corrupt(s, why);
		return false;
	}
	std::memcpy(&s.pending_ts, hdr + MORVO_EVENT_TS_OFFSET, 8);
	std::memcpy(&s.pending_len, hdr + MORVO_EVENT_LEN_OFFSET, 4);
	s.pending = true;
	return true;
}

int RingReader::next(EventRef *out)
{
	size_t best = SIZE_MAX;
	for (size_t i = 0; i < m_rings.size(); i++) {
		State &s = m_rings[i];
		if (s.corrupt)
			continue;
		if (!s.pending && !load_pending(s))
			continue;
		if (best == SIZE_MAX || s.pending_ts < m_rings[best].pending_ts)
			best = i;
	}
	// A fault goes out before any event. The events found in the healthy rings stay pending, so
	// the next call still returns them.
	if (m_new_fault) {
		m_new_fault = false;
		return -EBADMSG;
	}
	if (best == SIZE_MAX)
		return -EAGAIN;
	const State &s = m_rings[best];
	out->cpu = s.view.cpu;
	out->bytes = std::span<const uint8_t>(s.view.data + s.tail, s.pending_len);
	m_current = best;
	return 0;
}

int RingReader::next_from(size_t i, EventRef *out)
{
	if (i >= m_rings.size())
		return -EAGAIN;
	State &s = m_rings[i];
	if (s.corrupt || (!s.pending && !load_pending(s))) {
		if (m_new_fault) {
			m_new_fault = false;
			return -EBADMSG;
		}
		return -EAGAIN;
	}
	out->cpu = s.view.cpu;
	out->bytes = std::span<const uint8_t>(s.view.data + s.tail, s.pending_len);
	m_current = i;
	return 0;
}

void RingReader::consume()
{
	if (m_current >= m_rings.size())
		return;
	State &s = m_rings[m_current];
	// Forgetting the ring makes a second consume() without a new event do nothing.
	m_current = SIZE_MAX;
	if (!s.pending)
		return;
	// Added in 64 bits so the sum cannot wrap before the modulo: tail 4000 plus 196 in a ring of
	// 4096 gives 100.
	s.tail = (uint32_t)(((uint64_t)s.tail + s.pending_len) % s.view.size);
	s.pending = false;
	s.consumed++;
	__atomic_store_n(&s.view.info->tail, s.tail, __ATOMIC_RELEASE);
}

int RingReader::take_span(size_t i, SpanRef *out)
{
	if (i >= m_rings.size())
		return -EAGAIN;
	State &s = m_rings[i];
	if (s.corrupt) {
		if (m_new_fault) {
			m_new_fault = false;
			return -EBADMSG;
		}
		return -EAGAIN;
	}
	const uint32_t size = s.view.size;
	const uint32_t h = __atomic_load_n(&s.view.info->head, __ATOMIC_ACQUIRE);
	if (h >= size) {
		mark_corrupt(s, "head outside the ring");
		// This return already reports the fault; leaving the flag set would report it a second
		// time.
		m_new_fault = false;
		return -EBADMSG;
	}
	s.head = h;
	const uint64_t avail = h >= s.tail ? h - s.tail : (uint64_t)size - s.tail + h;
	if (avail == 0)
		return -EAGAIN;
	/* The lengths alone, one load each, read once: what was walked is
	 * what is handed out, whatever the page holds a moment later. */
	const uint8_t *base = s.view.data + s.tail;
	uint64_t off = 0, events = 0;
	const char *why = nullptr;
	while (off < avail) {
		if (avail - off < MORVO_EVENT_HEADER_LEN) {
			why = "fewer published bytes than an event header";
			break;
		}
		uint32_t len;
		std::memcpy(&len, base + off + MORVO_EVENT_LEN_OFFSET, sizeof(len));
		// This also guarantees progress: a length of 0 would keep the loop on the same record
		// forever.
		if (len < MORVO_EVENT_HEADER_LEN) {
			why = "length shorter than the header and its length slots";
			break;
		}
		if (len > avail - off) {
			why = "length runs past the published head";
			break;
		}
		off += len;
		events++;
	}
	// `avail` is not 0 here, so the loop ran and stopped at its first record, which means `why` is
	// set.
	if (off == 0) {
		mark_corrupt(s, why);
		m_new_fault = false;
		return -EBADMSG;
	}
	// Whole events before a broken record are still handed out; the reason waits here until
	// consume_span() has taken them.
	s.span_fault = why;
	s.span = SpanRef{s.view.cpu, s.tail, (uint32_t)(((uint64_t)s.tail + off) % size), events,
			 std::span<const uint8_t>(base, off)};
	*out = s.span;
	return 0;
}

void RingReader::consume_span(size_t i)
{
	if (i >= m_rings.size())
		return;
	State &s = m_rings[i];
	if (s.span.bytes.empty())
		return;
	// The tail moves before mark_corrupt() runs below, so the fault's offset names the broken
	// record and not the start of the good span.
	s.tail = s.span.end;
	s.consumed += s.span.events;
	s.span = SpanRef{};
	__atomic_store_n(&s.view.info->tail, s.tail, __ATOMIC_RELEASE);
	if (const char *why = s.span_fault) {
		s.span_fault = nullptr;
		// Sets the new-fault flag, which the next take_span() on this ring turns into one
		// -EBADMSG; later calls get -EAGAIN until resync().
		mark_corrupt(s, why);
	}
}

void RingReader::resync(size_t i)
{
	if (i >= m_rings.size())
		return;
	State &s = m_rings[i];
	const uint32_t h = __atomic_load_n(&s.view.info->head, __ATOMIC_ACQUIRE);
	if (h >= s.view.size)
		return; /* still broken: stay set aside */
	s.tail = s.head = h;
	s.corrupt = false;
	s.pending = false;
	s.span = SpanRef{};
	s.span_fault = nullptr;
	// An event handed out before the resync must not be consumed after it, as its length would be
	// added to the new tail.
	if (m_current == i)
		m_current = SIZE_MAX;
	__atomic_store_n(&s.view.info->tail, s.tail, __ATOMIC_RELEASE);
}

} // namespace morvo
