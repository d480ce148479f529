/*
 * Capture files: the events of a capture, kept as the driver wrote them.
 *
 * Layout (all little-endian):
 *
 *   file header, 64 bytes
 *     0   8  magic "MORVOCAP"
 *     8   4  format version (CAPTURE_FORMAT_VERSION)
 *     12  4  header size in bytes (64; a reader skips what it does not know)
 *     16  8  schema version, packed as the driver reports it
 *     24  4  CPU count: rings the capture read (event cpu < this)
 *     28  4  clock of the timestamps (CAPTURE_CLOCK_REALTIME)
 *     32  8  capture start, in the same clock
 *     40 24  zero
 *   then one frame per event, back to back, until the end of the file
 *     0   4  CPU the event was read from
 *     4   .  the event record exactly as it sat in the ring (its header's
 *            len field gives its size, header included)
 *
 * A file ends after a whole frame. A reader that meets a frame cut short
 * or a record whose header disagrees with the schema stops there and says
 * at which byte offset; every whole event before it has been handed out.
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

namespace morvo {

constexpr char CAPTURE_MAGIC[8] = {'M', 'O', 'R', 'V', 'O', 'C', 'A', 'P'};
constexpr uint32_t CAPTURE_FORMAT_VERSION = 1;
constexpr uint32_t CAPTURE_HEADER_SIZE = 64;
constexpr uint32_t CAPTURE_FRAME_PREFIX = 4;
/* Nanoseconds since the Unix epoch, the driver's wall clock. */
constexpr uint32_t CAPTURE_CLOCK_REALTIME = 1;

struct CaptureHeader {
	uint32_t format_version = CAPTURE_FORMAT_VERSION;
	uint64_t schema_version = 0;
	uint32_t cpu_count = 0;
	uint32_t clock = CAPTURE_CLOCK_REALTIME;
	uint64_t start_ns = 0;
};

class CaptureWriter {
public:
	CaptureWriter() = default;
	~CaptureWriter();
	CaptureWriter(const CaptureWriter &) = delete;
	CaptureWriter &operator=(const CaptureWriter &) = delete;

	/* Creates (or truncates) `path` and writes the header; "-" is standard
	 * output. 0 or -errno. */
	[[nodiscard]] int open(const std::string &path, const CaptureHeader &hdr);
	/* One event record; 0 or -errno. */
	[[nodiscard]] int write(uint32_t cpu, std::span<const uint8_t> record);
	/* Flushes and closes; 0 or -errno of the first failure. */
	[[nodiscard]] int close();
	uint64_t bytes_written() const { return m_bytes; }

private:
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
	const CaptureHeader &header() const { return m_header; }

	/*
	 * The next event: 1 with *cpu and *record set (valid until the next
	 * call), 0 at a clean end of file, -EBADMSG or -errno on a truncated or
	 * corrupt frame or a read error (error() says what and where).
	 */
	[[nodiscard]] int next(uint32_t *cpu, std::span<const uint8_t> *record);
	const std::string &error() const { return m_error; }
	/* Offset of the frame next() reads next (or stopped at). */
	uint64_t offset() const { return m_offset; }

private:
	int fail(int err, const std::string &what);

	FILE *m_file = nullptr;
	bool m_own = false;
	CaptureHeader m_header;
	std::vector<uint8_t> m_buf;
	uint64_t m_offset = 0;
	std::string m_error;
};

} // namespace morvo

#endif
