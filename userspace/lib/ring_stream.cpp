/*
 * The live stream (ring_stream.h).
 */
#include "ring_stream.h"

#include <cerrno>

namespace morvo {

// Drains the rings into the merge and hands items back in time order. poll() and finish() both run
// pass(), which notes its start, copies events out and then accounts for drops; next() takes what
// the merge has released. The reader is held by reference, so it must outlive the stream.
RingStream::RingStream(RingReader &reader, EventClock clock, uint64_t window_ns, size_t max_bytes)
	: m_reader(reader), m_clock(std::move(clock)), m_max_bytes(max_bytes),
	  m_merge(reader.ring_count(), window_ns), m_rings(reader.ring_count())
{
	/* Whatever the counters hold already was lost before we looked: the
	 * first pass reports it. */
}

void RingStream::pass()
{
	// The clock is read before the first ring, since end_pass() sets the release limit to this
	// start minus the window; a later reading could release items ahead of events a ring had not
	// yet shown.
	m_merge.begin_pass(m_clock());
	for (size_t i = 0; i < m_reader.ring_count(); i++) {
		Ring &r = m_rings[i];
		EventRef ref;
		bool drained = false;
		while (m_merge.bytes() < m_max_bytes) {
			const int n = m_reader.next_from(i, &ref);
			if (n == -EAGAIN) {
				drained = true;
				break;
			}
			if (n == -EBADMSG) {
				m_faults.push_back(m_reader.fault());
				m_reader.resync(m_reader.fault().ring_index);
				continue;
			}
			StreamItem it;
			it.kind = StreamItem::Kind::event;
			it.cpu = ref.cpu;
			it.ts = ref.ts();
			// Copied before consume(), which gives the bytes back to the producer.
			it.record.assign(ref.bytes.begin(), ref.bytes.end());
			m_reader.consume();
			m_merge.event(i, std::move(it));
		}
		/* Drops behind events still in the ring are told after them. */
		if (!drained)
			continue;
		const DropCounts now = read_drop_counts(m_reader.ring(i).info);
		if (now == r.seen)
			continue;
		m_merge.loss(i, m_reader.ring(i).cpu, now - r.seen);
		r.seen = now;
	}
	m_merge.end_pass();
}

size_t RingStream::poll()
{
	uint64_t before = 0;
	for (size_t i = 0; i < m_reader.ring_count(); i++)
		before += m_reader.consumed(i);
	pass();
	uint64_t after = 0;
	for (size_t i = 0; i < m_reader.ring_count(); i++)
		after += m_reader.consumed(i);
	return (size_t)(after - before);
}

void RingStream::finish()
{
	pass();
	m_merge.finish();
}

bool RingStream::next(StreamItem *out)
{
	return m_merge.next(out);
}

std::vector<RingFault> RingStream::take_faults()
{
	std::vector<RingFault> f;
	f.swap(m_faults);
	return f;
}

} // namespace morvo
