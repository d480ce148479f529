/*
 * The simulated user address space: where exactly a copy faults. Every
 * user-memory test of the driver trusts these boundaries.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <vector>

namespace {

// Mapping works in whole pages of this size, even when a length or an address is not a multiple of
// it.
constexpr plat_u64 PAGE = 4096;
// The first address past user space; the last valid byte is TOP - 1.
constexpr plat_u64 TOP = 1ull << 48;

// Makes one process current before each test, because the copies take no task and read the current
// one's mm. The sim:: calls name their task instead.
class SimUserMemoryTest : public ::testing::Test {
protected:
	sim::Task *task = nullptr;

	void SetUp() override
	{
		sim::reset();
		task = sim::create_process(100, "app");
		sim::set_current(task);
	}

	/* Fills [addr, addr+len) with bytes that encode their own address. */
	void fill(plat_u64 addr, plat_u64 len)
	{
		std::vector<plat_u8> b(len);
		for (plat_u64 i = 0; i < len; i++)
			b[i] = pattern(addr + i);
		// Writes content without mapping anything, so a filled range may include holes.
		sim::write_user(task, addr, b.data(), len);
	}
	// Without the page number every page would hold the same bytes, since 4096 * 7 is a multiple
	// of 256. With it, 0x10000 gives 0x10 and 0x11000 gives 0x11, so a copy from the wrong page is
	// noticed.
	static plat_u8 pattern(plat_u64 a) { return (plat_u8)(a * 7 + (a >> 12)); }

	/* A copy as the driver does it, into a buffer pre-set to 0xEE so that
	 * bytes the copy did not deliver are visible. */
	plat_u64 copy(plat_u64 from, plat_u64 n, std::vector<plat_u8> &out)
	{
		out.assign(n, 0xEE);
		// The atomic copy aborts while page faults are enabled, so the pair must enclose it.
		plat_pagefault_disable();
		// The result is the number of bytes not copied: 0 is full success and n means that nothing
		// arrived.
		const plat_u64 left = plat_copy_from_user_inatomic(out.data(), from, n);
		plat_pagefault_enable();
		return left;
	}
};

TEST_F(SimUserMemoryTest, CopyStopsAtTheFirstByteOfAnUnmappedPage)
{
	struct Case {
		const char *what;
		plat_u64 from, n, expect_left;
	};
	sim::map_user(task, 0x10000, 2 * PAGE); /* pages 0x10 and 0x11 */
	sim::map_user(task, 0x13000, PAGE);     /* page 0x13, after a hole */
	// Covers the hole at 0x12000 too, so a copy that wrongly read through it would deliver pattern
	// bytes instead of leaving 0xEE.
	fill(0x10000, 4 * PAGE);
	// The bytes left count from the first unmapped byte. From 0x11ff0, 16 of 32 bytes fit before
	// 0x12000, so 16 are left. A copy never resumes behind a hole: three pages from 0x11000
	// deliver one and leave two, although page 0x13 is mapped.
	const Case cases[] = {
		{"inside one page", 0x10010, 100, 0},
		{"across two mapped pages", 0x10ff0, 32, 0},
		{"into the hole", 0x11ff0, 32, 16},
		{"ends exactly at the hole", 0x11ff0, 16, 0},
		{"over the hole into a mapped page", 0x11000, 3 * PAGE, 2 * PAGE},
		{"starts in the hole", 0x12000, 8, 8},
		{"starts one byte before the hole", 0x11fff, 2, 1},
		{"never mapped", 0x40000000, 64, 64},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<plat_u8> out;
		ASSERT_EQ(copy(c.from, c.n, out), c.expect_left);
		const plat_u64 got = c.n - c.expect_left;
		for (plat_u64 i = 0; i < got; i++)
			ASSERT_EQ(out[i], pattern(c.from + i)) << "byte " << i;
		for (plat_u64 i = got; i < c.n; i++)
			ASSERT_EQ(out[i], 0xEE) << "byte " << i << " written after the fault";
	}
}

