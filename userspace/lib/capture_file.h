/*
 * Capture files: the events of a capture, kept as the driver wrote them,
 * with the losses the driver counted and the threads known at the start.
 *
 * Layout (all little-endian):
 *
 *   file header, 64 bytes
 *     0   8  magic "MORVOCAP"
 *     8   4  format version (CAPTURE_FORMAT_VERSION for a file of blocks,
 *              CAPTURE_FORMAT_FRAMES for one of event frames; 1 is still
 *              read)
 *     12  4  header size in bytes (64; a reader skips what it does not know)
 *     16  8  schema version, packed as the driver reports it
 *     24  4  CPU count: rings the capture read (a frame's cpu < this)
 *     28  4  clock of the timestamps (CAPTURE_CLOCK_REALTIME)
 *     32  8  capture start, in the same clock
 *     40  4  flags (CAPTURE_FLAG_*; versions 2 and 3)
 *     44 20  zero
 *   then frames, back to back, until the end of the file.
 *
 *   Version 2 and 3 frame: an 8-byte frame header, then its body
 *     0   2  kind (CAPTURE_FRAME_*)
 *     2   2  zero
 *     4   4  body size in bytes
 *   bodies:
 *     event   0 4 CPU the event was read from; 4 . the event record exactly
 *             as it sat in the ring (its len field equals the body size - 4)
 *     loss    0 8 timestamp; 8 4 CPU; 12 4 counter count n; 16 8n the drop
 *             counters' increases since the CPU's previous loss frame, in
 *             DROP_COUNTERS order (drop_counters.h); a reader takes the
 *             first it knows and ignores the rest
 *     thread  0 8 thread id; 8 8 process id; 16 . command name (no NUL): a
 *             thread that the writer learned from the system, not from the
 *             events; it applies to events of that thread from here on
 *     pass    0 8 when the writer began a pass over the rings (version 3)
 *     block   0 4 CPU; 4 4 the ring's size S; 8 4 ring offset of the span's
 *             first byte; 12 4 ring offset of its end; 16 . the span: whole
 *             event records as the driver committed them, (end - start)
 *             mod S bytes (version 3)
 *   A frame of another kind is skipped (by its size).
 *
 *   Version 1 frame: the CPU number (u32) and the event record.
 *
 * Version 2: frames are in time order (the writer merged the CPUs), loss
 * frames where the loss was seen.
 *
 * Version 3 is what the reader of the rings saw, pass by pass: a pass
 * frame, then per CPU the block of what that CPU's ring had published
 * (nothing of it looked at but the records' lengths), and a loss frame when
 * that CPU's drop counters had moved, read after the block (its timestamp
 * is not used: the loss follows the CPU's last event). A reader merges the
 * passes as the live stream does (stream_merge.h), so the events and loss
 * records come out in the order a live capture prints them. Thread frames
 * (the system's threads at the start) apply from their place on. Passes in
 * which nothing was published are left out once every earlier event is
 * older than the pass's start minus the window. A file ends after a whole frame. A reader that meets
 * a frame cut short or a record whose header disagrees with the schema
 * stops there and says at which byte offset; every whole frame before it
 * has been handed out (and of a block cut short, the part that is there).
 *
 * Plain objects, one thread each.
 */
#ifndef MORVO_USER_CAPTURE_FILE_H
#define MORVO_USER_CAPTURE_FILE_H

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "backend.h"
#include "stream_item.h"

