/*
 * A capture file read back as the stream a live capture printed: events
 * and loss records in time order, and thread records where they apply.
 *
 * Version 1 files hold the CPUs in the order they were read: merged here
 * through the reorder window on the newest timestamp read. Version 2 files
 * are in order already. Version 3 files (passes of blocks) are merged pass
 * by pass as the live stream merged them (stream_merge.h), each block's
 * records checked and cut out of it here: the reader of the rings only
 * stored them.
 *
 * read_capture_bytes() is the whole reader as one function of bytes (for
 * tests and fuzzers): nothing in the input can make it read out of bounds,
 * allocate more than about the input's size or stop otherwise than with
 * an error that names the offset.
 *
 * One thread.
 */
#ifndef MORVO_USER_CAPTURE_STREAM_H
#define MORVO_USER_CAPTURE_STREAM_H

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "capture_file.h"
#include "reorder_buffer.h"
#include "stream_merge.h"

namespace morvo {

struct CaptureItem {
	enum class Kind : uint8_t { event, loss, thread };
	Kind kind = Kind::event;
	StreamItem item; /* event (cpu, ts, record) or loss */
	int64_t tid = 0; /* thread */
	ThreadInfo thread;
};

class CaptureStream {
public:
	CaptureStream() : m_merge(0, REORDER_WINDOW_NS) {}

	/* As CaptureReader::open and open_memory. */
	[[nodiscard]] int open(const std::string &path);
	[[nodiscard]] int open_memory(std::span<const uint8_t> bytes);
	const CaptureHeader &header() const { return m_file.header(); }

	/*
	 * The next item: 1 with *out set, 0 at a clean end. On a damaged or
	 * unreadable file, every item before the damage first, then -EBADMSG
	 * or -errno with error() saying what and where.
	 */
	[[nodiscard]] int next(CaptureItem *out);
	const std::string &error() const { return m_error; }
	/* Items that came later than the window allowed (their order broke). */
	uint64_t late() const { return m_window.late() + m_merge.late(); }

private:
	/* Reads frames until an item can leave or the file ends. */
	[[nodiscard]] int fill(CaptureItem *out);
	[[nodiscard]] int take_block(const CaptureFrame &f, uint64_t frame_offset);
	bool release(CaptureItem *out);
	void end_input();

	CaptureReader m_file;
	ReorderBuffer m_window; /* version 1 */
	uint64_t m_newest = 0;
	StreamMerge m_merge; /* version 3 */
	/* Thread frames of a pass: they go before the next block's first
	 * event, where the writer met the thread. */
	std::vector<std::pair<int64_t, ThreadInfo>> m_threads;
	bool m_in_pass = false;
	bool m_ended = false;
	int m_status = 0; /* the error to hand out once the items are gone */
	std::string m_error;
};

/* Every item of the capture in `bytes` to `each` (which may stop the read
 * by returning false): 0 at a clean end or when stopped, else the error
 * (with *error set, when given). */
int read_capture_bytes(std::span<const uint8_t> bytes, const std::function<bool(const CaptureItem &)> &each,
		       std::string *error = nullptr);

} // namespace morvo

#endif
