// The safe user readers against the simulated address space: range rule,
// fault boundaries and the 4-byte chunking of the string reader.
#include "sim_fixture.h"
#include "ppm_events/user_access.h"

#include <cstring>
#include <string>

namespace {

constexpr u64 PAGE = 4096;
constexpr u64 TOP = 1ull << 48;

/* The readers take a UserAddr; the addresses here are a 64-bit task's. */
u64 copy_from_user(void *to, u64 from, u64 n) { return ppm_copy_from_user(to, UserAddr::native(from), n); }
s64 strncpy_from_user(char *to, u64 from, u64 n) { return ppm_strncpy_from_user(to, UserAddr::native(from), n); }

struct UserAccessTest : SimTest {};

TEST_F(UserAccessTest, BlockCopyRangeRule)
{
	sim::map_user(proc, TOP - PAGE, PAGE);
	sim::write_user(proc, TOP - 4, "wxyz");
	char buf[8] = {};

	EXPECT_EQ(copy_from_user(buf, TOP - 4, 0), 0u);
	EXPECT_EQ(copy_from_user(buf, TOP - 4, 4), 0u) << "last byte of the address space is fine";
	EXPECT_EQ(std::string(buf, 4), "wxyz");
	EXPECT_EQ(copy_from_user(buf, TOP - 4, 5), 5u) << "one byte more is refused whole";
	EXPECT_EQ(copy_from_user(buf, ~0ull - 2, 8), 8u) << "a wrapping range is refused";
	EXPECT_EQ(sim::pagefault_disable_count(), 0) << "faults re-enabled on every path";
}

TEST_F(UserAccessTest, BlockCopyStopsAtTheFaultingPage)
{
	const u64 base = 0x10000;
	sim::map_user(proc, base, PAGE);
	std::string bytes(PAGE, 'a');
	sim::write_user(proc, base, bytes);
	char buf[64];
	std::memset(buf, 0, sizeof(buf));

	const u64 left = copy_from_user(buf, base + PAGE - 10, 30);
	EXPECT_EQ(left, 20u);
	EXPECT_EQ(std::string(buf, 10), std::string(10, 'a'));
	EXPECT_EQ(copy_from_user(buf, 0, 1), 1u) << "NULL is unmapped";
}

TEST_F(UserAccessTest, TaggedAddressesNeedTheTaggedAbi)
{
	const u64 base = 0x20000;
	sim::put_user_bytes(proc, base, "tag");
	const u64 tagged = base | (0x5aull << 56);
	char buf[4] = {};
	EXPECT_EQ(copy_from_user(buf, tagged, 3), 3u) << "without TIF_TAGGED_ADDR the tag is out of range";

	sim::Task *t = sim::create_task({.pid = 200, .tagged_addr = true});
	sim::put_user_bytes(t, base, "tag");
	sim::CurrentScope cur(t);
	EXPECT_EQ(copy_from_user(buf, tagged, 3), 0u);
	EXPECT_EQ(std::string(buf, 3), "tag");
	EXPECT_EQ(strncpy_from_user(buf, tagged, 4), 4);
}

TEST_F(UserAccessTest, StringResults)
{
	const u64 base = 0x30000;
	sim::put_user_bytes(proc, base, std::string("abc\0", 4));
	sim::put_user_bytes(proc, base + 0x100, std::string("\0", 1));
	char buf[128];

	struct Case {
		u64 addr;
		u64 n;
		s64 want;
	} cases[] = {
		{base, 100, 4}, {base, 3, 3}, {base, 4, 4}, {base, 0, 0},
		{base + 0x100, 10, 1},        /* empty string */
		{0, 10, -1},                  /* NULL */
		{0xffff000000001000ull, 10, -1}, /* kernel address */
	};
	for (const Case &c : cases) {
		std::memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(strncpy_from_user(buf, c.addr, c.n), c.want) << std::hex << c.addr << " n=" << c.n;
	}
	std::memset(buf, 'X', sizeof(buf));
	ASSERT_EQ(strncpy_from_user(buf, base, 3), 3);
	EXPECT_EQ(std::string(buf, 4), "abcX") << "no terminator when the allowance ends first";
	EXPECT_EQ(sim::pagefault_disable_count(), 0);
}

// A string whose NUL is the last byte of a mapped page, before an unmapped
// one, reads whatever its length: no read crosses into the unmapped page.
// One that runs into the unmapped page is a fault.
TEST_F(UserAccessTest, NulAtTheEndOfAPage)
{
	const u64 page = 0x40000;
	sim::map_user(proc, page, PAGE);
	std::string fill(PAGE, 'q');
	fill.back() = '\0';
	sim::write_user(proc, page, fill);
	char buf[128];

	for (u64 len : {1, 2, 3, 4, 5, 8, 63, 64, 65, 100}) {
		const u64 from = page + PAGE - len; /* NUL at offset len - 1 */
		EXPECT_EQ(strncpy_from_user(buf, from, sizeof(buf)), (s64)len) << "string of " << len << " bytes";
		EXPECT_EQ(std::string(buf, len - 1), std::string(len - 1, 'q'));
	}
	sim::write_user(proc, page + PAGE - 1, std::string("q"));
	EXPECT_EQ(strncpy_from_user(buf, page + PAGE - 10, sizeof(buf)), -1) << "no NUL before the unmapped page";
	EXPECT_EQ(strncpy_from_user(buf, page + PAGE - 10, 10), 10) << "the allowance ends at the page's end";
}

} // namespace
