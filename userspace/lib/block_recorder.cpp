/*
 * Rings to blocks (block_recorder.h).
 */
#include "block_recorder.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "tables/event_info.h"

namespace morvo {

namespace {

enum ThreadRole : uint8_t { ROLE_NONE, ROLE_TEACHES, ROLE_ENDS };

/* What an event of each type does to a reader's thread table: an exit
 * with the thread's process id and command name teaches it, a process
 * exit ends it (thread_table.h). */
const std::array<uint8_t, PPM_EVENT_MAX> &thread_roles()
{
	static const std::array<uint8_t, PPM_EVENT_MAX> roles = [] {
		std::array<uint8_t, PPM_EVENT_MAX> r{};
		for (uint32_t t = 0; t < PPM_EVENT_MAX; t++) {
			const EventInfo &e = g_event_info[t];
			if (std::strcmp(e.name, "procexit") == 0) {
				r[t] = ROLE_ENDS;
				continue;
			}
			bool pid = false, comm = false;
			for (uint32_t i = 0; i < e.nparams && i < PPM_MAX_EVENT_PARAMS; i++) {
				pid |= std::strcmp(e.params[i].name, "pid") == 0 && e.params[i].type == PARAM_PID;
				comm |= std::strcmp(e.params[i].name, "comm") == 0;
			}
			if ((t & 1) && pid && comm)
				r[t] = ROLE_TEACHES;
		}
		return r;
	}();
	return roles;
}

} // namespace

BlockRecorder::BlockRecorder(RingReader &reader, CaptureWriter &file, EventClock clock, ThreadLookup lookup,
			     uint64_t window_ns)
	: m_reader(reader), m_file(file), m_clock(std::move(clock)), m_lookup(std::move(lookup)),
	  m_window(window_ns), m_seen(reader.ring_count())
{
	m_settled.fill(INT64_MIN);
}

int BlockRecorder::write_span(const SpanRef &span, uint32_t ring_size)
{
	/* Block by block up to each thread to be named, its frame before the
	 * event that needs it: a reader puts the frame in that place. */
	const auto &roles = thread_roles();
	size_t from = 0;
	auto flush = [&](size_t to) {
		if (to == from)
			return 0;
		const uint32_t a = (uint32_t)(((uint64_t)span.start + from) % ring_size);
		const uint32_t b = (uint32_t)(((uint64_t)span.start + to) % ring_size);
		const int r = m_file.write_block(span.cpu, ring_size, a, b, span.bytes.subspan(from, to - from));
		from = to;
		return r;
	};
	for (size_t off = 0; m_lookup && off < span.bytes.size();) {
		const uint8_t *rec = span.bytes.data() + off;
		uint32_t len;
		uint16_t type;
		int64_t tid;
		std::memcpy(&len, rec + MORVO_EVENT_LEN_OFFSET, sizeof(len));
		std::memcpy(&type, rec + MORVO_EVENT_TYPE_OFFSET, sizeof(type));
		std::memcpy(&tid, rec + MORVO_EVENT_TID_OFFSET, sizeof(tid));
		const size_t at = off;
		off += len; /* whole records: take_span walked them */
		const uint8_t role = type < PPM_EVENT_MAX ? roles[type] : (uint8_t)ROLE_NONE;
		int64_t &slot = m_settled[(uint64_t)tid % SETTLED_SLOTS];
		if (role == ROLE_TEACHES) {
			m_known.insert(tid);
			slot = tid;
			continue;
		}
		if (slot != tid && !m_known.count(tid)) {
			if (!m_absent.count(tid)) {
				ThreadInfo info;
				if (m_lookup(tid, &info) == 0) {
					if (const int r = flush(at); r < 0)
						return r;
					if (const int r = m_file.write_thread(tid, info); r < 0)
						return r;
					m_known.insert(tid);
				} else {
					m_absent.insert(tid);
				}
			}
			slot = tid;
		}
		if (role == ROLE_ENDS) {
			m_known.erase(tid);
			m_absent.erase(tid);
			slot = INT64_MIN;
		}
	}
	return flush(span.bytes.size());
}

int BlockRecorder::pass(uint64_t *events)
{
	*events = 0;
	const uint64_t start = m_clock();
	/* Everything written so far is released by a pass that starts a
	 * window after it ended; empty passes beyond that change nothing. */
	bool pass_written = false;
	auto open_pass = [&] {
		if (pass_written)
			return 0;
		pass_written = true;
		m_written_start = start;
		return m_file.write_pass(start);
	};
	if (m_any && m_written_start < m_busy_end + m_window)
		if (const int r = open_pass(); r < 0)
			return r;
	bool wrote = false;
	for (size_t i = 0; i < m_reader.ring_count(); i++) {
		SpanRef span;
		for (;;) {
			const int n = m_reader.take_span(i, &span);
			if (n == -EAGAIN)
				break;
			if (n == -EBADMSG) {
				m_faults.push_back(m_reader.fault());
				m_reader.resync(m_reader.fault().ring_index);
				continue;
			}
			if (const int r = open_pass(); r < 0)
				return r;
			if (const int r = write_span(span, m_reader.ring(i).size); r < 0)
				return r;
			*events += span.events;
			m_reader.consume_span(i);
			wrote = true;
			/* One span a pass; one cut short by a bad length is
			 * followed by its fault. */
			if (!m_reader.corrupt(i))
				break;
		}
		const DropCounts now = read_drop_counts(m_reader.ring(i).info);
		if (now == m_seen[i])
			continue;
		if (const int r = open_pass(); r < 0)
			return r;
		if (const int r = m_file.write_loss(LossRecord{start, m_reader.ring(i).cpu, now - m_seen[i]}); r < 0)
			return r;
		m_seen[i] = now;
		wrote = true;
	}
	if (wrote) {
		m_any = true;
		m_busy_end = m_clock();
	}
	return 0;
}

std::vector<RingFault> BlockRecorder::take_faults()
{
	std::vector<RingFault> f;
	f.swap(m_faults);
	return f;
}

} // namespace morvo
