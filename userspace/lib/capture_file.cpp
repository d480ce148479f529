/*
 * Reading and writing capture files (layout in capture_file.h). The reader
 * trusts nothing in the file: every length is checked against the schema
 * and against the bytes that are actually there before it is used.
 */
#include "capture_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "morvo_abi.h"
#include "ring_reader.h"

namespace morvo {

namespace {

/* The header field offsets, as capture_file.h lists them. */
constexpr size_t OFF_FORMAT = 8, OFF_HEADER_SIZE = 12, OFF_SCHEMA = 16, OFF_CPUS = 24, OFF_CLOCK = 28,
		 OFF_START = 32, OFF_FLAGS = 40;
/* Frame header and body offsets. */
constexpr size_t FRAME_KIND = 0, FRAME_SIZE = 4;
constexpr size_t EVENT_CPU = 0, EVENT_RECORD = 4;
// LOSS_COUNTERS is also the size of the fixed part, so a loss body with n counters takes 16 + 8n
// bytes: 40 for three.
constexpr size_t LOSS_TS = 0, LOSS_CPU = 8, LOSS_COUNT = 12, LOSS_COUNTERS = 16;
constexpr size_t THREAD_TID = 0, THREAD_PID = 8, THREAD_COMM = 16;
constexpr size_t PASS_START = 0, PASS_SIZE = 8;
constexpr size_t BLOCK_CPU = 0, BLOCK_RING_SIZE = 4, BLOCK_START = 8, BLOCK_END = 12;
/* A body is read in pieces of at most this much, so that a size field
 * that promises more than the file holds costs no more memory than the
 * file. */
constexpr uint64_t READ_CHUNK = 1u << 20;
/* No record is larger: every parameter's length slot is 16 bits. */
constexpr uint64_t MAX_RECORD = MORVO_EVENT_HEADER_LEN + 32ull * (2 + 65535);
/* Bounds of the bodies of the other kinds, and of one that is skipped. */
constexpr uint64_t MAX_LOSS_COUNTERS = 1024;
// The writer cuts a longer name to this and the reader refuses a longer one, so both sides must
// change together.
constexpr size_t THREAD_COMM_MAX = 256;
constexpr uint64_t MAX_THREAD_BODY = THREAD_COMM + THREAD_COMM_MAX;
constexpr uint64_t MAX_FRAME_BODY = MAX_RECORD + EVENT_RECORD;

// Copied bytewise, because fields in a frame need not be aligned for their type. The bytes keep
// the machine's own order, which is the file's on a little-endian machine.
template <typename T> void put(uint8_t *p, T v) { std::memcpy(p, &v, sizeof(T)); }
template <typename T> T get(const uint8_t *p)
{
	T v;
	std::memcpy(&v, p, sizeof(T));
	return v;
}

std::string at(uint64_t offset) { return " at byte offset " + std::to_string(offset); }

/* The parameter lengths of a record whose header passed
 * check_event_header: what they add up to. */
uint64_t param_sum(const uint8_t *rec)
{
	const uint32_t nparams = get<uint32_t>(rec + MORVO_EVENT_NPARAMS_OFFSET);
	// Summed in 64 bits, so that the lengths cannot wrap round to a matching total. Two parameters
	// of 8 and 5 bytes give the header plus 4 bytes of length slots plus 13.
	uint64_t sum = MORVO_EVENT_HEADER_LEN + 2ull * nparams;
	for (uint32_t i = 0; i < nparams; i++)
		sum += get<uint16_t>(rec + MORVO_EVENT_HEADER_LEN + 2 * i);
	return sum;
}

// stdio may fail without setting errno, so callers clear it first and a zero becomes -EIO: a
// failure is not reported as 0, nor with the code of some older error.
int write_error() { return errno ? -errno : -EIO; }

} // namespace

// `bytes` may run on past the record; the length returned is the caller's step to the next one. A
// record that passes is at least a header long, so 0 can only mean failure.
uint32_t check_file_record(std::span<const uint8_t> bytes, const char **why)
{
	if ((*why = check_event_header(bytes.data(), bytes.size())))
		return 0;
	const uint32_t len = get<uint32_t>(bytes.data() + MORVO_EVENT_LEN_OFFSET);
	/* The driver frames every event it commits so that they add up. */
	if (param_sum(bytes.data()) != len) {
		*why = "parameter lengths do not add up to the record length";
		return 0;
	}
	return len;
}

// A failure of this last flush is not reported, so a caller that must know whether everything was
// written calls close() itself.
CaptureWriter::~CaptureWriter()
{
	(void)close();
}

int CaptureWriter::open(const std::string &path, const CaptureHeader &hdr)
{
	if (path == "-") {
		m_file = stdout;
		m_own = false;
	} else {
		m_file = std::fopen(path.c_str(), "wbe");
		m_own = true;
		if (!m_file)
			return -errno;
	}
	uint8_t h[CAPTURE_HEADER_SIZE] = {};
	std::memcpy(h, CAPTURE_MAGIC, sizeof(CAPTURE_MAGIC));
	put<uint32_t>(h + OFF_FORMAT, hdr.format_version);
	put<uint32_t>(h + OFF_HEADER_SIZE, CAPTURE_HEADER_SIZE);
	put<uint64_t>(h + OFF_SCHEMA, hdr.schema_version);
	put<uint32_t>(h + OFF_CPUS, hdr.cpu_count);
	put<uint32_t>(h + OFF_CLOCK, hdr.clock);
	put<uint64_t>(h + OFF_START, hdr.start_ns);
	put<uint32_t>(h + OFF_FLAGS, hdr.flags);
	errno = 0;
	if (std::fwrite(h, 1, sizeof(h), m_file) != sizeof(h))
		return write_error();
	m_bytes = sizeof(h);
	return 0;
}

// The body comes in two parts so that a large record or span goes out without being copied behind
// its fixed fields. A failure part way can leave a partial frame in the file, and m_bytes stays
// unchanged. The size field has 32 bits, so both parts together must stay below 4 GiB.
int CaptureWriter::frame(CaptureFrameKind kind, std::span<const uint8_t> a, std::span<const uint8_t> b)
{
	uint8_t fh[CAPTURE_FRAME_HEADER] = {};
	put<uint16_t>(fh + FRAME_KIND, kind);
	put<uint32_t>(fh + FRAME_SIZE, (uint32_t)(a.size() + b.size()));
	errno = 0;
	/* An empty part has no data pointer to hand to fwrite. */
	if (std::fwrite(fh, 1, sizeof(fh), m_file) != sizeof(fh) ||
	    (!a.empty() && std::fwrite(a.data(), 1, a.size(), m_file) != a.size()) ||
	    (!b.empty() && std::fwrite(b.data(), 1, b.size(), m_file) != b.size()))
		return write_error();
	m_bytes += sizeof(fh) + a.size() + b.size();
	return 0;
}

// The record must be exactly one whole event: nothing is checked here, but the reader refuses a
// frame whose record length differs from the body size less the 4 bytes of the CPU number.
int CaptureWriter::write(uint32_t cpu, std::span<const uint8_t> record)
{
	uint8_t c[EVENT_RECORD];
	put<uint32_t>(c + EVENT_CPU, cpu);
	return frame(CAPTURE_FRAME_EVENT, c, record);
}

int CaptureWriter::write_loss(const LossRecord &loss)
{
	uint8_t b[LOSS_COUNTERS + 8 * DROP_COUNTER_COUNT];
	put<uint64_t>(b + LOSS_TS, loss.ts);
	put<uint32_t>(b + LOSS_CPU, loss.cpu);
	put<uint32_t>(b + LOSS_COUNT, (uint32_t)DROP_COUNTER_COUNT);
	for (size_t k = 0; k < DROP_COUNTER_COUNT; k++)
		put<uint64_t>(b + LOSS_COUNTERS + 8 * k, loss.drops.v[k]);
	return frame(CAPTURE_FRAME_LOSS, b, {});
}

int CaptureWriter::write_thread(int64_t tid, const ThreadInfo &info)
{
	uint8_t b[THREAD_COMM];
	put<int64_t>(b + THREAD_TID, tid);
	put<int64_t>(b + THREAD_PID, info.tgid);
	const size_t n = info.comm.size() < THREAD_COMM_MAX ? info.comm.size() : THREAD_COMM_MAX;
	return frame(CAPTURE_FRAME_THREAD, b, std::span<const uint8_t>((const uint8_t *)info.comm.data(), n));
}

int CaptureWriter::write_pass(uint64_t start)
{
	uint8_t b[PASS_SIZE];
	put<uint64_t>(b + PASS_START, start);
	return frame(CAPTURE_FRAME_PASS, b, {});
}

// start and end are ring offsets below ring_size, and end is smaller than start when the span
// wraps. The span must hold exactly (end - start) mod ring_size bytes or the reader rejects the
// block; equal offsets therefore mean an empty span, not a full ring.
int CaptureWriter::write_block(uint32_t cpu, uint32_t ring_size, uint32_t start, uint32_t end,
			       std::span<const uint8_t> span)
{
	uint8_t b[CAPTURE_BLOCK_HEAD];
	put<uint32_t>(b + BLOCK_CPU, cpu);
	put<uint32_t>(b + BLOCK_RING_SIZE, ring_size);
	put<uint32_t>(b + BLOCK_START, start);
	put<uint32_t>(b + BLOCK_END, end);
	return frame(CAPTURE_FRAME_BLOCK, b, span);
}

int CaptureWriter::close()
{
	if (!m_file)
		return 0;
	errno = 0;
	// The stream's error flag is sticky, so a write that failed earlier is reported here even when
	// this flush succeeds.
	int r = std::fflush(m_file) == 0 && !std::ferror(m_file) ? 0 : write_error();
	// fclose runs whether or not the flush failed, so the stream is released either way, but the
	// first error is the one kept. Standard output is only flushed.
	if (m_own && std::fclose(m_file) != 0 && r == 0)
		r = write_error();
	// Makes a second close(), such as the destructor's, return 0 at once.
	m_file = nullptr;
	return r;
}

CaptureReader::~CaptureReader()
{
	if (m_file && m_own)
		std::fclose(m_file);
}

int CaptureReader::fail(int err, const std::string &what)
{
	m_error = what;
	return err;
}

int CaptureReader::open(const std::string &path)
{
	if (path == "-") {
		m_file = stdin;
		m_own = false;
	} else {
		m_file = std::fopen(path.c_str(), "rbe");
		m_own = true;
		if (!m_file) {
			const int e = errno;
			return fail(-e, path + ": " + std::strerror(e));
		}
	}
	return read_header(path);
}

int CaptureReader::open_memory(std::span<const uint8_t> bytes)
{
	const std::string name = "capture in memory";
	/* fmemopen refuses an empty buffer; an empty file it would be. */
	if (bytes.empty())
		return fail(-EBADMSG, name + ": not a morvo capture file");
	// The cast is needed because fmemopen takes a plain pointer; a stream opened for reading does
	// not write through it. The bytes are not copied, and fclose leaves them alone.
	m_file = fmemopen(const_cast<uint8_t *>(bytes.data()), bytes.size(), "rb");
	m_own = true;
	if (!m_file) {
		const int e = errno;
		return fail(-e, name + ": " + std::strerror(e));
	}
	return read_header(name);
}

int CaptureReader::read_header(const std::string &path)
{
	uint8_t h[CAPTURE_HEADER_SIZE];
	const size_t got = std::fread(h, 1, sizeof(h), m_file);
	// Magic, version and header size lie in the first 16 bytes and are judged before the rest, so
	// a 20-byte file of version 9 is reported as an unsupported version, and one of version 3 as
	// truncated.
	if (got < OFF_HEADER_SIZE + 4 || std::memcmp(h, CAPTURE_MAGIC, sizeof(CAPTURE_MAGIC)) != 0)
		return fail(-EBADMSG, path + ": not a morvo capture file");
	m_header.format_version = get<uint32_t>(h + OFF_FORMAT);
	const uint32_t header_size = get<uint32_t>(h + OFF_HEADER_SIZE);
	if (m_header.format_version < CAPTURE_FORMAT_V1 || m_header.format_version > CAPTURE_FORMAT_VERSION)
		return fail(-EBADMSG, path + ": capture format version " + std::to_string(m_header.format_version) +
					      ", this tool reads versions 1 to " + std::to_string(CAPTURE_FORMAT_VERSION));
	if (got < sizeof(h) || header_size < CAPTURE_HEADER_SIZE)
		return fail(-EBADMSG, path + ": truncated file header");
	m_header.schema_version = get<uint64_t>(h + OFF_SCHEMA);
	m_header.cpu_count = get<uint32_t>(h + OFF_CPUS);
	m_header.clock = get<uint32_t>(h + OFF_CLOCK);
	m_header.start_ns = get<uint64_t>(h + OFF_START);
	m_header.flags = m_header.format_version >= 2 ? get<uint32_t>(h + OFF_FLAGS) : 0;
	/* A later writer may add header fields; skip them. */
	for (uint64_t skip = header_size - CAPTURE_HEADER_SIZE; skip > 0; skip--)
		if (std::fgetc(m_file) == EOF)
			return fail(-EBADMSG, path + ": truncated file header");
	// Offsets are counted rather than asked of the stream, so they also hold for a pipe. With a
	// header size of 72, 8 unknown bytes were skipped and the first frame starts at 72.
	m_offset = header_size;
	return 0;
}

/* `first` holds the CPU number and the event header; `body_left` the
 * bytes of the frame after them (version 2), or UINT64_MAX (version 1). */
int CaptureReader::read_event(uint64_t start, const uint8_t *first, uint64_t body_left, CaptureFrame *out)
{
	const uint8_t *hdr = first + EVENT_RECORD;
	const uint32_t c = get<uint32_t>(first + EVENT_CPU);
	const uint32_t len = get<uint32_t>(hdr + MORVO_EVENT_LEN_OFFSET);
	if (c >= m_header.cpu_count)
		return fail(-EBADMSG, "corrupt event" + at(start) + ": cpu " + std::to_string(c) + " of a " +
					      std::to_string(m_header.cpu_count) + "-CPU capture");
	// Both bounds come before len is used as a size: the lower one keeps the subtractions below
	// from wrapping, the upper one caps the buffer, which matters for version 1, where no frame
	// size limits the record.
	if (len < MORVO_EVENT_HEADER_LEN || len > MAX_RECORD)
		return fail(-EBADMSG, "corrupt event" + at(start) + ": length " + std::to_string(len) +
					      (len < MORVO_EVENT_HEADER_LEN ? " shorter than the header" : " too large"));
	if (body_left != UINT64_MAX && len - MORVO_EVENT_HEADER_LEN != body_left)
		return fail(-EBADMSG, "corrupt event" + at(start) + ": record length " + std::to_string(len) +
					      " differs from its frame");
	if (const char *why = check_event_header(hdr, len))
		return fail(-EBADMSG, "corrupt event" + at(start) + ": " + why);
	m_buf.resize(len);
	std::memcpy(m_buf.data(), hdr, MORVO_EVENT_HEADER_LEN);
	const size_t rest = len - MORVO_EVENT_HEADER_LEN;
	if (std::fread(m_buf.data() + MORVO_EVENT_HEADER_LEN, 1, rest, m_file) != rest) {
		if (std::ferror(m_file))
			return fail(-EIO, "read error" + at(start));
		return fail(-EBADMSG, "truncated event" + at(start));
	}
	/* The parameter lengths must add up to the record, as the driver
	 * frames every event it commits. */
	if (const uint64_t sum = param_sum(m_buf.data()); sum != len)
		return fail(-EBADMSG, "corrupt event" + at(start) + ": parameter lengths add up to " +
					      std::to_string(sum) + " bytes, the record has " + std::to_string(len));
	out->kind = CAPTURE_FRAME_EVENT;
	out->cpu = c;
	out->record = std::span<const uint8_t>(m_buf.data(), len);
	return 1;
}

// Returns 1 with the body in m_buf, whose earlier contents go. A body of 2.5 MiB is read as 1, 1
// and 0.5 MiB, so the buffer grows only as data arrives; a size of 0 succeeds with an empty
// buffer.
int CaptureReader::read_body(uint64_t start, uint64_t size, const char *what)
{
	m_buf.clear();
	while (m_buf.size() < size) {
		const size_t have = m_buf.size();
		const size_t piece = (size_t)std::min<uint64_t>(size - have, READ_CHUNK);
		m_buf.resize(have + piece);
		if (const size_t n = std::fread(m_buf.data() + have, 1, piece, m_file); n != piece) {
			m_buf.resize(have + n); /* what there is, for a block cut short */
			if (std::ferror(m_file))
				return fail(-EIO, "read error" + at(start));
			return fail(-EBADMSG, std::string("truncated ") + what + at(start));
		}
	}
	return 1;
}

int CaptureReader::next(CaptureFrame *out)
{
	// Once set this is not cleared, so later calls return the same error, with its message still
	// in m_error.
	if (m_pending)
		return m_pending;
	/* Frames of kinds a later writer added are skipped, however many. */
	int r;
	while ((r = next_frame(out)) == FRAME_SKIPPED)
		;
	return r;
}

// Returns 1, 0, FRAME_SKIPPED or a negative error. m_offset moves on only when the frame has been
// accepted, so after an error offset() still points at the frame that caused it. A block cut short
// is the exception: its offset moves to the end it promised.
int CaptureReader::next_frame(CaptureFrame *out)
{
	const uint64_t start = m_offset;
	auto truncated = [&](const char *what) {
		if (std::ferror(m_file))
			return fail(-EIO, "read error" + at(start));
		return fail(-EBADMSG, std::string("truncated ") + what + at(start));
	};
	if (m_header.format_version == CAPTURE_FORMAT_V1) {
		uint8_t first[EVENT_RECORD + MORVO_EVENT_HEADER_LEN];
		const size_t got = std::fread(first, 1, sizeof(first), m_file);
		// The end is clean only on a frame boundary. A single byte of a next frame makes it
		// truncated, and a read error without any bytes also falls through to truncated(), which
		// turns it into -EIO.
		if (got == 0 && std::feof(m_file))
			return 0;
		if (got < sizeof(first))
			return truncated("event");
		const int r = read_event(start, first, UINT64_MAX, out);
		if (r > 0)
			m_offset = start + CAPTURE_V1_FRAME_PREFIX + out->record.size();
		return r;
	}
	{
		uint8_t fh[CAPTURE_FRAME_HEADER];
		const size_t got = std::fread(fh, 1, sizeof(fh), m_file);
		if (got == 0 && std::feof(m_file))
			return 0;
		if (got < sizeof(fh))
			return truncated("frame");
		const uint16_t kind = get<uint16_t>(fh + FRAME_KIND);
		const uint32_t size = get<uint32_t>(fh + FRAME_SIZE);
		const uint64_t end = start + CAPTURE_FRAME_HEADER + size;
		if (kind == CAPTURE_FRAME_EVENT) {
			uint8_t first[EVENT_RECORD + MORVO_EVENT_HEADER_LEN];
			if (size < sizeof(first))
				return fail(-EBADMSG, "corrupt event" + at(start) + ": frame of " + std::to_string(size) +
							      " bytes");
			if (std::fread(first, 1, sizeof(first), m_file) != sizeof(first))
				return truncated("event");
			const int r = read_event(start, first, size - sizeof(first), out);
			if (r > 0)
				m_offset = end;
			return r;
		}
		if (kind == CAPTURE_FRAME_LOSS || kind == CAPTURE_FRAME_THREAD) {
			const bool loss = kind == CAPTURE_FRAME_LOSS;
			const uint64_t min = loss ? LOSS_COUNTERS : THREAD_COMM;
			const uint64_t max = loss ? LOSS_COUNTERS + 8 * MAX_LOSS_COUNTERS : MAX_THREAD_BODY;
			const char *what = loss ? "loss record" : "thread record";
			if (size < min || size > max)
				return fail(-EBADMSG, std::string("corrupt ") + what + at(start) + ": frame of " +
							      std::to_string(size) + " bytes");
			m_buf.resize(size);
			if (std::fread(m_buf.data(), 1, size, m_file) != size)
				return truncated(what);
			const uint8_t *b = m_buf.data();
			if (loss) {
				const uint32_t n = get<uint32_t>(b + LOSS_COUNT);
				const uint32_t cpu = get<uint32_t>(b + LOSS_CPU);
				// The 64-bit product matters: in 32 bits a count of 0x20000000 would multiply to 0
				// and match a 16-byte record without counters.
				if (size != LOSS_COUNTERS + 8ull * n)
					return fail(-EBADMSG, "corrupt loss record" + at(start) +
								      ": counter count disagrees with its frame");
				if (cpu >= m_header.cpu_count)
					return fail(-EBADMSG, "corrupt loss record" + at(start) + ": cpu " +
								      std::to_string(cpu) + " of a " +
								      std::to_string(m_header.cpu_count) + "-CPU capture");
				out->kind = CAPTURE_FRAME_LOSS;
				out->cpu = cpu;
				out->loss = LossRecord{get<uint64_t>(b + LOSS_TS), cpu, {}};
				for (size_t k = 0; k < DROP_COUNTER_COUNT && k < n; k++)
					out->loss.drops.v[k] = get<uint64_t>(b + LOSS_COUNTERS + 8 * k);
			} else {
				out->kind = CAPTURE_FRAME_THREAD;
				out->tid = get<int64_t>(b + THREAD_TID);
				out->thread.tgid = get<int64_t>(b + THREAD_PID);
				out->thread.comm.assign((const char *)b + THREAD_COMM, size - THREAD_COMM);
			}
			m_offset = end;
			return 1;
		}
		// In a version 2 file the pass and block kinds count as unknown, and fall through to the
		// skipping at the end.
		if (m_header.format_version >= 3 && kind == CAPTURE_FRAME_PASS) {
			if (size != PASS_SIZE)
				return fail(-EBADMSG, "corrupt pass" + at(start) + ": frame of " + std::to_string(size) +
							      " bytes");
			if (const int r = read_body(start, size, "pass"); r < 0)
				return r;
			out->kind = CAPTURE_FRAME_PASS;
			out->pass_start = get<uint64_t>(m_buf.data() + PASS_START);
			m_offset = end;
			return 1;
		}
		if (m_header.format_version >= 3 && kind == CAPTURE_FRAME_BLOCK) {
			uint8_t b[CAPTURE_BLOCK_HEAD];
			if (size < sizeof(b))
				return fail(-EBADMSG, "corrupt block" + at(start) + ": frame of " + std::to_string(size) +
							      " bytes");
			if (std::fread(b, 1, sizeof(b), m_file) != sizeof(b))
				return truncated("block");
			const uint32_t cpu = get<uint32_t>(b + BLOCK_CPU), ring = get<uint32_t>(b + BLOCK_RING_SIZE);
			const uint32_t from = get<uint32_t>(b + BLOCK_START), to = get<uint32_t>(b + BLOCK_END);
			const uint64_t span = size - sizeof(b);
			if (cpu >= m_header.cpu_count)
				return fail(-EBADMSG, "corrupt block" + at(start) + ": cpu " + std::to_string(cpu) +
							      " of a " + std::to_string(m_header.cpu_count) + "-CPU capture");
			// The first test also refuses a ring size of 0, before the modulo divides by it. With
			// a ring of 4096, from 4000 and to 100, the span wraps and must be (100 + 4096 - 4000)
			// % 4096 = 196 bytes.
			if (from >= ring || to >= ring || ((uint64_t)to + ring - from) % ring != span)
				return fail(-EBADMSG, "corrupt block" + at(start) + ": span " + std::to_string(from) +
							      ".." + std::to_string(to) + " of a ring of " +
							      std::to_string(ring) + " bytes holds " +
							      std::to_string(span) + " bytes");
			const int r = read_body(start, span, "block");
			// -EBADMSG from read_body means the file ended early, and the part read is kept; after
			// a read error the block is dropped.
			if (r < 0 && r != -EBADMSG)
				return r;
			out->kind = CAPTURE_FRAME_BLOCK;
			/* A block cut short by the end of the file: its whole
			 * records still count, the truncation comes next. */
			out->cut = r < 0;
			// m_error already holds read_body's message, so the next call needs only the code.
			if (out->cut)
				m_pending = r;
			out->cpu = cpu;
			out->ring_size = ring;
			out->span_start = from;
			out->span_end = to;
			out->span = std::span<const uint8_t>(m_buf.data(), m_buf.size()); /* all of it, or what is there */
			m_offset = end;
			return 1;
		}
		/* A kind of a later writer: skipped. */
		if (size > MAX_FRAME_BODY)
			return fail(-EBADMSG, "corrupt frame" + at(start) + ": " + std::to_string(size) + " bytes");
		// Read rather than seeked over, which works on a pipe and notices a body cut short.
		if (const int r = read_body(start, size, "frame"); r < 0)
			return r;
		m_offset = end;
		return FRAME_SKIPPED;
	}
}

} // namespace morvo
