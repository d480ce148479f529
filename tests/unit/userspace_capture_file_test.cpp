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
	// Room for the header and one two-byte length slot for each parameter; the parameter bytes are
	// appended behind. The header fields are filled in last, once len is the full sum.
	Bytes r(MORVO_EVENT_HEADER_LEN + 2 * params.size());
	uint32_t len = (uint32_t)r.size();
	for (size_t i = 0; i < params.size(); i++) {
		const uint16_t l = (uint16_t)params[i].size();
		// The address is taken afresh in each round because the insert below may move the vector's
		// storage.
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
// The record is 59 bytes: a 26-byte header, four slots of 2 and 8 + 5 + 8 + 4 bytes of values.
// CLOSE_RECORD is 46.
const Bytes READ_RECORD = record(7, 200, {le64(5), Bytes{'h', 'e', 'l', 'l', 'o'}, le64(3), Bytes{5, 0, 0, 0}});

// Owns a name under /tmp and removes the file at the end. The tests rewrite the same path many
// times, so no stream is kept open between calls.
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

	// A file that does not open gives an empty vector, since the loop tests f before reading.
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
	// Mode "wb" empties the file first, so a shorter version leaves no tail of the one before.
	void set(const Bytes &b) const
	{
		FILE *f = std::fopen(path.c_str(), "wb");
		ASSERT_NE(f, nullptr);
		ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
		std::fclose(f);
	}
};

/* Bytes of one version-2 frame around its body. */
constexpr size_t FRAME = morvo::CAPTURE_FRAME_HEADER;
// The extra four bytes are the CPU number. With an 8-byte frame header the first record starts 12
// bytes into its frame, at file offset 76.
constexpr size_t EVENT_FRAME = FRAME + 4; /* up to the record */

/* Writes CLOSE_RECORD on CPU 1 then READ_RECORD on CPU 0 into `f`. */
void write_sample(const TempFile &f)
{
	morvo::CaptureWriter w;
	morvo::CaptureHeader h;
	h.schema_version = MORVO_SCHEMA_VERSION_PACKED;
	h.cpu_count = 2;
	h.start_ns = 1234;
	h.flags = morvo::CAPTURE_FLAG_ALL_SYSCALLS;
	ASSERT_EQ(w.open(f.path, h), 0);
	ASSERT_EQ(w.write(1, CLOSE_RECORD), 0);
	ASSERT_EQ(w.write(0, READ_RECORD), 0);
	// The count takes in the file header: 64 + 2 * 12 + 46 + 59 = 193 bytes.
	EXPECT_EQ(w.bytes_written(), morvo::CAPTURE_HEADER_SIZE + 2 * EVENT_FRAME + CLOSE_RECORD.size() +
					     READ_RECORD.size());
	ASSERT_EQ(w.close(), 0);
}

struct ReadResult {
	std::vector<std::pair<uint32_t, Bytes>> events;
	std::vector<morvo::CaptureFrame> others; /* loss and thread frames, with no record */
	int end = 0; /* what the last next() returned */
	std::string error;
};

// A failed open and a failed next() end up in the same two fields, end and error. An end of 0
// means the file stopped cleanly between frames.
ReadResult read_all(const TempFile &f)
{
	ReadResult r;
	morvo::CaptureReader rd;
	if ((r.end = rd.open(f.path)) < 0) {
		r.error = rd.error();
		return r;
	}
	morvo::CaptureFrame fr;
	while ((r.end = rd.next(&fr)) == 1) {
		if (fr.kind == morvo::CAPTURE_FRAME_EVENT) {
			// The bytes are copied out because fr is filled again by the next call.
			r.events.emplace_back(fr.cpu, Bytes(fr.record.begin(), fr.record.end()));
		} else {
			// The kept frame outlives the reader, so its record is emptied rather than stored.
			fr.record = {};
			r.others.push_back(fr);
		}
	}
	r.error = rd.error();
	return r;
}

TEST(CaptureFile, RoundTripKeepsHeaderCpusAndRecords)
{
	TempFile f;
	write_sample(f);
	morvo::CaptureReader rd;
	ASSERT_EQ(rd.open(f.path), 0);
	// write_sample sets neither the version nor the clock, so this and the clock check also pin
	// the defaults of CaptureHeader.
	EXPECT_EQ(rd.header().format_version, 2u);
	EXPECT_EQ(rd.header().schema_version, MORVO_SCHEMA_VERSION_PACKED);
	EXPECT_EQ(rd.header().cpu_count, 2u);
	EXPECT_EQ(rd.header().clock, morvo::CAPTURE_CLOCK_REALTIME);
	EXPECT_EQ(rd.header().start_ns, 1234u);
	EXPECT_EQ(rd.header().flags, morvo::CAPTURE_FLAG_ALL_SYSCALLS);

	const ReadResult r = read_all(f);
	EXPECT_EQ(r.end, 0) << r.error;
	ASSERT_EQ(r.events.size(), 2u);
	EXPECT_EQ(r.events[0].first, 1u);
	EXPECT_EQ(r.events[0].second, CLOSE_RECORD);
	EXPECT_EQ(r.events[1].first, 0u);
	EXPECT_EQ(r.events[1].second, READ_RECORD);
}

