// Capture files of blocks (format 3): the same rings read live into event
// frames and stored as blocks read back item for item alike; damaged and
// truncated blocks end the read with an error that names the offset.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "block_recorder.h"
#include "capture_file.h"
#include "capture_stream.h"
#include "morvo_ioctl.h"
#include "ring_stream.h"
#include "synthetic_ring.h"

namespace {

// Small enough that the scripted capture pushes more than ten times this many bytes through the
// rings. The damaged cases spell 16384 out in an expected message, so a new size must be changed
// there too.
constexpr u32 RING_SIZE = 16384;
// A full nanosecond timestamp rather than zero, because the script subtracts three reorder windows
// from the clock and the result is unsigned.
constexpr u64 T0 = 1700000000000000000ull;

// EXPECT_NE stands here because ASSERT macros need a function that returns void. A file that does
// not open records a failure and gives an empty vector, so fread never sees a null stream.
std::vector<u8> slurp(const std::string &path)
{
	std::vector<u8> out;
	FILE *f = std::fopen(path.c_str(), "rb");
	EXPECT_NE(f, nullptr) << path;
	if (!f)
		return out;
	u8 buf[4096];
	for (size_t n; (n = std::fread(buf, 1, sizeof(buf), f)) > 0;)
		out.insert(out.end(), buf, buf + n);
	std::fclose(f);
	return out;
}

// Holds a name, not an open file: mkstemp creates the file, the descriptor is closed at once and
// the writer opens it again by path. The destructor removes it, so a copy of this object would
// unlink the same name twice.
struct TempPath {
	std::string path;
	TempPath()
	{
		// mkstemp writes the chosen name over the X's, so this must be a writable array and not a
		// pointer to a literal.
		char tmpl[] = "/tmp/morvo-blocks-XXXXXX";
		const int fd = mkstemp(tmpl);
		EXPECT_GE(fd, 0);
		close(fd);
		path = tmpl;
	}
	~TempPath() { unlink(path.c_str()); }
};

/* An item as compared: what a printer of the stream sees. */
struct Seen {
	morvo::CaptureItem::Kind kind;
	u32 cpu;
	u64 ts;
	std::vector<u8> record;
	morvo::DropCounts drops;
	s64 tid;
	std::string comm;

