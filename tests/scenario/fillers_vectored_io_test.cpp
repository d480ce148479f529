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
	EXPECT_EQ(e.params[1].size(), 4095u) << "the page less its last byte, whatever the vector count";
	EXPECT_EQ(data(e, 1), std::string(4095, 'a'));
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

// Every vectored caller gathers any number of vectors the kernel takes
// (the array is read in chunks): the true size and the first bytes. An
// unreadable array gives size 0 and no data, an unreadable buffer no data
// with the true size; the event is recorded either way, by every caller.
TEST_F(VectoredIoTest, EveryCallerGathersManyVectorsAndSurvivesFaults)
{
	constexpr u64 MSG = 0x30000, N = 300;
	struct Caller {
		const char *what;
		u32 nr;
		sim::SyscallArgs args;
		long ret;
		int size_at, data_at; /* -1: no such parameter */
	} callers[] = {
		{"readv", NR_READV, {3, IOV_ARRAY, N}, (long)N, 1, 2},
		{"preadv", NR_PREADV, {3, IOV_ARRAY, N, 9}, (long)N, 1, 2},
		{"writev", NR_WRITEV, {3, IOV_ARRAY, N}, (long)N, 3, 1},
		{"pwritev", NR_PWRITEV, {3, IOV_ARRAY, N, 9}, (long)N, 3, 1},
		{"sendmsg", NR_SENDMSG, {3, MSG, 0}, (long)N, 3, 1},
		{"recvmsg", NR_RECVMSG, {3, MSG, 0}, (long)N, 1, 2},
		{"sendmmsg", NR_SENDMMSG, {3, MSG, 1, 0}, 1, 2, 3},
		{"recvmmsg", NR_RECVMMSG, {3, MSG, 1, 0, 0}, 1, 2, 3},
		{"process_vm_readv", NR_PROCESS_VM_READV, {5, IOV_ARRAY, N, 0, 0, 0}, (long)N, -1, 2},
		{"process_vm_writev", NR_PROCESS_VM_WRITEV, {5, IOV_ARRAY, N, 0, 0, 0}, (long)N, -1, 2},
	};
	enum Fault { NONE, ARRAY, BUFFER };
	std::string first;
	for (u64 i = 0; i < 80; i++)
		first += (char)('a' + i % 4);
	for (u32 b = 0; b < 4; b++)
		buf(b, 1);
	for (const Caller &k : callers)
		for (Fault f : {NONE, ARRAY, BUFFER}) {
			std::vector<std::pair<u64, u64>> v;
			for (u64 i = 0; i < N; i++)
				v.push_back({BUFS + (i % 4) * 0x1000, 1});
			if (f == BUFFER)
				v[200].first = UNMAPPED_ADDR;
			put_iovs(v);
			const u64 array = f == ARRAY ? UNMAPPED_ADDR : IOV_ARRAY;
			u64 h[8] = {0, 0, array, N, 0, 0, 0, N}; /* msghdr; msg_len of an mmsghdr */
			sim::put_user_bytes(proc, MSG, std::string((const char *)h, sizeof(h)));
			sim::SyscallArgs a = k.args;
			if (a[1] == IOV_ARRAY)
				a[1] = array;
			const Event e = call(k.nr, a, k.ret);
			const std::string what = std::string(k.what) + " fault " + std::to_string(f);
			if (k.size_at >= 0) {
				EXPECT_EQ(e.u((u32)k.size_at), f == ARRAY ? 0u : N) << what;
			}
			EXPECT_EQ(data(e, (u32)k.data_at), f == NONE ? first : "") << what;
		}
}

// Any count the kernel takes is gathered, past what one page of vectors
// would hold; beyond 1024 (a call the kernel refused) the first 1024 count.
TEST_F(VectoredIoTest, VectorCounts)
{
	const u64 b = buf(0, 1);
	struct Case {
		bool compat;
		u64 count, size;
	} cases[] = {{false, 255, 255}, {false, 256, 256}, {false, 1024, 1024}, {false, 1500, 1024},
		     {true, 511, 511}, {true, 512, 512}, {true, 1024, 1024}};
	c->settings.snaplen = 65000;
	for (const Case &k : cases) {
		put_iovs(std::vector<std::pair<u64, u64>>(k.count, {b, 1}), k.compat);
		Event e = record_exit(PPME_WRITEV_X, {3, IOV_ARRAY, k.count}, -22, k.compat);
		EXPECT_EQ(e.u(3), k.size) << k.count;
		EXPECT_EQ(data(e, 1), std::string(k.size, 'a')) << k.count;
	}
	/* A count that would wrap the array's byte size: the array runs into
	 * an unmapped page, as the kernel would have found. */
	const u64 last = 0x700000 - 16;
	sim::put_user_bytes(proc, last, std::string((const char *)std::vector<u64>{b, 1}.data(), 16));
	Event e = record_exit(PPME_READV_X, {3, last, 1ull << 60}, 1);
	EXPECT_EQ(e.u(1), 0u);
	EXPECT_TRUE(e.params[2].empty());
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
