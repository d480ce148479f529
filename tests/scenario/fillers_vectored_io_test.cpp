// Exit events of readv, preadv, writev and pwritev: the payload gathered
// from the vectors into the scratch page, bounded by what was transferred,
// by the page and by the snaplen; and the vector-array limits.
#include "filler_fixture.h"
#include "tables/event_types.h"
#include "tables/arm64_syscalls.h"

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace arm64;

constexpr u64 IOV_ARRAY = 0x10000;  /* the vector array */
constexpr u64 BUFS = 0x20000;   /* payload buffers, 0x1000 apart */
constexpr u64 UNMAPPED_ADDR = 0x7f0000;

struct VectoredIoTest : FillerTest {
	/* Writes 64-bit (or 32-bit) vectors at IOV_ARRAY. */
	void put_iovs(const std::vector<std::pair<u64, u64>> &iovs, bool compat = false)
	{
		std::string bytes;
		for (auto [base, len] : iovs) {
			if (compat) {
				const u32 v[2] = {(u32)base, (u32)len};
				bytes.append((const char *)v, 8);
			} else {
				const u64 v[2] = {base, len};
				bytes.append((const char *)v, 16);
			}
		}
		if (bytes.empty())
			sim::map_user(proc, IOV_ARRAY, 1);
		else
			sim::put_user_bytes(proc, IOV_ARRAY, bytes);
	}

	/* Buffer i at BUFS + i * 0x1000, filled with `len` bytes of 'a' + i. */
	u64 buf(u32 i, u64 len)
	{
		const u64 at = BUFS + i * 0x1000ull;
		sim::put_user_bytes(proc, at, std::string(len, (char)('a' + i)));
		return at;
	}

	static std::string data(const Event &e, u32 i) { return {e.params[i].begin(), e.params[i].end()}; }
};

TEST_F(VectoredIoTest, ReadvGathersWhatWasTransferred)
{
	put_iovs({{buf(0, 10), 10}, {buf(1, 10), 10}, {buf(2, 10), 10}});
	Event e = call(NR_READV, {3, IOV_ARRAY, 3}, 15);
	ASSERT_EQ(e.type, PPME_READV_X);
	EXPECT_EQ(e.s(0), 15);
	EXPECT_EQ(e.u(1), 15u);
	EXPECT_EQ(data(e, 2), std::string(10, 'a') + std::string(5, 'b'));
	EXPECT_EQ(e.s(3), 3);
}

TEST_F(VectoredIoTest, ReadvThatTransferredNothingHasNoData)
{
	put_iovs({{buf(0, 10), 10}});
	for (long ret : {0L, -11L}) {
		Event e = call(NR_READV, {3, IOV_ARRAY, 1}, ret);
		EXPECT_EQ(e.s(0), ret);
		EXPECT_EQ(e.u(1), 0u);
		EXPECT_TRUE(e.params[2].empty());
	}
}

// Zero-length vectors are passed over, with any base, and do not end the
// gathering; a vector longer than what is left of the result is cut.
TEST_F(VectoredIoTest, ZeroLengthVectorsAreSkipped)
{
	put_iovs({{buf(0, 4), 4}, {UNMAPPED_ADDR, 0}, {buf(1, 4), 4}, {0, 0}, {buf(2, 100), ~0ull}});
	Event e = call(NR_PREADV, {3, IOV_ARRAY, 5, 4096}, 12);
	ASSERT_EQ(e.type, PPME_PREADV_X);
	EXPECT_EQ(e.u(1), 12u) << "the result bounds a total that wraps";
	EXPECT_EQ(data(e, 2), "aaaabbbbcccc");
	EXPECT_EQ(e.u(4), 4096u);

	e = call(NR_WRITEV, {3, IOV_ARRAY, 5}, 12);
	EXPECT_EQ(e.u(3), 0xffffffffu) << "a wrapping sum saturates";
	EXPECT_EQ(data(e, 1), "aaaabbbb" + std::string(72, 'c'));
}