	// Compares the record byte for byte and the drop counts too, so two items are equal only if a
	// printer would show the same for both.
	bool operator==(const Seen &o) const
	{
		return kind == o.kind && cpu == o.cpu && ts == o.ts && record == o.record && drops == o.drops &&
		       tid == o.tid && comm == o.comm;
	}
};

// Copies each item into a Seen, so the result outlives the callback. The status goes out through
// the pointer, and whatever was read before an error is still returned.
std::vector<Seen> read_all(const std::vector<u8> &bytes, int *status, std::string *error = nullptr)
{
	std::vector<Seen> out;
	*status = morvo::read_capture_bytes(
		bytes,
		[&](const morvo::CaptureItem &it) {
			out.push_back(Seen{it.kind, it.item.cpu, it.item.ts, it.item.record, it.item.loss.drops, it.tid,
					   it.thread.comm});
			return true;
		},
		error);
	return out;
}

/* Two CPUs' rings, fed alike. */
struct RingPair {
	SyntheticRing cpu0{RING_SIZE, 0}, cpu1{RING_SIZE, 1};
	SyntheticRing &ring(u32 c) { return c ? cpu1 : cpu0; }
	// The readers find events produced after they were built, so the views refer to these rings. A
	// RingPair must therefore outlive its readers, and is declared before them.
	std::vector<morvo::RingView> views() { return {cpu0.view(), cpu1.view()}; }
};

// The count of two matches RingPair; a block or frame for CPU 2 would be refused.
morvo::CaptureHeader header(u32 version)
{
	morvo::CaptureHeader h;
	h.format_version = version;
	h.cpu_count = 2;
	h.start_ns = T0;
	return h;
}

/*
 * One scripted capture, read live into frames as morvo-capture's frame
 * writer stores them and stored as blocks: events on both CPUs, some
 * committed later than the window (late), drops between them, passes that
 * find nothing, the rings wrapped many times.
 */
TEST(CaptureBlocks, ReadBackItemForItemAsTheFramesOfTheSameCapture)
{
	// One pair for each reader, fed the same bytes, so that what one reader consumes cannot change
	// what the other finds.
	RingPair live, stored;
	u64 now = T0;
	// Captures now by reference: stepping the variable moves time for both readers together, and
	// nothing depends on the wall clock.
	const morvo::EventClock clock = [&now] { return now; };
	morvo::RingReader frame_reader(live.views());
	morvo::RingStream stream(frame_reader, clock);
	TempPath frames_path, blocks_path;
	morvo::CaptureWriter frames, blocks;
	ASSERT_EQ(frames.open(frames_path.path, header(morvo::CAPTURE_FORMAT_FRAMES)), 0);
	ASSERT_EQ(blocks.open(blocks_path.path, header(morvo::CAPTURE_FORMAT_VERSION)), 0);
	morvo::RingReader block_reader(stored.views());
	morvo::BlockRecorder rec(block_reader, blocks, clock);

	// Writes whatever the stream has ready, losses and events through their own calls. An ASSERT
	// in here leaves only the lambda; the test itself runs on with the failure recorded.
	auto drain_frames = [&] {
		morvo::StreamItem it;
		while (stream.next(&it))
			ASSERT_EQ(it.kind == morvo::StreamItem::Kind::loss ? frames.write_loss(it.loss)
									    : frames.write(it.cpu, it.record),
				  0);
	};
	// The seed is fixed and the raw outputs are used with no distribution, so the script is the
	// same on each run and the counts checked below are stable.
	std::mt19937_64 rng(27);
	u64 seq = 0, ts[2] = {T0, T0}, stored_events = 0, bytes = 0;
	for (int step = 0; step < 400; step++) {
		for (u32 c = 0; c < 2; c++) {
			const int n = (int)(rng() % 6);
			for (int i = 0; i < n; i++) {
				// An ordinary event is stamped at most half a window behind the clock, and ts[c]
				// never goes back. The late stamp chosen next does not touch ts[c], so the events
				// after it carry on from the normal time.
				ts[c] = std::max(ts[c], now - morvo::REORDER_WINDOW_NS / 2) + rng() % 50000;
				/* Now and then one committed later than the window. */
				const u64 t = rng() % 40 == 0 ? now - 3 * morvo::REORDER_WINDOW_NS : ts[c];
				const std::vector<u8> e = write_event(t, seq++, (u16)(rng() % 600));
				// Both rings must take or refuse the event alike. seq has already been advanced,
				// so an event refused by both would show up below, where the events read are
				// compared with seq.
				const bool a = live.ring(c).produce(e), b = stored.ring(c).produce(e);
				ASSERT_EQ(a, b);
				bytes += e.size();
			}
			if (rng() % 12 == 0)
				for (SyntheticRing *r : {&live.ring(c), &stored.ring(c)}) {
					// Both rings get equal increments because loss items are compared by their
					// counts. At step 4, for example, each gains 5, 5 and 1.
					r->info.n_drops_buffer += 5;
					r->info.n_drops_other_exit += 5;
					r->info.n_drops_page_fault += step % 3;
				}
		}
		// About one step in three jumps 60 ms and the others move less than 2 ms, so events are
		// read after both long and short waits.
		now += rng() % 3 == 0 ? 60000000 : rng() % 2000000;
		// The stream and the recorder both run before the clock moves again. They see equal rings
		// at the same time, which the comparison item for item depends on.
		stream.poll();
		drain_frames();
		u64 n = 0;
		ASSERT_EQ(rec.pass(&n), 0);
		stored_events += n;
	}
	// The drain has to follow finish(), so that events still held back for ordering reach the
	// frames file before it is closed.
	stream.finish();
	drain_frames();
	u64 n = 0;
	ASSERT_EQ(rec.pass(&n), 0);
	stored_events += n;
	ASSERT_EQ(frames.close(), 0);
	ASSERT_EQ(blocks.close(), 0);
	EXPECT_GT(bytes, 10ull * RING_SIZE) << "the rings wrapped";
	EXPECT_GT(stream.late(), 0u) << "late events are part of the script";

	// Starting at 1 makes a read that never sets its status fail the checks against 0.
	int fs = 1, bs = 1;
	const std::vector<Seen> want = read_all(slurp(frames_path.path), &fs);
	const std::vector<Seen> got = read_all(slurp(blocks_path.path), &bs);
	ASSERT_EQ(fs, 0);
	ASSERT_EQ(bs, 0);
	size_t events = 0, losses = 0;
	for (const Seen &s : want)
		(s.kind == morvo::CaptureItem::Kind::loss ? losses : events)++;
	EXPECT_EQ(events, seq);
	EXPECT_EQ(stored_events, seq);
	EXPECT_GT(losses, 20u);
	// The sizes are settled first, so that got[i] stays in range in the loop.
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < want.size(); i++)
		ASSERT_TRUE(got[i] == want[i]) << "item " << i << " of " << want.size();
	// A frame file spends a frame header and a CPU number on each event, a block file one header
	// and one fixed part on a whole span.
	EXPECT_LT(slurp(blocks_path.path).size(), slurp(frames_path.path).size());
}

