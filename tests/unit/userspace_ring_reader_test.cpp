// The user-space ring reader over a synthetic ring built the way the driver
// maps one: a memfd of S bytes mapped twice back to back (read-only) for the
// reader, once more read-write for the test's producer, and a RingInfo.
// The producer follows the driver's commit rule (write in one piece through
// the double view, publish head with release ordering after the bytes).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ring_reader.h"
#include "synthetic_ring.h"
#include "tables/event_info.h"
#include "tables/event_types.h"

namespace {


/* Checks that a handed-out event is exactly the one write_event built. */
void expect_event(const morvo::EventRef &ev, u64 ts, u64 seq, u16 n)
{
	// The sizes must agree before the memcmp below, which would otherwise read past the shorter
	// buffer. A failed ASSERT leaves this helper, not the test that called it.
	ASSERT_EQ(ev.len(), ev.bytes.size());
	ASSERT_EQ(ev.bytes.size(), write_event(ts, seq, n).size());
	EXPECT_EQ(ev.ts(), ts);
	// The tests pass seq as the event's thread id, so a lost or repeated event shows up here as a
	// wrong tid.
	EXPECT_EQ((u64)ev.tid(), seq);
	EXPECT_EQ(std::memcmp(ev.bytes.data(), write_event(ts, seq, n).data(), ev.bytes.size()), 0)
		<< "event " << seq << " differs";
}

// The length depends on seq alone, so the consuming side can rebuild the expected event without
// sharing anything with the producer. 37 and 700 have no common factor, so 700 events in a row
// take each length from 0 to 699 once: seq 18 gives 666, seq 19 gives 703 % 700 = 3.
u16 payload_len(u64 seq) { return (u16)((seq * 37) % 700); }

class RingWrap : public testing::TestWithParam<u32> {};

TEST_P(RingWrap, RingWrappedManyTimesIsReadBackEventForEvent)
{
	const u32 size = GetParam();
	SyntheticRing ring(size);
	morvo::RingReader reader({ring.view()});
	u64 produced = 0, consumed = 0, bytes = 0;
	/* Fill until full, then drain part of it, over twenty wraps: every
	 * offset of the ring sees event starts and wrapped events. */
	while (bytes < 20ull * size) {
		// A refused event does not advance produced, so the same one is offered again after the
		// drain and the sequence has no gap.
		while (ring.produce(write_event(produced, produced, payload_len(produced)))) {
			bytes += write_event(produced, produced, payload_len(produced)).size();
			produced++;
		}
		// Half of what is in the ring, rounded up: with 41 events outstanding, 21 are read. The
		// others stay, so the next fill meets a tail in the middle of the data and not an empty
		// ring.
		const u64 target = consumed + (produced - consumed + 1) / 2;
		while (consumed < target) {
			morvo::EventRef ev;
			ASSERT_EQ(reader.next(&ev), 0);
			expect_event(ev, consumed, consumed, payload_len(consumed));
			reader.consume();
			consumed++;
		}
	}
	morvo::EventRef ev;
	while (consumed < produced) {
		ASSERT_EQ(reader.next(&ev), 0);
		expect_event(ev, consumed, consumed, payload_len(consumed));
		reader.consume();
		consumed++;
	}
	// -EAGAIN is the answer for nothing to read, as opposed to a fault.
	EXPECT_EQ(reader.next(&ev), -EAGAIN);
	EXPECT_EQ(ring.info.tail, ring.info.head) << "consumed ring is empty";
	EXPECT_EQ(reader.consumed(0), produced);
}

// Twenty wraps come to 327680 bytes for the smaller ring and 1310720 for the larger.
INSTANTIATE_TEST_SUITE_P(Sizes, RingWrap, testing::Values(16384u, 65536u));

TEST(RingReader, ConcurrentProducerAndReaderAgreeOnEveryEvent)
{
	SyntheticRing ring(16384);
	morvo::RingReader reader({ring.view()});
	// More events than the ring has bytes, so they cannot all fit at once and the producer depends
	// on the room that consume() gives back while it runs.
	constexpr u64 N = 20000;
	std::thread producer([&] {
		// i moves on only after a successful produce(); a full ring means the same event is tried
		// again.
		for (u64 i = 0; i < N;)
			if (ring.produce(write_event(i, i, payload_len(i))))
				i++;
			else
				std::this_thread::yield();
	});
	u64 seen = 0;
	while (seen < N) {
		morvo::EventRef ev;
		const int r = reader.next(&ev);
		// An empty ring is normal here: the reader has caught up. Any other nonzero result fails
		// the test.
		if (r == -EAGAIN) {
			std::this_thread::yield();
			continue;
		}
		ASSERT_EQ(r, 0);
		expect_event(ev, seen, seen, payload_len(seen));
		reader.consume();
		seen++;
	}
	producer.join();
}

TEST(RingReader, TailMovesOnlyWhenAnEventIsConsumed)
{
	SyntheticRing ring(16384);
	morvo::RingReader reader({ring.view()});
	ASSERT_TRUE(ring.produce(write_event(1, 1, 10)));
	ASSERT_TRUE(ring.produce(write_event(2, 2, 10)));
	morvo::EventRef ev;
	ASSERT_EQ(reader.next(&ev), 0);
	ASSERT_EQ(reader.next(&ev), 0) << "asking again hands out the same event";
	EXPECT_EQ(ev.ts(), 1u);
	EXPECT_EQ(ring.info.tail, 0u) << "an event being read stays reserved";
	reader.consume();
	// The first event began at offset 0, so the tail now equals its length.
	EXPECT_EQ(ring.info.tail, ev.len());
	// The second event is still unread. Moving the tail here would drop it without anyone having
	// seen it.
	reader.consume();
	EXPECT_EQ(ring.info.tail, ev.len()) << "a second consume without next() gives nothing back";
}

TEST(RingReader, MergesCpusByTimestamp)
{
	// The second argument is the CPU number. The events below carry the same number as their tid,
	// so the loop can check that ev.cpu names the ring an event came from.
	SyntheticRing a(16384, 0), b(16384, 1), c(16384, 2);
	/* Each ring is ordered; together they interleave, with one tie. */
	for (u64 ts : {10, 40, 50, 90})
		ASSERT_TRUE(a.produce(write_event(ts, 0, 3)));
	for (u64 ts : {20, 30, 60})
		ASSERT_TRUE(b.produce(write_event(ts, 1, 3)));
	for (u64 ts : {5, 50, 100})
		ASSERT_TRUE(c.produce(write_event(ts, 2, 3)));
	morvo::RingReader reader({a.view(), b.view(), c.view()});
	std::vector<std::pair<u64, u32>> order;
	morvo::EventRef ev;
	// Ends on any nonzero result; stopping early on a fault would leave order shorter than want.
	while (reader.next(&ev) == 0) {
		order.emplace_back(ev.ts(), ev.cpu);
		EXPECT_EQ((u64)ev.tid(), ev.cpu);
		reader.consume();
	}
	// At the tie on 50, CPU 0 comes before CPU 2, the order in which the rings were given to the
	// reader.
	const std::vector<std::pair<u64, u32>> want = {{5, 2},  {10, 0}, {20, 1}, {30, 1}, {40, 0},
						       {50, 0}, {50, 2}, {60, 1}, {90, 0}, {100, 2}};
	EXPECT_EQ(order, want);
}

/* Header fields patched after building a valid record. */
struct Corruption {
	const char *what;
	// Unsigned, so a decrease is written as a wrapped value: adding (u32)-40 takes 40 off the
	// length.
	u32 len_delta;     /* added to len */
	int type;          /* -1: keep */
	int nparams;       /* -1: keep */
	bool publish_short; /* publish only 20 bytes */
	// Text that must occur somewhere in the reader's reason, not the whole of it.
	const char *reason_part;
};

class CorruptRing : public testing::TestWithParam<Corruption> {};

// Puts a good event, then a broken record, in one ring and two good events in another. The reader
// must deliver the first, report the second once, go on with the other CPU, and take up the broken
// ring again after resync().
TEST_P(CorruptRing, IsReportedSetAsideAndResyncedWhileOtherCpusGoOn)
{
	const Corruption &c = GetParam();
	SyntheticRing bad(16384, 0), good(16384, 1);
	ASSERT_TRUE(bad.produce(write_event(1, 1, 4)));
	std::vector<u8> rec = write_event(2, 2, 4);
	u32 len;
	std::memcpy(&len, rec.data() + MORVO_EVENT_LEN_OFFSET, 4);
	len += c.len_delta;
	std::memcpy(rec.data() + MORVO_EVENT_LEN_OFFSET, &len, 4);
	if (c.type >= 0) {
		const u16 t = (u16)c.type;
		std::memcpy(rec.data() + MORVO_EVENT_TYPE_OFFSET, &t, 2);
	}
	if (c.nparams >= 0) {
		const u32 n = (u32)c.nparams;
		std::memcpy(rec.data() + MORVO_EVENT_NPARAMS_OFFSET, &n, 4);
	}
	if (c.publish_short)
		rec.resize(20);
	bad.publish_raw(rec);
	// Both timestamps are later than those in the bad ring, so the merge comes to the broken
	// record before it reaches these.
	for (u64 ts : {3, 4})
		ASSERT_TRUE(good.produce(write_event(ts, 9, 4)));

	morvo::RingReader reader({bad.view(), good.view()});
	morvo::EventRef ev;
	ASSERT_EQ(reader.next(&ev), 0);
	EXPECT_EQ(ev.ts(), 1u) << "the good event before the corruption is read";
	reader.consume();

	ASSERT_EQ(reader.next(&ev), -EBADMSG) << c.what;
	EXPECT_EQ(reader.fault().cpu, 0u);
	EXPECT_EQ(reader.fault().ring_index, 0u);
	// The broken record starts where the first event ended.
	EXPECT_EQ(reader.fault().offset, write_event(1, 1, 4).size());
	EXPECT_NE(std::strstr(reader.fault().reason, c.reason_part), nullptr) << reader.fault().reason;
	EXPECT_TRUE(reader.corrupt(0));

	/* The other CPU keeps flowing; the corrupt one is not walked again. */
	for (u64 ts : {3, 4}) {
		ASSERT_EQ(reader.next(&ev), 0);
		EXPECT_EQ(ev.ts(), ts);
		EXPECT_EQ(ev.cpu, 1u);
		reader.consume();
	}
	// The bad ring still holds its bytes, but until resync() they do not count as something to
	// read.
	EXPECT_EQ(reader.next(&ev), -EAGAIN);

	reader.resync(0);
	EXPECT_FALSE(reader.corrupt(0));
	EXPECT_EQ(bad.info.tail, bad.info.head) << "resync gives the broken bytes back";
	// A new event read whole shows that resync() left the tail on an event boundary.
	ASSERT_TRUE(bad.produce(write_event(7, 7, 4)));
	ASSERT_EQ(reader.next(&ev), 0);
	EXPECT_EQ(ev.ts(), 7u);
}

// A len_delta of 1 makes the record end one byte beyond what was published. The cases are named by
// index because gtest does not accept the spaces in `what` as part of a test name.
INSTANTIATE_TEST_SUITE_P(
	Headers, CorruptRing,
	testing::Values(Corruption{"type out of range", 0, PPM_EVENT_MAX, -1, false, "type"},
			Corruption{"nparams unlike the schema", 0, -1, 3, false, "parameter count"},
			Corruption{"len below the length slots", (u32)-40, -1, -1, false, "shorter"},
			Corruption{"len past head", 1, -1, -1, false, "past the published head"},
			Corruption{"partial header", 0, -1, -1, true, "header"}),
	[](const testing::TestParamInfo<Corruption> &i) { return std::to_string(i.index); });

TEST(RingReader, PositionsOutsideTheRingAreCorruption)
{
	SyntheticRing ring(16384);
	// One past the last valid offset: a ring of 16384 bytes has positions 0 to 16383.
	ring.info.tail = 16384;
	{
		morvo::RingReader reader({ring.view()});
		morvo::EventRef ev;
		EXPECT_EQ(reader.next(&ev), -EBADMSG);
		EXPECT_STREQ(reader.fault().reason, "tail outside the ring");
		EXPECT_EQ(reader.next(&ev), -EAGAIN) << "reported once";
	}
	ring.info.tail = 0;
	ring.info.head = 20000;
	// A second reader, because the first has already set this ring aside as corrupt.
	morvo::RingReader reader({ring.view()});
	morvo::EventRef ev;
	EXPECT_EQ(reader.next(&ev), -EBADMSG);
	EXPECT_STREQ(reader.fault().reason, "head outside the ring");
	// resync() gives bytes back up to head, and 20000 is no position in this ring, so the ring
	// stays set aside.
	reader.resync(0);
	EXPECT_TRUE(reader.corrupt(0)) << "a head that is still outside cannot be resynced to";
}

/* Spans: what a writer of blocks takes, whole events by their lengths,
 * across the end of the ring in one piece. */
TEST(RingReader, SpansHoldEveryPublishedEventWholeAcrossTheWrap)
{
	const u32 size = 16384;
	// CPU 3 at ring index 0, so that mixing up the two numbers would show in span.cpu.
	SyntheticRing ring(size, 3);
	morvo::RingReader reader({ring.view()});
	morvo::SpanRef span;
	EXPECT_EQ(reader.take_span(0, &span), -EAGAIN);
	u64 seq = 0, total = 0;
	for (int round = 0; round < 24; round++) {
		std::vector<u8> expected;
		// Taken before producing: the ring is empty at this point, so the span must start here.
		const u32 start = ring.info.head;
		// One to four events per round, 60 in all over the 24 rounds.
		for (int i = 0; i < 1 + round % 4; i++) {
			const std::vector<u8> e = write_event(seq, seq, payload_len(seq) * 3);
			ASSERT_TRUE(ring.produce(e));
			expected.insert(expected.end(), e.begin(), e.end());
			seq++;
		}
		ASSERT_EQ(reader.take_span(0, &span), 0);
		EXPECT_EQ(span.cpu, 3u);
		EXPECT_EQ(span.start, start);
		EXPECT_EQ(span.end, ring.info.head);
		EXPECT_EQ(span.events, (u64)(1 + round % 4));
		ASSERT_EQ(span.bytes.size(), expected.size());
		EXPECT_EQ(std::memcmp(span.bytes.data(), expected.data(), expected.size()), 0) << "round " << round;
		EXPECT_NE(ring.info.tail, ring.info.head) << "the span is the reader's until consumed";
		reader.consume_span(0);
		EXPECT_EQ(ring.info.tail, ring.info.head);
		EXPECT_EQ(reader.take_span(0, &span), -EAGAIN);
		total += expected.size();
	}
	// Counts events, not spans.
	EXPECT_EQ(reader.consumed(0), seq);
	EXPECT_GT(total, 2ull * size) << "the rounds went past the end of the ring twice";
}

TEST(RingReader, ASpanEndsBeforeABadLengthWhichIsReportedNext)
{
	// One length is smaller than the four-byte len field itself, the other is 64 times the size of
	// the ring.
	for (const u32 bad_len : {3u, 1u << 20}) {
		SyntheticRing ring(16384);
		morvo::RingReader reader({ring.view()});
		const std::vector<u8> a = write_event(1, 1, 10), b = write_event(2, 2, 20);
		ASSERT_TRUE(ring.produce(a));
		ASSERT_TRUE(ring.produce(b));
		std::vector<u8> garbage = write_event(3, 3, 4);
		put(garbage, MORVO_EVENT_LEN_OFFSET, &bad_len, 4);
		ring.publish_raw(garbage);
		morvo::SpanRef span;
		// The two good events come out first; the bad length behind them ends the span without an
		// error.
		ASSERT_EQ(reader.take_span(0, &span), 0);
		EXPECT_EQ(span.events, 2u);
		EXPECT_EQ(span.bytes.size(), a.size() + b.size());
		reader.consume_span(0);
		// With the good events consumed, the bad record is at the tail and becomes the fault, at
		// the offset where they ended.
		ASSERT_EQ(reader.take_span(0, &span), -EBADMSG) << bad_len;
		EXPECT_EQ(reader.fault().offset, a.size() + b.size());
		EXPECT_EQ(reader.take_span(0, &span), -EAGAIN) << "reported once";
		// The ring gives -EAGAIN until this call, even with new events behind the bad record.
		reader.resync(0);
		ASSERT_TRUE(ring.produce(write_event(4, 4, 4)));
		ASSERT_EQ(reader.take_span(0, &span), 0);
		EXPECT_EQ(span.events, 1u);
		/* A bad length right at the tail: nothing to hand out. */
		reader.consume_span(0);
		ring.publish_raw(garbage);
		EXPECT_EQ(reader.take_span(0, &span), -EBADMSG);
	}
}

} // namespace
