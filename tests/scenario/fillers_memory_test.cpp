// Memory and resource-limit exit events driven through the syscall probes:
// the flag conversions, the memory footprint after the call, and limit pairs
// read from the caller's memory when it faults, is NULL or the call failed.
#include "filler_fixture.h"
#include "tables/arm64_syscalls.h"

#include <cstring>
#include <string>

namespace {

using namespace arm64;

/* arm64 native syscall numbers. */

constexpr u64 PAGE = 0x10000; /* a mapped user page for the tests' data */

struct MemoryFillersTest : FillerTest {
	/* Runs one call and returns its only event, checking its number. */
	Event run(long nr, const sim::SyscallArgs &a, long ret, u16 type)
	{
		const Event e = call(nr, a, ret);
		EXPECT_EQ(e.type, type) << "syscall " << nr;
		return e;
	}

	/* Puts a 64-bit limit pair at addr (mapping its pages). */
	void put_pair(u64 addr, u64 cur, u64 max)
	{
		u64 raw[2] = {cur, max};
		sim::put_user_bytes(proc, addr, std::string_view((const char *)raw, sizeof(raw)));
	}
};

TEST_F(MemoryFillersTest, MmapAndMprotectConvertProtectionAndMappingFlags)
{
	struct Case {
		u64 prot, flags;
		u32 wire_prot, wire_flags;
	} cases[] = {
		{0x3, 0x22, 0x3, 0xA},            /* private anonymous read-write */
		{0x0, 0x3, 0x0, 0x3},             /* shared-validate keeps both type bits */
		{0x5, 0x20000, 0x5, 0x0},         /* MAP_STACK has no wire bit */
		{0x01000001, 0x1, 0x11, 0x1},     /* PROT_GROWSDOWN */
		{0x02000008, 0x2, 0x28, 0x2},     /* PROT_GROWSUP, PROT_SEM */
		{0x10, 0x0, 0x0, 0x0},            /* PROT_BTI dropped */
		{0x20, 0x0, 0x0, 0x0},            /* PROT_MTE dropped */
		{0xffffffff00000007, 0x1ff33, 0x7, 0x4fcf}, /* every mapped bit; high bits dropped */
		{0x0, 0x10 | 0x100 | 0x800 | 0x1000 | 0x2000, 0x0, 0x4 | 0x200 | 0x400 | 0x800 | 0x4000},
	};
	for (const Case &k : cases) {
		const Event m = run(NR_MMAP, {0x7000, 8192, k.prot, k.flags, (u64)-1, 4096}, 0x7000, PPME_MMAP_X);
		ASSERT_EQ(m.nparams, 10u);
		EXPECT_EQ(m.params[6].size(), 4u);
		EXPECT_EQ(m.u(6), k.wire_prot) << std::hex << k.prot;
		EXPECT_EQ(m.u(7), k.wire_flags) << std::hex << k.flags;

		const Event p = run(NR_MPROTECT, {0x7000, 8192, k.prot}, 0, PPME_MPROTECT_X);
		ASSERT_EQ(p.nparams, 4u);
		EXPECT_EQ(p.u(3), k.wire_prot) << std::hex << k.prot;
	}
}

TEST_F(MemoryFillersTest, MmapRecordsArgumentsAndFootprintAfterTheCall)
{
	proc->mm->total_vm = 1000;
	proc->mm->file_pages = 10;
	proc->mm->anon_pages = 20;
	proc->mm->shmem_pages = -3; /* per-CPU caching caught it negative */
	proc->mm->swap_ents = 5;
	/* fd is taken from the low 32 bits and sign-extended. */
	const Event e = run(NR_MMAP, {0, 4096, 0x1, 0x2, 0x1ffffffffull, 0x123456789}, -12, PPME_MMAP_X);
	ASSERT_EQ(e.nparams, 10u);
	EXPECT_EQ(e.s(0), -12);
	EXPECT_EQ(e.params[1].size(), 4u);
	EXPECT_EQ(e.u(1), 4000u);
	EXPECT_EQ(e.u(2), 120u) << "the negative shared-memory counter counts as 0";
	EXPECT_EQ(e.u(3), 20u);
	EXPECT_EQ(e.u(4), 0u);
	EXPECT_EQ(e.u(5), 4096u);
	EXPECT_EQ(e.s(8), -1);
	EXPECT_EQ(e.u(9), 0x123456789u);

	proc->mm->total_vm = -1;
	proc->mm->swap_ents = -7;
	const Event u = run(NR_MUNMAP, {0x7000, 8192}, 0, PPME_MUNMAP_X);
	ASSERT_EQ(u.nparams, 6u);
	EXPECT_EQ(u.u(1), 0u);
	EXPECT_EQ(u.u(3), 0u);
	EXPECT_EQ(u.u(4), 0x7000u);
	EXPECT_EQ(u.u(5), 8192u);
}

TEST_F(MemoryFillersTest, BrkRecordsTheNewBreakAndTheFootprint)
{
	proc->mm->total_vm = 300;
	proc->mm->anon_pages = 40;
	const Event e = run(NR_BRK, {0x500000}, 0x501000, PPME_BRK_2_X);
	ASSERT_EQ(e.nparams, 5u);
	EXPECT_EQ(e.u(0), 0x501000u);
	EXPECT_EQ(e.u(1), 1200u);
	EXPECT_EQ(e.u(2), 160u);
	EXPECT_EQ(e.u(3), 0u);
	EXPECT_EQ(e.u(4), 0x500000u);

	/* A process without a memory descriptor reports an empty footprint. */
	sim::Task *bare = sim::create_task({.pid = 400, .has_mm = false});
	sim::CurrentScope cur(bare);
	const Event n = run(NR_BRK, {0}, 0, PPME_BRK_2_X);
	ASSERT_EQ(n.nparams, 5u);
	for (u32 i = 1; i <= 3; i++) {
		EXPECT_EQ(n.params[i].size(), 4u);
		EXPECT_EQ(n.u(i), 0u) << i;
	}
}

TEST_F(MemoryFillersTest, LockCallsKeepOnlyTheirKnownFlags)
{
	const Event l = run(NR_MLOCK, {0x7000, 100}, -1, PPME_MLOCK_X);
	ASSERT_EQ(l.nparams, 3u);
	EXPECT_EQ(l.s(0), -1);
	EXPECT_EQ(l.u(1), 0x7000u);
	EXPECT_EQ(l.u(2), 100u);

	const Event ul = run(NR_MUNLOCK, {0x8000, 200}, 0, PPME_MUNLOCK_X);
	ASSERT_EQ(ul.nparams, 3u);
	EXPECT_EQ(ul.u(1), 0x8000u);
	EXPECT_EQ(ul.u(2), 200u);

	const Event l2 = run(NR_MLOCK2, {0x9000, 300, 0xff}, 0, PPME_MLOCK2_X);
	ASSERT_EQ(l2.nparams, 4u);
	EXPECT_EQ(l2.u(2), 300u);
	EXPECT_EQ(l2.u(3), 0x1u);

	const Event la = run(NR_MLOCKALL, {0xf}, 0, PPME_MLOCKALL_X);
	ASSERT_EQ(la.nparams, 2u);
	EXPECT_EQ(la.u(1), 0x7u);

	const Event ua = run(NR_MUNLOCKALL, {}, -22, PPME_MUNLOCKALL_X);
	ASSERT_EQ(ua.nparams, 1u);
	EXPECT_EQ(ua.s(0), -22);
}

TEST_F(MemoryFillersTest, MemfdCreateNameAndFlags)
{
	sim::put_user_bytes(proc, PAGE, std::string("cache\0", 6));
	const Event e = run(NR_MEMFD_CREATE, {PAGE, 0x7 | (21u << 26) | 0x8}, 5, PPME_MEMFD_CREATE_X);
	ASSERT_EQ(e.nparams, 3u);
	EXPECT_EQ(e.s(0), 5);
	EXPECT_EQ(std::string((const char *)e.params[1].data(), e.params[1].size()), std::string("cache\0", 6));
	EXPECT_EQ(e.u(2), 0x7u) << "the huge-page size field and unknown bits are dropped";

	/* NULL and unmapped names are empty; the event is still recorded. */
	for (u64 name : {u64{0}, u64{0x900000}}) {
		const Event f = run(NR_MEMFD_CREATE, {name, 0}, -14, PPME_MEMFD_CREATE_X);
		ASSERT_EQ(f.nparams, 3u);
		EXPECT_EQ(f.s(0), -14);
		EXPECT_TRUE(f.params[1].empty()) << std::hex << name;
	}
}

TEST_F(MemoryFillersTest, ResourceNumbersOutsideTheKnownRangeAreUnknown)
{
	put_pair(PAGE, 1, 2);
	struct Case {
		u64 resource;
		u32 wire;
	} cases[] = {{0, 0}, {7, 7}, {15, 15}, {16, 255}, {0x100000003ull, 3}, {0xffffffffull, 255}};
	for (const Case &k : cases) {
		const Event e = run(NR_GETRLIMIT, {k.resource, PAGE}, 0, PPME_GETRLIMIT_X);
		ASSERT_EQ(e.nparams, 4u);
		EXPECT_EQ(e.params[3].size(), 1u);
		EXPECT_EQ(e.u(3), k.wire) << std::hex << k.resource;
	}
}

TEST_F(MemoryFillersTest, GetrlimitReportsTheLimitOrWhyItHasNone)
{
	put_pair(PAGE, 1024, ~0ull);
	const Event ok = run(NR_GETRLIMIT, {7, PAGE}, 0, PPME_GETRLIMIT_X);
	ASSERT_EQ(ok.nparams, 4u);
	EXPECT_EQ(ok.s(1), 1024);
	EXPECT_EQ(ok.s(2), -1) << "an unlimited maximum shows as -1";

	const Event failed = run(NR_GETRLIMIT, {7, PAGE}, -14, PPME_GETRLIMIT_X);
	EXPECT_EQ(failed.s(0), -14);
	EXPECT_EQ(failed.s(1), -1);
	EXPECT_EQ(failed.s(2), -1);

	for (u64 addr : {u64{0}, u64{0x900000}, PAGE + 4096 - 8}) { /* NULL, unmapped, cut by an unmapped page */
		const Event bad = run(NR_GETRLIMIT, {7, addr}, 0, PPME_GETRLIMIT_X);
		EXPECT_EQ(bad.s(1), 0) << std::hex << addr;
		EXPECT_EQ(bad.s(2), 0) << std::hex << addr;
	}
}

TEST_F(MemoryFillersTest, SetrlimitKeepsWhatCouldBeReadWhateverTheResult)
{
	put_pair(PAGE, 64, 128);
	const Event failed = run(NR_SETRLIMIT, {3, PAGE}, -1, PPME_SETRLIMIT_X);
	ASSERT_EQ(failed.nparams, 4u);
	EXPECT_EQ(failed.s(0), -1);
	EXPECT_EQ(failed.s(1), 64);
	EXPECT_EQ(failed.s(2), 128);
	EXPECT_EQ(failed.u(3), 3u);

	/* The pair straddles the end of the mapped page: cur is read, max is not. */
	const u64 edge = PAGE + 4096 - 8;
	put_pair(edge, 77, 88);
	sim::unmap_user(proc, PAGE + 4096, 1);
	const Event cut = run(NR_SETRLIMIT, {3, edge}, 0, PPME_SETRLIMIT_X);
	EXPECT_EQ(cut.s(1), 77);
	EXPECT_EQ(cut.s(2), 0);

	/* Only half of cur is readable: no value is spliced from those bytes. */
	put_pair(edge + 4, 0x1111111111111111ull, 0x2222222222222222ull);
	sim::unmap_user(proc, PAGE + 4096, 1);
	const Event half = run(NR_SETRLIMIT, {3, edge + 4}, 0, PPME_SETRLIMIT_X);
	EXPECT_EQ(half.s(1), 0);
	EXPECT_EQ(half.s(2), 0);

	const Event null = run(NR_SETRLIMIT, {3, 0}, -14, PPME_SETRLIMIT_X);
	EXPECT_EQ(null.s(1), 0);
	EXPECT_EQ(null.s(2), 0);
}

TEST_F(MemoryFillersTest, PrlimitRecordsBothPairsThePidAndTheResource)
{
	put_pair(PAGE, 10, 20);
	put_pair(PAGE + 16, 30, 40);
	const Event both = run(NR_PRLIMIT64, {0xffffffffull, 7, PAGE, PAGE + 16}, 0, PPME_PRLIMIT_X);
	ASSERT_EQ(both.nparams, 7u);
	EXPECT_EQ(both.s(1), 10);
	EXPECT_EQ(both.s(2), 20);
	EXPECT_EQ(both.s(3), 30);
	EXPECT_EQ(both.s(4), 40);
	EXPECT_EQ(both.params[5].size(), 8u);
	EXPECT_EQ(both.s(5), -1) << "pid from the low 32 bits, sign-extended";
	EXPECT_EQ(both.u(6), 7u);

	const Event query = run(NR_PRLIMIT64, {200, 3, 0, PAGE + 16}, 0, PPME_PRLIMIT_X);
	EXPECT_EQ(query.s(1), 0);
	EXPECT_EQ(query.s(2), 0);
	EXPECT_EQ(query.s(3), 30);
	EXPECT_EQ(query.s(4), 40);
	EXPECT_EQ(query.s(5), 200);

	const Event failed = run(NR_PRLIMIT64, {200, 99, PAGE, PAGE + 16}, -3, PPME_PRLIMIT_X);
	EXPECT_EQ(failed.s(0), -3);
	EXPECT_EQ(failed.s(1), 10) << "the requested limit is recorded even when refused";
	EXPECT_EQ(failed.s(2), 20);
	EXPECT_EQ(failed.s(3), -1);
	EXPECT_EQ(failed.s(4), -1);
	EXPECT_EQ(failed.u(6), 255u);

	const Event unreadable = run(NR_PRLIMIT64, {200, 3, 0x900000, 0}, 0, PPME_PRLIMIT_X);
	EXPECT_EQ(unreadable.s(1), 0);
	EXPECT_EQ(unreadable.s(3), 0) << "a NULL old-limit pointer reads as incomplete";
	EXPECT_EQ(unreadable.s(4), 0);
}

} // namespace