/* File builders for the damaged cases. */
void put32(std::vector<u8> &v, u32 x) { v.insert(v.end(), (u8 *)&x, (u8 *)&x + 4); }
void put64(std::vector<u8> &v, u64 x) { v.insert(v.end(), (u8 *)&x, (u8 *)&x + 8); }

// The fields written come to 40 bytes; the resize fills the rest of the header with zeros.
std::vector<u8> file_header(u32 cpus)
{
	std::vector<u8> v(morvo::CAPTURE_MAGIC, morvo::CAPTURE_MAGIC + 8);
	put32(v, morvo::CAPTURE_FORMAT_VERSION);
	put32(v, morvo::CAPTURE_HEADER_SIZE);
	put64(v, MORVO_SCHEMA_VERSION_PACKED);
	put32(v, cpus);
	put32(v, morvo::CAPTURE_CLOCK_REALTIME);
	put64(v, T0);
	v.resize(morvo::CAPTURE_HEADER_SIZE);
	return v;
}

// The kind is widened to four bytes, so the frame header is eight bytes: kind, then the size of
// the body alone.
void frame(std::vector<u8> &v, u16 kind, const std::vector<u8> &body)
{
	const u32 k = kind, size = (u32)body.size();
	put32(v, k);
	put32(v, size);
	v.insert(v.end(), body.begin(), body.end());
}

// Start and end are ring offsets, with end just past the last byte. Nothing is checked here, so
// that a case can pass bounds that contradict its span.
std::vector<u8> block(u32 cpu, u32 ring, u32 start, u32 end, const std::vector<u8> &span)
{
	std::vector<u8> b;
	put32(b, cpu);
	put32(b, ring);
	put32(b, start);
	put32(b, end);
	b.insert(b.end(), span.begin(), span.end());
	return b;
}

std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts)
{
	std::vector<u8> v;
	for (const auto &p : parts)
		v.insert(v.end(), p.begin(), p.end());
	return v;
}

// The block frame follows a 64-byte header and a pass frame of 8 + 8 bytes, so it starts at byte
// 80, the offset named for a body that is too short.
TEST(CaptureBlocks, DamagedBlocksAreRefusedWithTheOffsetAfterTheWholeRecordsBeforeThem)
{
	const std::vector<u8> good = write_event(T0 + 1, 1, 10);
	std::vector<u8> bad_type = write_event(T0 + 2, 2, 10);
	const u16 type = PPM_EVENT_MAX;
	put(bad_type, MORVO_EVENT_TYPE_OFFSET, &type, 2);
	std::vector<u8> bad_sum = write_event(T0 + 2, 2, 10);
	const u16 slot = 9;
	// Overwrites the second length slot, two bytes past the first, while the record's own length
	// stays as it was.
	put(bad_sum, MORVO_EVENT_HEADER_LEN + 2, &slot, 2);
	std::vector<u8> pass;
	put64(pass, T0);
	const u32 g = (u32)good.size();
	/* Where the second record of a block after one pass frame starts. */
	const size_t second = 64 + 8 + 8 + 8 + morvo::CAPTURE_BLOCK_HEAD + good.size();
	// In the wrapped case the span starts 8 bytes before the ring's end. The first record of g
	// bytes therefore ends at ring offset g - 8, where the bad one is reported, and the span ends
	// at 2g - 8.
	struct Case {
		const char *what;
		std::vector<u8> body; /* the block frame's body */
		size_t events_before;
		std::string message;
	} cases[] = {
		{"a CPU beyond the header's", block(2, RING_SIZE, 0, g, good), 0, "cpu 2 of a 2-CPU capture"},
		{"bounds that do not hold the span", block(0, RING_SIZE, 0, g + 1, good), 0,
		 "span 0.." + std::to_string(g + 1) + " of a ring of 16384 bytes holds " + std::to_string(g)},
		{"a ring of no size", block(0, 0, 0, 0, good), 0, "of a ring of 0 bytes"},
		{"a body shorter than its fixed part", std::vector<u8>(10), 0, "corrupt block at byte offset 80"},
		{"a type out of range", block(0, RING_SIZE, 0, 2 * g, cat({good, bad_type})), 1,
		 "corrupt event at byte offset " + std::to_string(second) + " (cpu 0, ring offset " +
			 std::to_string(g) + "): event type out of range"},
		{"lengths that do not add up", block(0, RING_SIZE, RING_SIZE - 8, g * 2 - 8, cat({good, bad_sum})), 1,
		 "(cpu 0, ring offset " + std::to_string(g - 8) + "): parameter lengths do not add up"},
		{"a record longer than the block", block(0, RING_SIZE, 0, g - 1, std::vector<u8>(good.begin(), good.end() - 1)),
		 0, "length runs past"},
	};
	for (const Case &c : cases) {
		std::vector<u8> f = file_header(2);
		frame(f, morvo::CAPTURE_FRAME_PASS, pass);
		frame(f, morvo::CAPTURE_FRAME_BLOCK, c.body);
		int status = 0;
		std::string error;
		const std::vector<Seen> items = read_all(f, &status, &error);
		EXPECT_EQ(status, -EBADMSG) << c.what;
		EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
		EXPECT_EQ(items.size(), c.events_before) << c.what;
	}
	/* The good case of the same builders, for contrast. */
	std::vector<u8> f = file_header(2);
	frame(f, morvo::CAPTURE_FRAME_PASS, pass);
	// CPU 1 is the last one allowed, and the record has 8 bytes at the ring's end and the rest at
	// its start, so a wrapped span is accepted.
	frame(f, morvo::CAPTURE_FRAME_BLOCK, block(1, RING_SIZE, RING_SIZE - 8, g - 8, good));
	int status = 1;
	ASSERT_EQ(read_all(f, &status).size(), 1u);
	EXPECT_EQ(status, 0);
}