namespace morvo {

constexpr char CAPTURE_MAGIC[8] = {'M', 'O', 'R', 'V', 'O', 'C', 'A', 'P'};
constexpr uint32_t CAPTURE_FORMAT_VERSION = 3;
constexpr uint32_t CAPTURE_FORMAT_FRAMES = 2;
constexpr uint32_t CAPTURE_FORMAT_V1 = 1;
constexpr uint32_t CAPTURE_HEADER_SIZE = 64;
constexpr uint32_t CAPTURE_V1_FRAME_PREFIX = 4;
constexpr uint32_t CAPTURE_FRAME_HEADER = 8;
/* Nanoseconds since the Unix epoch, the driver's wall clock. */
constexpr uint32_t CAPTURE_CLOCK_REALTIME = 1;
/* Every system call was captured: the events show every descriptor that
 * was opened and closed, so relative paths may be resolved. */
constexpr uint32_t CAPTURE_FLAG_ALL_SYSCALLS = 0x1;

enum CaptureFrameKind : uint16_t {
	CAPTURE_FRAME_EVENT = 1,
	CAPTURE_FRAME_LOSS = 2,
	CAPTURE_FRAME_THREAD = 3,
	CAPTURE_FRAME_PASS = 4,
	CAPTURE_FRAME_BLOCK = 5,
};

/* A block's fixed part before the span. */
constexpr uint32_t CAPTURE_BLOCK_HEAD = 16;

struct CaptureHeader {
	uint32_t format_version = CAPTURE_FORMAT_FRAMES;
	uint64_t schema_version = 0;
	uint32_t cpu_count = 0;
	uint32_t clock = CAPTURE_CLOCK_REALTIME;
	uint64_t start_ns = 0;
	uint32_t flags = 0;
};

/*
 * Checks the record at the start of `bytes` (at most that many bytes) as a
 * reader of a file does: the header against the schema, then that the
 * parameter lengths add up to the record. Its length, or 0 with *why set.
 */
uint32_t check_file_record(std::span<const uint8_t> bytes, const char **why);

/* One frame read back; views valid until the next read. */
struct CaptureFrame {
	CaptureFrameKind kind = CAPTURE_FRAME_EVENT;
	uint32_t cpu = 0;
	std::span<const uint8_t> record; /* event */
	LossRecord loss;                 /* loss */
	int64_t tid = 0;                 /* thread */
	ThreadInfo thread;
	uint64_t pass_start = 0;         /* pass */
	uint32_t ring_size = 0;          /* block: cpu, these, and the span */
	uint32_t span_start = 0;
	uint32_t span_end = 0;
	std::span<const uint8_t> span;
	/* The file ends inside the block: span holds what is there, and the
	 * next read reports the truncation. */
	bool cut = false;
};

class CaptureWriter {
public:
	CaptureWriter() = default;
	~CaptureWriter();
	CaptureWriter(const CaptureWriter &) = delete;
	CaptureWriter &operator=(const CaptureWriter &) = delete;

	/* Creates (or truncates) `path` and writes the header (its format
	 * version says which frames follow: event frames, or passes and
	 * blocks); "-" is standard output. 0 or -errno. */
	[[nodiscard]] int open(const std::string &path, const CaptureHeader &hdr);
	/* One frame of each kind; 0 or -errno. */
	[[nodiscard]] int write(uint32_t cpu, std::span<const uint8_t> record);
	[[nodiscard]] int write_loss(const LossRecord &loss);
	[[nodiscard]] int write_thread(int64_t tid, const ThreadInfo &info);
	[[nodiscard]] int write_pass(uint64_t start);
	[[nodiscard]] int write_block(uint32_t cpu, uint32_t ring_size, uint32_t start, uint32_t end,
				      std::span<const uint8_t> span);
	/* Flushes and closes; 0 or -errno of the first failure. */
	[[nodiscard]] int close();
	uint64_t bytes_written() const { return m_bytes; }

private:
	[[nodiscard]] int frame(CaptureFrameKind kind, std::span<const uint8_t> a, std::span<const uint8_t> b);

	FILE *m_file = nullptr;
	bool m_own = false;
	uint64_t m_bytes = 0;
};

class CaptureReader {
public:
	CaptureReader() = default;
	~CaptureReader();
	CaptureReader(const CaptureReader &) = delete;
	CaptureReader &operator=(const CaptureReader &) = delete;

	/* Opens `path` ("-" = standard input) and checks the header; 0, or
	 * -errno with error() saying what is wrong. */
	[[nodiscard]] int open(const std::string &path);
	/* The same over bytes in memory, which must outlive the reader. */
	[[nodiscard]] int open_memory(std::span<const uint8_t> bytes);
	const CaptureHeader &header() const { return m_header; }

	/*
	 * The next frame: 1 with *out set, 0 at a clean end of file, -EBADMSG
	 * or -errno on a truncated or corrupt frame or a read error (error()
	 * says what and where).
	 */
	[[nodiscard]] int next(CaptureFrame *out);
	const std::string &error() const { return m_error; }
	/* Offset of the frame next() reads next (or stopped at). */
	uint64_t offset() const { return m_offset; }

private:
	static constexpr int FRAME_SKIPPED = 2;
	int fail(int err, const std::string &what);
	[[nodiscard]] int read_header(const std::string &name);
	[[nodiscard]] int next_frame(CaptureFrame *out);
	[[nodiscard]] int read_event(uint64_t start, const uint8_t *hdr, uint64_t body_left, CaptureFrame *out);
	[[nodiscard]] int read_body(uint64_t start, uint64_t size, const char *what);

	FILE *m_file = nullptr;
	bool m_own = false;
	CaptureHeader m_header;
	std::vector<uint8_t> m_buf;
	uint64_t m_offset = 0;
	std::string m_error;
	int m_pending = 0; /* an error to report at the next read */
};

} // namespace morvo

#endif
