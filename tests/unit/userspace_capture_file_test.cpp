// Capture files: what is written reads back frame for frame, and a file cut
// short or damaged anywhere stops with the offset of the bad frame after
// handing out every whole event before it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture_file.h"
#include "morvo_abi.h"
#include "morvo_ioctl.h"
#include "tables/event_info.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* A record of event `type` whose parameters are the given byte strings. */
Bytes record(uint16_t type, uint64_t ts, const std::vector<Bytes> &params)
{
	Bytes r(MORVO_EVENT_HEADER_LEN + 2 * params.size());
	uint32_t len = (uint32_t)r.size();
	for (size_t i = 0; i < params.size(); i++) {
		const uint16_t l = (uint16_t)params[i].size();
		std::memcpy(&r[MORVO_EVENT_HEADER_LEN + 2 * i], &l, 2);
		r.insert(r.end(), params[i].begin(), params[i].end());
		len += l;
	}
	const uint64_t tid = 42;
	const uint32_t n = (uint32_t)params.size();
	std::memcpy(&r[__builtin_offsetof(EventHeader, ts)], &ts, 8);
	std::memcpy(&r[__builtin_offsetof(EventHeader, tid)], &tid, 8);
	std::memcpy(&r[__builtin_offsetof(EventHeader, len)], &len, 4);
	std::memcpy(&r[__builtin_offsetof(EventHeader, type)], &type, 2);
	std::memcpy(&r[__builtin_offsetof(EventHeader, nparams)], &n, 4);
	return r;
}

Bytes le64(uint64_t v)
{
	Bytes b(8);
	std::memcpy(b.data(), &v, 8);
	return b;
}

/* Event 5 is close's exit (res, fd); event 7 read's exit (res, data, fd, size). */
const Bytes CLOSE_RECORD = record(5, 100, {le64(0), le64(3)});
const Bytes READ_RECORD = record(7, 200, {le64(5), Bytes{'h', 'e', 'l', 'l', 'o'}, le64(3), Bytes{5, 0, 0, 0}});

struct TempFile {
	std::string path;
	TempFile()
	{
		char tmpl[] = "/tmp/morvo-capfile-XXXXXX";
		const int fd = mkstemp(tmpl);
		EXPECT_GE(fd, 0);
		close(fd);
		path = tmpl;
	}
	~TempFile() { unlink(path.c_str()); }

	Bytes contents() const
	{
		Bytes b;
		FILE *f = std::fopen(path.c_str(), "rb");
		int c;
		while (f && (c = std::fgetc(f)) != EOF)
			b.push_back((uint8_t)c);
		if (f)
			std::fclose(f);
		return b;
	}
	void set(const Bytes &b) const
	{
		FILE *f = std::fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
		std::fclose(f);
	}
};

/* Writes CLOSE_RECORD on CPU 1 then READ_RECORD on CPU 0 into `f`. */
void write_sample(const TempFile &f)
{
	morvo::CaptureWriter w;
	morvo::CaptureHeader h;
	h.schema_version = MORVO_SCHEMA_VERSION_PACKED;
	h.cpu_count = 2;
	h.start_ns = 1234;
	ASSERT_EQ(w.open(f.path, h), 0);
	ASSERT_EQ(w.write(1, CLOSE_RECORD), 0);
	ASSERT_EQ(w.write(0, READ_RECORD), 0);
	EXPECT_EQ(w.bytes_written(), morvo::CAPTURE_HEADER_SIZE + 2 * morvo::CAPTURE_FRAME_PREFIX + CLOSE_RECORD.size() +
					     READ_RECORD.size());
	ASSERT_EQ(w.close(), 0);
}

struct ReadResult {
	std::vector<std::pair<uint32_t, Bytes>> events;
	int end = 0; /* what the last next() returned */
	std::string error;
};

ReadResult read_all(const TempFile &f)
{
	ReadResult r;
	morvo::CaptureReader rd;
	if ((r.end = rd.open(f.path)) < 0) {
		r.error = rd.error();
		return r;
	}
	uint32_t cpu;
	std::span<const uint8_t> rec;
	while ((r.end = rd.next(&cpu, &rec)) == 1)
		r.events.emplace_back(cpu, Bytes(rec.begin(), rec.end()));
	r.error = rd.error();
	return r;
}