TEST(CaptureFile, LossAndThreadFramesReadBackInPlaceAndUnknownKindsAreSkipped)
{
	TempFile f;
	{
		morvo::CaptureWriter w;
		morvo::CaptureHeader h;
		// Four CPUs, so that the event and the loss on CPU 3 are in range.
		h.cpu_count = 4;
		ASSERT_EQ(w.open(f.path, h), 0);
		ASSERT_EQ(w.write_thread(42, morvo::ThreadInfo{40, "my worker"}), 0);
		ASSERT_EQ(w.write(3, CLOSE_RECORD), 0);
		morvo::LossRecord loss{150, 3, {}};
		// lost() is expected to be 280 below: 279 from the buffer and 1 from preemption. The 200
		// of the category is not added to it.
		loss.drops.v[morvo::DROP_BUFFER] = 279;
		loss.drops.v[morvo::DROP_FIRST_CATEGORY] = 200;
		loss.drops.v[morvo::DROP_PREEMPTION] = 1;
		ASSERT_EQ(w.write_loss(loss), 0);
		ASSERT_EQ(w.close(), 0);
	}
	/* A frame of a kind from a later writer, between the two. */
	Bytes b = f.contents();
	// Kind 9 with a size of 3 and three bytes of body. The reader can step over it by the size
	// alone.
	const Bytes unknown = {9, 0, 0, 0, 3, 0, 0, 0, 'x', 'y', 'z'};
	// Steps over the thread frame, whose body is 16 fixed bytes and the 9 characters of the name,
	// then over the event frame: 64 + 33 + 58 = 155.
	const size_t after_event = morvo::CAPTURE_HEADER_SIZE + FRAME + 16 + 9 + EVENT_FRAME + CLOSE_RECORD.size();
	b.insert(b.begin() + (long)after_event, unknown.begin(), unknown.end());
	f.set(b);

	const ReadResult r = read_all(f);
	ASSERT_EQ(r.end, 0) << r.error;
	ASSERT_EQ(r.events.size(), 1u);
	ASSERT_EQ(r.others.size(), 2u);
	EXPECT_EQ(r.others[0].kind, morvo::CAPTURE_FRAME_THREAD);
	EXPECT_EQ(r.others[0].tid, 42);
	EXPECT_EQ(r.others[0].thread.tgid, 40);
	EXPECT_EQ(r.others[0].thread.comm, "my worker");
	EXPECT_EQ(r.others[1].kind, morvo::CAPTURE_FRAME_LOSS);
	EXPECT_EQ(r.others[1].loss.ts, 150u);
	EXPECT_EQ(r.others[1].loss.cpu, 3u);
	EXPECT_EQ(r.others[1].loss.drops.lost(), 280u);
	EXPECT_EQ(r.others[1].loss.drops.v[morvo::DROP_FIRST_CATEGORY], 200u);
}

/* A file as the first format wrote it: a CPU number before each record. */
TEST(CaptureFile, VersionOneFilesStillRead)
{
	TempFile f;
	// The magic, version 1 and a header size of 64, each number with its low byte first.
	Bytes b = {'M', 'O', 'R', 'V', 'O', 'C', 'A', 'P', 1, 0, 0, 0, 64, 0, 0, 0};
	const Bytes schema = le64(MORVO_SCHEMA_VERSION_PACKED);
	b.insert(b.end(), schema.begin(), schema.end());
	b.insert(b.end(), {2, 0, 0, 0, 1, 0, 0, 0});
	const Bytes start = le64(99);
	b.insert(b.end(), start.begin(), start.end());
	b.resize(64, 0);
	// There is no kind or size here, only the CPU number, so the reader has to find the end of a
	// record from the record's own length.
	for (const auto &[cpu, rec] : {std::pair{1u, CLOSE_RECORD}, std::pair{0u, READ_RECORD}}) {
		b.insert(b.end(), {(uint8_t)cpu, 0, 0, 0});
		b.insert(b.end(), rec.begin(), rec.end());
	}
	f.set(b);
	morvo::CaptureReader rd;
	ASSERT_EQ(rd.open(f.path), 0) << rd.error();
	EXPECT_EQ(rd.header().format_version, 1u);
	EXPECT_EQ(rd.header().start_ns, 99u);
	EXPECT_EQ(rd.header().flags, 0u) << "version 1 says nothing of the selection";
	const ReadResult r = read_all(f);
	EXPECT_EQ(r.end, 0) << r.error;
	ASSERT_EQ(r.events.size(), 2u);
	EXPECT_EQ(r.events[0], (std::pair<uint32_t, Bytes>{1u, CLOSE_RECORD}));
	EXPECT_EQ(r.events[1], (std::pair<uint32_t, Bytes>{0u, READ_RECORD}));

	/* Cut inside the second record. */
	b.resize(b.size() - 3);
	f.set(b);
	// The second entry starts at 64 + 4 + 46 = 114, and the error names that offset, not the place
	// of the cut.
	const ReadResult cut = read_all(f);
	EXPECT_EQ(cut.end, -EBADMSG);
	EXPECT_EQ(cut.events.size(), 1u);
	EXPECT_NE(cut.error.find("truncated event at byte offset " + std::to_string(64 + 4 + CLOSE_RECORD.size())),
		  std::string::npos)
		<< cut.error;
}