/* Every cut of a file of blocks: an error that names an offset (or a clean
 * end where a frame ended), and the whole records before the cut. */
TEST(CaptureBlocks, EveryTruncationKeepsTheWholeRecordsBeforeIt)
{
	RingPair rings;
	u64 now = T0;
	TempPath path;
	morvo::CaptureWriter w;
	ASSERT_EQ(w.open(path.path, header(morvo::CAPTURE_FORMAT_VERSION)), 0);
	// A thread entry ahead of the blocks, so that cuts through a frame of another kind are tried
	// as well.
	ASSERT_EQ(w.write_thread(7, morvo::ThreadInfo{7, "seven"}), 0);
	morvo::RingReader reader(rings.views());
	morvo::BlockRecorder rec(reader, w, [&now] { return now; });
	u64 seq = 0;
	// Six passes of three events on each of two CPUs make 36 events; CPU 1 also gains a drop on
	// passes 1, 3 and 5.
	for (int pass = 0; pass < 6; pass++) {
		for (u32 c = 0; c < 2; c++)
			for (int i = 0; i < 3; i++, seq++)
				ASSERT_TRUE(rings.ring(c).produce(write_event(now + seq, seq, (u16)(seq * 7 % 90))));
		rings.cpu1.info.n_drops_buffer += pass % 2;
		now += 20000000;
		u64 n;
		ASSERT_EQ(rec.pass(&n), 0);
	}
	ASSERT_EQ(w.close(), 0);
	const std::vector<u8> whole = slurp(path.path);
	int status = 1;
	const std::vector<Seen> all = read_all(whole, &status);
	ASSERT_EQ(status, 0);
	size_t last_events = 0;
	// Starts at zero, so cuts inside the file header are tried too.
	for (size_t cut = 0; cut < whole.size(); cut++) {
		const std::vector<u8> part(whole.begin(), whole.begin() + (ptrdiff_t)cut);
		std::string error;
		const std::vector<Seen> got = read_all(part, &status, &error);
		if (status == 0)
			continue; /* the cut fell between frames */
		ASSERT_EQ(status, -EBADMSG) << cut;
		ASSERT_TRUE(error.find("byte offset") != std::string::npos || error.find("capture") != std::string::npos)
			<< cut << ": " << error;
		/* What came out is part of the whole, in its order. */
		size_t j = 0, events = 0;
		// j only moves forward, so the items must appear in the whole file's order, though some
		// between them may be absent. With a, b, c in the whole file, a, c passes and c, a fails.
		for (const Seen &s : got) {
			while (j < all.size() && !(all[j] == s))
				j++;
			ASSERT_LT(j, all.size()) << "cut " << cut << ": an item the whole file does not hold (kind "
						 << (int)s.kind << ", ts " << s.ts << ")";
			j++;
			events += s.kind == morvo::CaptureItem::Kind::event;
		}
		EXPECT_GE(events, last_events) << "cut " << cut << " gave fewer events than a shorter one";
		last_events = events;
	}
	// With 36 events this asks for at least 34 from the last cut that gave an error.
	EXPECT_GT(last_events + 3, seq) << "a cut near the end keeps all but the last records";
}

} // namespace
