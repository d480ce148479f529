/*
 * The live stream (ring_stream.h).
 */
#include "ring_stream.h"

#include <cerrno>

namespace morvo {

RingStream::RingStream(RingReader &reader, EventClock clock, uint64_t window_ns, size_t max_bytes)
	: m_reader(reader), m_clock(std::move(clock)), m_window(window_ns), m_max_bytes(max_bytes),
	  m_rings(reader.ring_count())
{
	/* Whatever the counters hold already was lost before we looked: the
	 * first pass reports it. */
}

void RingStream::pass()
{
	const uint64_t start = m_clock();
	for (size_t i = 0; i < m_reader.ring_count(); i++) {
		Ring &r = m_rings[i];
		EventRef ref;
		bool drained = false;
		while (m_buffer.bytes() < m_max_bytes) {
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
			it.record.assign(ref.bytes.begin(), ref.bytes.end());
			m_reader.consume();
			r.last_ts = it.ts;
			r.any = true;
			m_buffer.push(std::move(it));
		}
		/* Drops behind events still in the ring are told after them. */
		if (!drained)
			continue;
		const DropCounts now = read_drop_counts(m_reader.ring(i).info);
		if (now == r.seen)
			continue;
		StreamItem it;
		it.kind = StreamItem::Kind::loss;
		it.cpu = m_reader.ring(i).cpu;
		/* After the ring's last event; never before what has left. */
		it.ts = r.any ? r.last_ts : start;
		if (it.ts < m_buffer.emitted_ts())
			it.ts = m_buffer.emitted_ts();
		it.loss = LossRecord{it.ts, it.cpu, now - r.seen};
		r.seen = now;
		m_buffer.push(std::move(it));
	}
	/* An event stamped before start - window was committed by now. */
	const uint64_t limit = start > m_window ? start - m_window : 0;
	if (limit > m_limit)
		m_limit = limit;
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
	m_finished = true;
}

bool RingStream::next(StreamItem *out)
{
	return m_finished ? m_buffer.pop_any(out) : m_buffer.pop(m_limit, out);
}

std::vector<RingFault> RingStream::take_faults()
{
	std::vector<RingFault> f;
	f.swap(m_faults);
	return f;
}

} // namespace morvo
