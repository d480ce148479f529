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
#include "tables/event_info.h"
#include "tables/event_types.h"

namespace {


class SyntheticRing {
public:
	explicit SyntheticRing(u32 size, u32 cpu = 0) : m_size(size)
	{
		m_fd = memfd_create("ring", MFD_CLOEXEC);
		EXPECT_GE(m_fd, 0);
		EXPECT_EQ(ftruncate(m_fd, size), 0);
		m_view = (u8 *)mmap(nullptr, 2ull * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(m_view, MAP_FAILED);
		EXPECT_NE(mmap(m_view, size, PROT_READ, MAP_SHARED | MAP_FIXED, m_fd, 0), MAP_FAILED);
		EXPECT_NE(mmap(m_view + size, size, PROT_READ, MAP_SHARED | MAP_FIXED, m_fd, 0), MAP_FAILED);
		/* The producer's view is double too, so it writes wrapped events in one go. */
		m_prod = (u8 *)mmap(nullptr, 2ull * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(mmap(m_prod, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0), MAP_FAILED);
		EXPECT_NE(mmap(m_prod + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0),
			  MAP_FAILED);
		std::memset(&info, 0, sizeof(info));
		m_cpu = cpu;
	}
	~SyntheticRing()
	{
		munmap(m_view, 2ull * m_size);
		munmap(m_prod, 2ull * m_size);
		close(m_fd);
	}

	morvo::RingView view() { return morvo::RingView{&info, m_view, m_size, m_cpu}; }

	u32 free_space() const
	{
		const u32 tail = __atomic_load_n(&info.tail, __ATOMIC_ACQUIRE);
		return m_head < tail ? tail - m_head - 1 : m_size - 1 + tail - m_head;
	}

	/* Appends one record if it fits; false when the ring is too full. */
	bool produce(const std::vector<u8> &rec)
	{
		if (rec.size() > free_space())
			return false;
		std::memcpy(m_prod + m_head, rec.data(), rec.size());
		m_head = (u32)((m_head + rec.size()) % m_size);
		__atomic_store_n(&info.head, m_head, __ATOMIC_RELEASE);
		return true;
	}

	/* Writes raw bytes at head and publishes them, whatever they are. */
	void publish_raw(const std::vector<u8> &bytes)
	{
		std::memcpy(m_prod + m_head, bytes.data(), bytes.size());
		m_head = (u32)((m_head + bytes.size()) % m_size);
		__atomic_store_n(&info.head, m_head, __ATOMIC_RELEASE);
	}

	RingInfo info;

private:
	u32 m_size;
	u32 m_cpu;
	int m_fd = -1;
	u8 *m_view = nullptr;
	u8 *m_prod = nullptr;
	u32 m_head = 0;
};

void put(std::vector<u8> &v, size_t off, const void *p, size_t n) { std::memcpy(v.data() + off, p, n); }

/* A schema-valid write exit whose payload of `n` bytes repeats `seq`. */
std::vector<u8> write_event(u64 ts, u64 seq, u16 n)
{
	const u32 nparams = 4;
	const u32 len = MORVO_EVENT_HEADER_LEN + 2 * nparams + 8 + n + 8 + 4;
	std::vector<u8> v(len);
	const u16 type = PPME_WRITE_X;
	put(v, MORVO_EVENT_TS_OFFSET, &ts, 8);
	put(v, MORVO_EVENT_TID_OFFSET, &seq, 8);
	put(v, MORVO_EVENT_LEN_OFFSET, &len, 4);
	put(v, MORVO_EVENT_TYPE_OFFSET, &type, 2);
	put(v, MORVO_EVENT_NPARAMS_OFFSET, &nparams, 4);
	const u16 lens[4] = {8, n, 8, 4};
	put(v, MORVO_EVENT_HEADER_LEN, lens, sizeof(lens));
	size_t off = MORVO_EVENT_HEADER_LEN + sizeof(lens);
	const s64 res = n;
	put(v, off, &res, 8);
	off += 8;
	for (u16 i = 0; i < n; i++)
		v[off + i] = (u8)(seq + i);
	off += n;
	const s64 fd = 1;
	put(v, off, &fd, 8);
	const u32 size = n;
	put(v, off + 8, &size, 4);
	return v;
}

/* Checks that a handed-out event is exactly the one write_event built. */
void expect_event(const morvo::EventRef &ev, u64 ts, u64 seq, u16 n)
{
	ASSERT_EQ(ev.len(), ev.bytes.size());
	ASSERT_EQ(ev.bytes.size(), write_event(ts, seq, n).size());
	EXPECT_EQ(ev.ts(), ts);
	EXPECT_EQ((u64)ev.tid(), seq);
	EXPECT_EQ(std::memcmp(ev.bytes.data(), write_event(ts, seq, n).data(), ev.bytes.size()), 0)
		<< "event " << seq << " differs";
}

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
		while (ring.produce(write_event(produced, produced, payload_len(produced)))) {
			bytes += write_event(produced, produced, payload_len(produced)).size();
			produced++;
		}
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
	EXPECT_EQ(reader.next(&ev), -EAGAIN);
	EXPECT_EQ(ring.info.tail, ring.info.head) << "consumed ring is empty";
	EXPECT_EQ(reader.consumed(0), produced);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RingWrap, testing::Values(16384u, 65536u));

TEST(RingReader, ConcurrentProducerAndReaderAgreeOnEveryEvent)
{
	SyntheticRing ring(16384);
	morvo::RingReader reader({ring.view()});
	constexpr u64 N = 20000;
	std::thread producer([&] {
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
	EXPECT_EQ(ring.info.tail, ev.len());
	reader.consume();
	EXPECT_EQ(ring.info.tail, ev.len()) << "a second consume without next() gives nothing back";
}

TEST(RingReader, MergesCpusByTimestamp)
{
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
	while (reader.next(&ev) == 0) {
		order.emplace_back(ev.ts(), ev.cpu);
		EXPECT_EQ((u64)ev.tid(), ev.cpu);
		reader.consume();
	}
	const std::vector<std::pair<u64, u32>> want = {{5, 2},  {10, 0}, {20, 1}, {30, 1}, {40, 0},
						       {50, 0}, {50, 2}, {60, 1}, {90, 0}, {100, 2}};
	EXPECT_EQ(order, want);
}

/* Header fields patched after building a valid record. */
struct Corruption {
	const char *what;
	u32 len_delta;     /* added to len */
	int type;          /* -1: keep */
	int nparams;       /* -1: keep */
	bool publish_short; /* publish only 20 bytes */
	const char *reason_part;
};

class CorruptRing : public testing::TestWithParam<Corruption> {};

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
	EXPECT_EQ(reader.next(&ev), -EAGAIN);

	reader.resync(0);
	EXPECT_FALSE(reader.corrupt(0));
	EXPECT_EQ(bad.info.tail, bad.info.head) << "resync gives the broken bytes back";
	ASSERT_TRUE(bad.produce(write_event(7, 7, 4)));
	ASSERT_EQ(reader.next(&ev), 0);
	EXPECT_EQ(ev.ts(), 7u);
}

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
	morvo::RingReader reader({ring.view()});
	morvo::EventRef ev;
	EXPECT_EQ(reader.next(&ev), -EBADMSG);
	EXPECT_STREQ(reader.fault().reason, "head outside the ring");
	reader.resync(0);
	EXPECT_TRUE(reader.corrupt(0)) << "a head that is still outside cannot be resynced to";
}

} // namespace
