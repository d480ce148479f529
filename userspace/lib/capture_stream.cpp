/*
 * Capture files back to a stream (capture_stream.h).
 */
#include "capture_stream.h"

#include <cerrno>
#include <cstring>

#include "morvo_abi.h"

namespace morvo {

namespace {

// Tells a record that the end of the file cut off from a damaged one: with 50 bytes left, a length
// of 80 runs past, and so does a rest too short for a header. The length itself is not validated,
// so this serves cut blocks only.
bool record_runs_past(std::span<const uint8_t> rest)
{
	if (rest.size() < MORVO_EVENT_HEADER_LEN)
		return true;
	uint32_t len;
	std::memcpy(&len, rest.data() + MORVO_EVENT_LEN_OFFSET, sizeof(len));
	return len > rest.size();
}

} // namespace

int CaptureStream::open(const std::string &path)
{
	const int r = m_file.open(path);
	if (r < 0)
		m_error = m_file.error();
	return r;
}

int CaptureStream::open_memory(std::span<const uint8_t> bytes)
{
	const int r = m_file.open_memory(bytes);
	if (r < 0)
		m_error = m_file.error();
	return r;
}

bool CaptureStream::release(CaptureItem *out)
{
	StreamItem it;
	bool got;
	// Version 1 items wait in m_window until the newest timestamp is far enough ahead, or until
	// the input ends; the test on m_newest keeps the subtraction from wrapping. Merged items of
	// version 3 come from m_merge.
	if (header().format_version == CAPTURE_FORMAT_V1)
		got = m_ended ? m_window.pop_any(&it)
			      : m_newest >= REORDER_WINDOW_NS && m_window.pop(m_newest - REORDER_WINDOW_NS, &it);
	else
		got = m_merge.next(&it);
	if (!got)
		return false;
	switch (it.kind) {
	case StreamItem::Kind::thread:
		out->kind = CaptureItem::Kind::thread;
		out->tid = it.tid;
		out->thread = std::move(it.thread);
		out->item = StreamItem{};
		return true;
	case StreamItem::Kind::loss:
		out->kind = CaptureItem::Kind::loss;
		break;
	case StreamItem::Kind::event:
		out->kind = CaptureItem::Kind::event;
		break;
	}
	out->item = std::move(it);
	return true;
}

void CaptureStream::end_input()
{
	/* Thread frames after the last block: nothing comes to place them by. */
	for (auto &[tid, info] : m_threads) {
		StreamItem it;
		it.kind = StreamItem::Kind::thread;
		it.ts = UINT64_MAX;
		it.tid = tid;
		it.thread = std::move(info);
		m_merge.event(0, std::move(it));
	}
	m_threads.clear();
	// No frame marks the end of a pass: the next pass frame closes it, and for the last pass this
	// does, before finish().
	if (m_in_pass)
		m_merge.end_pass();
	m_in_pass = false;
	m_merge.finish();
	m_ended = true;
}

// Splits a block into records for m_merge. Records before a damaged one have been handed over
// already and still come out. The loop goes by the bytes present, not by span_end, as a cut block
// holds fewer.
int CaptureStream::take_block(const CaptureFrame &f, uint64_t frame_offset)
{
	/* Where the span's first byte sits in the file. */
	const uint64_t base = frame_offset + CAPTURE_FRAME_HEADER + CAPTURE_BLOCK_HEAD;
	size_t off = 0;
	while (off < f.span.size()) {
		const char *why = nullptr;
		/* The end of a block the file cut short is no damage of its own. */
		if (f.cut && record_runs_past(f.span.subspan(off)))
			break;
		const uint32_t len = check_file_record(f.span.subspan(off), &why);
		if (len == 0) {
			m_error = "corrupt event at byte offset " + std::to_string(base + off) + " (cpu " +
				  std::to_string(f.cpu) + ", ring offset " +
				  std::to_string(((uint64_t)f.span_start + off) % f.ring_size) + "): " + why;
			return -EBADMSG;
		}
		StreamItem it;
		it.kind = StreamItem::Kind::event;
		it.cpu = f.cpu;
		std::memcpy(&it.ts, f.span.data() + off + MORVO_EVENT_TS_OFFSET, sizeof(it.ts));
		// Copied, because the span is valid only until the next read while the merge may hold the
		// record longer.
		it.record.assign(f.span.begin() + (ptrdiff_t)off, f.span.begin() + (ptrdiff_t)(off + len));
		/* The threads the writer named for this event, right before it. */
		for (auto &[tid, info] : m_threads) {
			StreamItem t;
			t.kind = StreamItem::Kind::thread;
			t.cpu = f.cpu;
			t.ts = it.ts;
			t.tid = tid;
			t.thread = std::move(info);
			m_merge.event(f.cpu, std::move(t));
		}
		m_threads.clear();
		m_merge.event(f.cpu, std::move(it));
		off += len;
	}
	return 0;
}

int CaptureStream::fill(CaptureItem *out)
{
	const uint32_t version = header().format_version;
	for (;;) {
		const uint64_t at = m_file.offset();
		CaptureFrame f;
		const int n = m_file.next(&f);
		if (n == 0)
			return 0;
		if (n < 0) {
			m_error = m_file.error();
			return n;
		}
		switch (f.kind) {
		case CAPTURE_FRAME_THREAD:
			// Inside a pass a thread frame waits for the next record of a block, whose CPU and
			// timestamp it takes; before the first pass it is handed out at once.
			if (m_in_pass) {
				m_threads.emplace_back(f.tid, f.thread);
				break;
			}
			out->kind = CaptureItem::Kind::thread;
			out->tid = f.tid;
			out->thread = f.thread;
			out->item = StreamItem{};
			return 1;
		case CAPTURE_FRAME_LOSS:
			// Older files have their losses in place already; in version 3 the merge places them,
			// without the frame's timestamp.
			if (version < CAPTURE_FORMAT_VERSION) {
				out->kind = CaptureItem::Kind::loss;
				out->item = StreamItem{StreamItem::Kind::loss, f.cpu, f.loss.ts, {}, f.loss};
				return 1;
			}
			m_merge.loss(f.cpu, f.cpu, f.loss.drops);
			break;
		case CAPTURE_FRAME_EVENT: {
			StreamItem it;
			it.cpu = f.cpu;
			std::memcpy(&it.ts, f.record.data() + MORVO_EVENT_TS_OFFSET, sizeof(it.ts));
			it.record.assign(f.record.begin(), f.record.end());
			if (version == CAPTURE_FORMAT_FRAMES) {
				out->kind = CaptureItem::Kind::event;
				out->item = std::move(it);
				return 1;
			}
			if (version == CAPTURE_FORMAT_V1) {
				m_newest = std::max(m_newest, it.ts);
				m_window.push(std::move(it));
			} else {
				m_merge.event(f.cpu, std::move(it));
			}
			break;
		}
		case CAPTURE_FRAME_PASS:
			if (m_in_pass)
				m_merge.end_pass();
			m_merge.begin_pass(f.pass_start);
			m_in_pass = true;
			break;
		case CAPTURE_FRAME_BLOCK:
			if (const int r = take_block(f, at); r < 0)
				return r;
			break;
		}
		if (release(out))
			return 1;
	}
}

int CaptureStream::next(CaptureItem *out)
{
	/* Nothing of the previous item stays behind. */
	out->tid = 0;
	out->thread = ThreadInfo{};
	// Whatever is ready goes out before more is read, since one frame can make several items
	// ready.
	if (release(out))
		return 1;
	if (!m_ended) {
		const int r = fill(out);
		if (r > 0)
			return 1;
		/* The end, or damage: what was read before it leaves first. */
		m_status = r;
		end_input();
		if (release(out))
			return 1;
	}
	// Reached only when the items read before the end or the damage are drained; later calls
	// return the same status again.
	return m_status;
}

// Returns 0 at a clean end and also when `each` stops the reading by returning false. On damage,
// the items before it have been passed on first.
int read_capture_bytes(std::span<const uint8_t> bytes, const std::function<bool(const CaptureItem &)> &each,
		       std::string *error)
{
	CaptureStream s;
	int r = s.open_memory(bytes);
	CaptureItem it;
	while (r >= 0 && (r = s.next(&it)) > 0)
		if (!each(it))
			return 0;
	if (r < 0 && error)
		*error = s.error();
	return r < 0 ? r : 0;
}

} // namespace morvo
