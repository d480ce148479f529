/*
 * Reading and writing capture files (layout in capture_file.h). The reader
 * trusts nothing in the file: every length is checked against the schema
 * and against the bytes that are actually there before it is used.
 */
#include "capture_file.h"

#include <cerrno>
#include <cstring>

#include "morvo_abi.h"
#include "ring_reader.h"

namespace morvo {

namespace {

/* The header field offsets, as capture_file.h lists them. */
constexpr size_t OFF_FORMAT = 8, OFF_HEADER_SIZE = 12, OFF_SCHEMA = 16, OFF_CPUS = 24, OFF_CLOCK = 28,
		 OFF_START = 32;
constexpr size_t EVENT_LEN_OFFSET = __builtin_offsetof(EventHeader, len);
/* No record is larger: every parameter's length slot is 16 bits. */
constexpr uint64_t MAX_RECORD = MORVO_EVENT_HEADER_LEN + 32ull * (2 + 65535);

template <typename T> void put(uint8_t *p, T v) { std::memcpy(p, &v, sizeof(T)); }
template <typename T> T get(const uint8_t *p)
{
	T v;
	std::memcpy(&v, p, sizeof(T));
	return v;
}

std::string at(uint64_t offset) { return " at byte offset " + std::to_string(offset); }

} // namespace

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
	if (std::fwrite(h, 1, sizeof(h), m_file) != sizeof(h))
		return errno ? -errno : -EIO;
	m_bytes = sizeof(h);
	return 0;
}

int CaptureWriter::write(uint32_t cpu, std::span<const uint8_t> record)
{
	uint8_t prefix[CAPTURE_FRAME_PREFIX];
	put<uint32_t>(prefix, cpu);
	if (std::fwrite(prefix, 1, sizeof(prefix), m_file) != sizeof(prefix) ||
	    std::fwrite(record.data(), 1, record.size(), m_file) != record.size())
		return errno ? -errno : -EIO;
	m_bytes += sizeof(prefix) + record.size();
	return 0;
}

int CaptureWriter::close()
{
	if (!m_file)
		return 0;
	int r = std::fflush(m_file) == 0 ? 0 : -errno;
	if (m_own && std::fclose(m_file) != 0 && r == 0)
		r = -errno;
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
	uint8_t h[CAPTURE_HEADER_SIZE];
	const size_t got = std::fread(h, 1, sizeof(h), m_file);
	if (got < OFF_HEADER_SIZE + 4 || std::memcmp(h, CAPTURE_MAGIC, sizeof(CAPTURE_MAGIC)) != 0)
		return fail(-EBADMSG, path + ": not a morvo capture file");
	m_header.format_version = get<uint32_t>(h + OFF_FORMAT);
	const uint32_t header_size = get<uint32_t>(h + OFF_HEADER_SIZE);
	if (m_header.format_version != CAPTURE_FORMAT_VERSION)
		return fail(-EBADMSG, path + ": capture format version " + std::to_string(m_header.format_version) +
					      ", this tool reads version " + std::to_string(CAPTURE_FORMAT_VERSION));
	if (got < sizeof(h) || header_size < CAPTURE_HEADER_SIZE)
		return fail(-EBADMSG, path + ": truncated file header");
	m_header.schema_version = get<uint64_t>(h + OFF_SCHEMA);
	m_header.cpu_count = get<uint32_t>(h + OFF_CPUS);
	m_header.clock = get<uint32_t>(h + OFF_CLOCK);
	m_header.start_ns = get<uint64_t>(h + OFF_START);
	/* A later writer may add header fields; skip them. */
	for (uint64_t skip = header_size - CAPTURE_HEADER_SIZE; skip > 0; skip--)
		if (std::fgetc(m_file) == EOF)
			return fail(-EBADMSG, path + ": truncated file header");
	m_offset = header_size;
	return 0;
}

int CaptureReader::next(uint32_t *cpu, std::span<const uint8_t> *record)
{
	const uint64_t start = m_offset;
	uint8_t prefix[CAPTURE_FRAME_PREFIX + MORVO_EVENT_HEADER_LEN];
	const size_t got = std::fread(prefix, 1, sizeof(prefix), m_file);
	if (got == 0 && std::feof(m_file))
		return 0;
	if (got < sizeof(prefix)) {
		if (std::ferror(m_file))
			return fail(-EIO, "read error" + at(start));
		return fail(-EBADMSG, "truncated event" + at(start));
	}
	const uint8_t *hdr = prefix + CAPTURE_FRAME_PREFIX;
	const uint32_t c = get<uint32_t>(prefix);
	const uint32_t len = get<uint32_t>(hdr + EVENT_LEN_OFFSET);
	if (c >= m_header.cpu_count)
		return fail(-EBADMSG, "corrupt event" + at(start) + ": cpu " + std::to_string(c) + " of a " +
					      std::to_string(m_header.cpu_count) + "-CPU capture");
	if (len < MORVO_EVENT_HEADER_LEN || len > MAX_RECORD)
		return fail(-EBADMSG, "corrupt event" + at(start) + ": length " + std::to_string(len) +
					      (len < MORVO_EVENT_HEADER_LEN ? " shorter than the header" : " too large"));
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
	const uint32_t nparams = get<uint32_t>(m_buf.data() + __builtin_offsetof(EventHeader, nparams));
	uint64_t sum = MORVO_EVENT_HEADER_LEN + 2ull * nparams;
	for (uint32_t i = 0; i < nparams; i++)
		sum += get<uint16_t>(m_buf.data() + MORVO_EVENT_HEADER_LEN + 2 * i);
	if (sum != len)
		return fail(-EBADMSG, "corrupt event" + at(start) + ": parameter lengths add up to " +
					      std::to_string(sum) + " bytes, the record has " + std::to_string(len));
	m_offset = start + CAPTURE_FRAME_PREFIX + len;
	*cpu = c;
	*record = std::span<const uint8_t>(m_buf.data(), len);
	return 1;
}

} // namespace morvo
