/*
 * The reorder window (reorder_buffer.h).
 */
#include "reorder_buffer.h"

namespace morvo {

void ReorderBuffer::push(StreamItem &&item)
{
	m_bytes += item.record.size();
	const uint64_t ts = item.ts;
	m_heap.push(Entry{ts, m_seq++, std::move(item)});
}

bool ReorderBuffer::pop(uint64_t limit, StreamItem *out)
{
	if (m_heap.empty() || m_heap.top().ts > limit)
		return false;
	/* priority_queue hands out only a const top: move out of it anyway,
	 * then pop what is left of it. */
	Entry &top = const_cast<Entry &>(m_heap.top());
	*out = std::move(top.item);
	m_heap.pop();
	m_bytes -= out->record.size();
	if (out->ts < m_emitted)
		m_late++;
	else
		m_emitted = out->ts;
	return true;
}

} // namespace morvo