TEST_F(VectoredIoTest, WritevIsCutByThePageAndTheSnaplen)
{
	put_iovs({{buf(0, 5000), 5000}, {buf(1, 5000), 5000}});
	Event e = call(NR_WRITEV, {3, IOV_ARRAY, 2}, 10000);
	ASSERT_EQ(e.type, PPME_WRITEV_X);
	EXPECT_EQ(e.s(0), 10000);
	EXPECT_EQ(data(e, 1), std::string(80, 'a')) << "the default snaplen";
	EXPECT_EQ(e.s(2), 3);
	EXPECT_EQ(e.u(3), 10000u);

	c->settings.snaplen = 65000;
	e = call(NR_WRITEV, {3, IOV_ARRAY, 2}, 10000);
	EXPECT_EQ(e.params[1].size(), 4095u - 32) << "the page less the array and its last byte";
	EXPECT_EQ(data(e, 1), std::string(4063, 'a'));
	EXPECT_EQ(e.u(3), 10000u);
}

// A failed write still shows what was offered; a snaplen of 0 offers
// nothing, but the size still counts every vector.
TEST_F(VectoredIoTest, WritevDataDoesNotDependOnTheResult)
{
	put_iovs({{buf(0, 20), 20}, {buf(1, 20), 20}});
	Event e = call(NR_PWRITEV, {3, IOV_ARRAY, 2, 77}, -32);
	ASSERT_EQ(e.type, PPME_PWRITEV_X);
	EXPECT_EQ(e.s(0), -32);
	EXPECT_EQ(data(e, 1), std::string(20, 'a') + std::string(20, 'b'));
	EXPECT_EQ(e.u(3), 40u);
	EXPECT_EQ(e.u(4), 77u);

	c->settings.snaplen = 0;
	e = call(NR_PWRITEV, {3, IOV_ARRAY, 2, 77}, 40);
	EXPECT_TRUE(e.params[1].empty());
	EXPECT_EQ(e.u(3), 40u);
}

// What cannot be read: a read loses its event, a write is recorded with
// empty data (nothing of the readable vectors either).
TEST_F(VectoredIoTest, UnreadableVectors)
{
	put_iovs({{buf(0, 10), 10}, {UNMAPPED_ADDR, 10}});
	EXPECT_EQ(record_exit_raw(PPME_READV_X, {3, IOV_ARRAY, 2}, 20), 0);
	EXPECT_EQ(info(c).n_drops_page_fault, 1u);

	Event e = call(NR_WRITEV, {3, IOV_ARRAY, 2}, 20);
	EXPECT_TRUE(e.params[1].empty());
	EXPECT_EQ(e.u(3), 20u) << "the size is the sum of all vectors";

	e = call(NR_WRITEV, {3, UNMAPPED_ADDR, 2}, 20);
	EXPECT_TRUE(e.params[1].empty());
	EXPECT_EQ(e.u(3), 0u) << "an unreadable array has no size";

	EXPECT_EQ(record_exit_raw(PPME_READV_X, {3, UNMAPPED_ADDR, 2}, 20), 0);
	EXPECT_EQ(info(c).n_drops_page_fault, 2u);
}

// The array must fit the scratch page: 255 vectors of 16 bytes or 511 of
// 8 bytes; one more loses the event as a full buffer. A count large enough
// to wrap the byte size is refused too.
TEST_F(VectoredIoTest, VectorCountLimits)
{
	const u64 b = buf(0, 1);
	struct Case {
		bool compat;
		u64 count;
		bool committed;
	} cases[] = {{false, 255, true}, {false, 256, false}, {true, 511, true}, {true, 512, false},
		     {false, 1ull << 60, false}, {true, 0x100000000ull, false}};
	for (const Case &k : cases) {
		put_iovs(std::vector<std::pair<u64, u64>>(k.count < 1024 ? k.count : 1, {b, 1}), k.compat);
		const u64 drops = info(c).n_drops_buffer;
		EXPECT_EQ(record_exit_raw(PPME_READV_X, {3, IOV_ARRAY, k.count}, 1, k.compat), k.committed ? 1 : 0) << k.count;
		EXPECT_EQ(info(c).n_drops_buffer, drops + (k.committed ? 0 : 1)) << k.count;
		if (k.committed) {
			Event e = only_event();
			EXPECT_EQ(data(e, 2), "a");
		}
	}
}

// A 32-bit task: 8-byte vectors, and only the low half of the array
// pointer counts.
TEST_F(VectoredIoTest, CompatVectors)
{
	put_iovs({{buf(0, 3), 3}, {buf(1, 3), 3}}, true);
	Event e = record_exit(PPME_READV_X, {3, 0xdead000000000000ull | IOV_ARRAY, 2}, 6, true);
	EXPECT_EQ(e.u(1), 6u);
	EXPECT_EQ(data(e, 2), "aaabbb");
}

} // namespace