TEST_F(SimUserMemoryTest, TopByteIsIgnoredAndOtherHighBitsFault)
{
	sim::map_user(task, 0x10000, PAGE);
	// Maps the last page of user space, so that the copy running past 2^48 stops because of the
	// limit and not because of a missing page.
	sim::map_user(task, TOP - PAGE, PAGE);
	fill(0x10000, PAGE);
	fill(TOP - PAGE, PAGE);
	struct Case {
		const char *what;
		plat_u64 from, n, expect_left;
	};
	// Bits 56 to 63 are a tag and are ignored; any of bits 48 to 55 makes the address fault at
	// once. From TOP - 8, eight bytes are valid and the other eight are left.
	const Case cases[] = {
		{"tag 0x5a", (0x5aull << 56) | 0x10000, 16, 0},
		{"tag 0xff", (0xffull << 56) | 0x10000, 16, 0},
		{"last byte of user space", TOP - 1, 1, 0},
		{"runs past 2^48", TOP - 8, 16, 8},
		{"bit 48 set", TOP | 0x10000, 16, 16},
		{"bit 55 set (kernel half)", (1ull << 55) | 0x10000, 16, 16},
		{"kernel address", 0xffff800000010000ull, 16, 16},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		std::vector<plat_u8> out;
		ASSERT_EQ(copy(c.from, c.n, out), c.expect_left);
		// Removes the tag to get the address fill() used: 0x5a00000000010000 becomes 0x10000.
		const plat_u64 plain = c.from & ((1ull << 56) - 1);
		for (plat_u64 i = 0; i < c.n - c.expect_left; i++)
			ASSERT_EQ(out[i], pattern(plain + i));
	}
}

TEST_F(SimUserMemoryTest, MappingIsIndependentOfContent)
{
	/* Written while unmapped: present once mapped. */
	sim::write_user(task, 0x20000, "early");
	std::vector<plat_u8> out;
	EXPECT_EQ(copy(0x20000, 5, out), 5u);
	sim::map_user(task, 0x20000, 5);
	EXPECT_EQ(copy(0x20000, 5, out), 0u);
	EXPECT_EQ(std::memcmp(out.data(), "early", 5), 0);

	/* Unmapped again: the content stays but reads fault (a swapped-out page). */
	sim::unmap_user(task, 0x20000, 1);
	EXPECT_EQ(copy(0x20000, 5, out), 5u);
	// read_user() looks at the content and ignores the mapping, unlike the copy just above.
	EXPECT_EQ(sim::read_user(task, 0x20000, 5), (std::vector<plat_u8>{'e', 'a', 'r', 'l', 'y'}));

	/* Mapped but never written: zeros. */
	sim::map_user(task, 0x30000, PAGE);
	EXPECT_EQ(copy(0x30000, 4, out), 0u);
	EXPECT_EQ(out, (std::vector<plat_u8>{0, 0, 0, 0}));
}

TEST_F(SimUserMemoryTest, UnmapSplitsAndMapMergesRanges)
{
	sim::map_user(task, 0x10000, 5 * PAGE);
	// The range ends at 0x13800 and covers pages 0x11 and 0x13 only in part, yet both are unmapped
	// completely.
	sim::unmap_user(task, 0x11800, 2 * PAGE); /* touches pages 0x11..0x13 */
	const bool expect[] = {true, false, false, false, true};
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(sim::user_page_mapped(task, 0x10000 + i * PAGE), expect[i]) << "page " << i;
	// Maps a single page in the middle of the gap, which must not spread to its neighbours.
	sim::map_user(task, 0x12000, PAGE);
	EXPECT_TRUE(sim::user_page_mapped(task, 0x12000));
	EXPECT_FALSE(sim::user_page_mapped(task, 0x11000));
	EXPECT_FALSE(sim::user_page_mapped(task, 0x13000));
	// Overlaps the page mapped just before. The result must act as one range, so that a copy of
	// all five pages meets no fault at the seams.
	sim::map_user(task, 0x11000, 3 * PAGE);
	std::vector<plat_u8> out;
	EXPECT_EQ(copy(0x10000, 5 * PAGE, out), 0u);
	EXPECT_FALSE(sim::user_page_mapped(task, 0x15000));
}

