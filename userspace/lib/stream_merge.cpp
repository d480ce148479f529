/*
 * The merge by passes (stream_merge.h).
 */
#include "stream_merge.h"

namespace morvo {

void StreamMerge::event(size_t i, StreamItem &&item)
{
	if (i >= m_sources.size())
		m_sources.resize(i + 1);
	m_sources[i].last_ts = item.ts;
	m_sources[i].any = true;
	m_buffer.push(std::move(item));
}

void StreamMerge::loss(size_t i, uint32_t cpu, const DropCounts &drops)
{
	if (i >= m_sources.size())
		m_sources.resize(i + 1);
	const Source &s = m_sources[i];
	StreamItem it;
	it.kind = StreamItem::Kind::loss;
	it.cpu = cpu;
	/* After the source's last event; never before what has left. */
	it.ts = s.any ? s.last_ts : m_start;
	if (it.ts < m_buffer.emitted_ts())
		it.ts = m_buffer.emitted_ts();
	it.loss = LossRecord{it.ts, cpu, drops};
	m_buffer.push(std::move(it));
}

void StreamMerge::end_pass()
{
	/* An event stamped before start - window was committed by now. */
	const uint64_t limit = m_start > m_window ? m_start - m_window : 0;
	if (limit > m_limit)
		m_limit = limit;
}

} // namespace morvo