TEST(CaptureFile, RoundTripKeepsHeaderCpusAndRecords)
{
	TempFile f;
	write_sample(f);
	morvo::CaptureReader rd;
	ASSERT_EQ(rd.open(f.path), 0);
	EXPECT_EQ(rd.header().format_version, morvo::CAPTURE_FORMAT_VERSION);
	EXPECT_EQ(rd.header().schema_version, MORVO_SCHEMA_VERSION_PACKED);
	EXPECT_EQ(rd.header().cpu_count, 2u);
	EXPECT_EQ(rd.header().clock, morvo::CAPTURE_CLOCK_REALTIME);
	EXPECT_EQ(rd.header().start_ns, 1234u);

	const ReadResult r = read_all(f);
	EXPECT_EQ(r.end, 0) << r.error;
	ASSERT_EQ(r.events.size(), 2u);
	EXPECT_EQ(r.events[0].first, 1u);
	EXPECT_EQ(r.events[0].second, CLOSE_RECORD);
	EXPECT_EQ(r.events[1].first, 0u);
	EXPECT_EQ(r.events[1].second, READ_RECORD);
}

TEST(CaptureFile, EveryTruncationNamesItsOffsetAfterTheWholeEvents)
{
	TempFile f;
	write_sample(f);
	const Bytes whole = f.contents();
	const size_t second = morvo::CAPTURE_HEADER_SIZE + morvo::CAPTURE_FRAME_PREFIX + CLOSE_RECORD.size();
	for (size_t cut = morvo::CAPTURE_HEADER_SIZE + 1; cut < whole.size(); cut++) {
		f.set(Bytes(whole.begin(), whole.begin() + (long)cut));
		const ReadResult r = read_all(f);
		if (cut == second) {
			/* Cut exactly between frames: a clean, shorter file. */
			EXPECT_EQ(r.end, 0) << cut;
			EXPECT_EQ(r.events.size(), 1u) << cut;
			continue;
		}
		EXPECT_EQ(r.end, -EBADMSG) << cut;
		EXPECT_EQ(r.events.size(), cut < second ? 0u : 1u) << cut;
		const std::string where = "at byte offset " +
					  std::to_string(cut < second ? morvo::CAPTURE_HEADER_SIZE : second);
		EXPECT_NE(r.error.find("truncated event " + where), std::string::npos) << cut << ": " << r.error;
	}
}

TEST(CaptureFile, DamagedFilesAreRefusedWithTheReason)
{
	TempFile f;
	write_sample(f);
	const Bytes good = f.contents();
	const size_t hdr = morvo::CAPTURE_FRAME_PREFIX + morvo::CAPTURE_HEADER_SIZE; /* first record */
	struct Case {
		const char *what;
		size_t offset;
		uint8_t value;
		const char *message;
		size_t events_before;
	};
	const Case cases[] = {
		{"magic", 0, 'X', "not a morvo capture file", 0},
		{"format version", 8, 9, "capture format version 9", 0},
		{"cpu of the first frame", morvo::CAPTURE_HEADER_SIZE, 2, "cpu 2 of a 2-CPU capture", 0},
		{"event type", hdr + __builtin_offsetof(EventHeader, type) + 1, 0xff, "event type out of range", 0},
		{"parameter count", hdr + __builtin_offsetof(EventHeader, nparams), 3,
		 "parameter count differs from the schema", 0},
		{"a length slot", hdr + MORVO_EVENT_HEADER_LEN, 9, "parameter lengths add up to", 0},
		{"record length of the second event",
		 hdr + CLOSE_RECORD.size() + morvo::CAPTURE_FRAME_PREFIX + __builtin_offsetof(EventHeader, len), 3,
		 "length 3 shorter than the header", 1},
	};
	for (const Case &c : cases) {
		Bytes b = good;
		b[c.offset] = c.value;
		f.set(b);
		const ReadResult r = read_all(f);
		EXPECT_LT(r.end, 0) << c.what;
		EXPECT_EQ(r.events.size(), c.events_before) << c.what;
		EXPECT_NE(r.error.find(c.message), std::string::npos) << c.what << ": " << r.error;
	}
}

} // namespace