TEST_F(SimUserMemoryTest, CopiesReadTheCurrentTasksMm)
{
	// Writes the bytes and maps their page in one step, so the copies below need no map_user().
	sim::put_user_bytes(task, 0x10000, "mine");
	sim::Task *thread = sim::create_thread(task, 101);
	sim::Task *other = sim::create_process(200, "other");
	sim::Task *kthread = sim::create_kthread(300);
	std::vector<plat_u8> out;

	sim::set_current(thread); /* same mm */
	EXPECT_EQ(copy(0x10000, 4, out), 0u);
	EXPECT_EQ(std::memcmp(out.data(), "mine", 4), 0);
	sim::set_current(other);
	// The same address is unmapped in the other process, so all four bytes are left.
	EXPECT_EQ(copy(0x10000, 4, out), 4u);
	sim::set_current(kthread); /* no mm at all */
	EXPECT_EQ(copy(0x10000, 4, out), 4u);
}

TEST_F(SimUserMemoryTest, CopyToUserChecksTheRangeThenFaultsLikeTheRead)
{
	sim::map_user(task, 0x10000, PAGE);
	const char data[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
	EXPECT_EQ(plat_copy_to_user(0x10000, data, 8), 0u);
	// Only four bytes fit before 0x11000. They are written, and the other four are reported as
	// left.
	EXPECT_EQ(plat_copy_to_user(0x10ffc, data, 8), 4u);
	EXPECT_EQ(sim::read_user(task, 0x10ffc, 4), (std::vector<plat_u8>{'a', 'b', 'c', 'd'}));
	EXPECT_EQ(sim::read_user(task, 0x10000, 2), (std::vector<plat_u8>{'a', 'b'}));

	/* A tagged pointer passes access_ok only with the tagged-address ABI. */
	const plat_u64 tagged = (0x12ull << 56) | 0x10100;
	// The range check refuses the call before any byte is written, so the whole length is left.
	// Once the flag is set, the same pointer reaches 0x10100.
	EXPECT_EQ(plat_copy_to_user(tagged, data, 8), 8u);
	task->thread_flags |= 1ull << sim::TIF_TAGGED_ADDR;
	EXPECT_EQ(plat_current_untags_addresses(), 1);
	EXPECT_EQ(plat_copy_to_user(tagged, data, 8), 0u);
	EXPECT_EQ(sim::read_user(task, 0x10100, 1), (std::vector<plat_u8>{'a'}));
	// All 8 bytes are left, not 4: the range is checked as a whole first. A read across the same
	// limit delivers the part below it.
	EXPECT_EQ(plat_copy_to_user(TOP - 4, data, 8), 8u) << "range past 2^48";
}

TEST_F(SimUserMemoryTest, UntaggingFollowsKthreadAndTaggedAbi)
{
	// An ordinary process without the tagged-address flag is the only one of the three cases here
	// that gets 0.
	EXPECT_EQ(plat_current_untags_addresses(), 0);
	sim::set_current(sim::create_kthread(300));
	EXPECT_EQ(plat_current_untags_addresses(), 1);
	sim::set_current(sim::create_task({.pid = 400, .tagged_addr = true}));
	EXPECT_EQ(plat_current_untags_addresses(), 1);
	EXPECT_EQ(plat_user_space_size(), TOP);
}

TEST_F(SimUserMemoryTest, KernelNofaultCopyReportsBadSources)
{
	const char src[4] = {1, 2, 3, 4};
	char dst[4] = {};
	EXPECT_EQ(plat_copy_from_kernel_nofault(dst, src, 4), 0);
	EXPECT_EQ(std::memcmp(dst, src, 4), 0);
	EXPECT_EQ(plat_copy_from_kernel_nofault(dst, nullptr, 4), -EFAULT);

	// A real host page without read permission: the address is mapped and not null, but reading it
	// faults. The copy must turn that into -EFAULT instead of crashing the test.
	void *guard = mmap(nullptr, PAGE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(guard, MAP_FAILED);
	EXPECT_EQ(plat_copy_from_kernel_nofault(dst, guard, 4), -EFAULT);
	munmap(guard, PAGE);
}

using SimUserMemoryDeathTest = SimUserMemoryTest;

TEST_F(SimUserMemoryDeathTest, CopyWithPageFaultsEnabledAborts)
{
	// Mapped on purpose, so the abort can only come from the page fault state and not from the
	// address.
	sim::map_user(task, 0x10000, PAGE);
	char buf[4];
	EXPECT_DEATH(plat_copy_from_user_inatomic(buf, 0x10000, 4), "page faults enabled");
	// The death statement above ran in a child process, so the page fault state here is still the
	// untouched one.
	EXPECT_DEATH(plat_pagefault_enable(), "without a matching");
}

} // namespace