TEST(CaptureFile, EveryTruncationNamesItsOffsetAfterTheWholeEvents)
{
	TempFile f;
	write_sample(f);
	const Bytes whole = f.contents();
	// 64 + 12 + 46 = 122, the one cut in this loop that falls between two frames.
	const size_t second = morvo::CAPTURE_HEADER_SIZE + EVENT_FRAME + CLOSE_RECORD.size();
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
		const size_t frame = cut < second ? morvo::CAPTURE_HEADER_SIZE : second;
		// A cut of 70 leaves 6 bytes of the first frame, less than its header, and is a truncated
		// frame. A cut of 72 leaves the whole header and no body, and is a truncated event. Both
		// name offset 64.
		const char *what = cut - frame < FRAME ? "truncated frame " : "truncated event ";
		EXPECT_NE(r.error.find(what + ("at byte offset " + std::to_string(frame))), std::string::npos)
			<< cut << ": " << r.error;
	}
}

TEST(CaptureFile, DamagedFilesAreRefusedWithTheReason)
{
	TempFile f;
	write_sample(f);
	const Bytes good = f.contents();
	// 64 + 12 = 76; the offsets of the cases inside a record are counted from here.
	const size_t hdr = EVENT_FRAME + morvo::CAPTURE_HEADER_SIZE; /* first record */
	struct Case {
		const char *what;
		size_t offset;
		uint8_t value;
		const char *message;
		// Only damage in the second record lets the first event through; the other cases stop
		// before any event.
		size_t events_before;
	};
	const Case cases[] = {
		{"magic", 0, 'X', "not a morvo capture file", 0},
		{"format version", 8, 9, "capture format version 9", 0},
		{"cpu of the first frame", morvo::CAPTURE_HEADER_SIZE + FRAME, 2, "cpu 2 of a 2-CPU capture", 0},
		{"frame size", morvo::CAPTURE_HEADER_SIZE + 4, 5, "corrupt event at byte offset 64: frame of 5 bytes", 0},
		{"frame size against the record", morvo::CAPTURE_HEADER_SIZE + 4, 60, "differs from its frame", 0},
		{"event type", hdr + __builtin_offsetof(EventHeader, type) + 1, 0xff, "event type out of range", 0},
		{"parameter count", hdr + __builtin_offsetof(EventHeader, nparams), 3,
		 "parameter count differs from the schema", 0},
		{"a length slot", hdr + MORVO_EVENT_HEADER_LEN, 9, "parameter lengths add up to", 0},
		{"record length of the second event",
		 hdr + CLOSE_RECORD.size() + EVENT_FRAME + __builtin_offsetof(EventHeader, len), 3,
		 "length 3 shorter than the header", 1},
	};
	for (const Case &c : cases) {
		Bytes b = good;
		// One byte is enough, as the fields hold their low byte first. Size 60 replaces 4 + 46 =
		// 50 and then disagrees with the record's length; slot 9 replaces 8, so the values add up
		// to 17 bytes where the record holds 16.
		b[c.offset] = c.value;
		f.set(b);
		const ReadResult r = read_all(f);
		// Only the sign is checked, since some cases fail in open() and others in next(); the
		// message tells them apart.
		EXPECT_LT(r.end, 0) << c.what;
		EXPECT_EQ(r.events.size(), c.events_before) << c.what;
		EXPECT_NE(r.error.find(c.message), std::string::npos) << c.what << ": " << r.error;
	}
}

} // namespace
