/*
 * The simulated printk: driver tests compare log lines byte for byte, so
 * the formatter must render exactly what the kernel's vsnprintf would
 * (except %p, which shows the raw pointer instead of a hash).
 */
#include <gtest/gtest.h>

#include "platform/sim/sim.h"

#include <cstdint>
#include <string>

namespace {

class SimLogTest : public ::testing::Test {
protected:
	void SetUp() override { sim::reset(); }

	/* The text of the one line the callback logs. */
	template <typename Fn> std::string line(Fn &&log)
	{
		sim::clear_log();
		log();
		const auto lines = sim::log_lines();
		EXPECT_EQ(lines.size(), 1u);
		return lines.empty() ? std::string() : lines[0].text;
	}
};

TEST_F(SimLogTest, IntegerConversionsAndQualifiers)
{
	EXPECT_EQ(line([] { plat_log(PLAT_LOG_INFO, "%d %i %u %x\n", -5, 7, 4000000000u, 0xbeefu); }),
		  "-5 7 4000000000 beef\n");
	EXPECT_EQ(line([] { plat_log(PLAT_LOG_INFO, "%ld %lu %li %lx\n", -1L, ~0UL, 12L, 0xabcUL); }),
		  "-1 18446744073709551615 12 abc\n");
	EXPECT_EQ(line([] {
			  plat_log(PLAT_LOG_INFO, "%lld %llu %llx\n", INT64_MIN, UINT64_MAX,
				   0x123456789abcdefULL);
		  }),
		  "-9223372036854775808 18446744073709551615 123456789abcdef\n");
	/* hh/h truncate the promoted int; z takes a size_t. */
	EXPECT_EQ(line([] { plat_log(PLAT_LOG_INFO, "%hhu %hd %zu\n", 0x1ff, 0x18000, (size_t)42); }),
		  "255 -32768 42\n");
	EXPECT_EQ(line([] { plat_log(PLAT_LOG_INFO, "[%5d|%-4u|%08x|%#x|%X]\n", 42, 7u, 0xabu, 255u, 0xabu); }),
		  "[   42|7   |000000ab|0xff|AB]\n");
}

TEST_F(SimLogTest, StringsCharsAndPercent)
{
	const char *null_str = nullptr;
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_ERR, "%s|%c|%%|%s|%.3s\n", "abc", 'z', null_str, "abcdef"); }),
		  "abc|z|%|(null)|abc\n");
}

TEST_F(SimLogTest, PointersAreSixteenLowerCaseHexDigits)
{
	const void *p = reinterpret_cast<const void *>(uintptr_t{0xABCDEF12});
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_INFO, "consumer %p |\n", p); }),
		  "consumer 00000000abcdef12 |\n");
	EXPECT_EQ(sim::ptr_text(p), "00000000abcdef12");
	EXPECT_EQ(line([] { plat_log(PLAT_LOG_INFO, "%p\n", (void *)nullptr); }), "0000000000000000\n");
	/* Extension letters after %p are consumed, not printed. */
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_INFO, "%px.\n", p); }), "00000000abcdef12.\n");
}

TEST_F(SimLogTest, HexDumpTakesItsLengthFromTheWidth)
{
	const plat_u8 bytes[70] = {0x00, 0x0f, 0xa0, 0xff, 0x42};
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_ERR, "[%*ph]\n", 5, bytes); }), "[00 0f a0 ff 42]\n");
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_ERR, "[%*ph]\n", 1, bytes + 3); }), "[ff]\n");
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_ERR, "[%*ph]\n", 0, bytes); }), "[]\n");
	/* A negative width counts as its magnitude, like any '*' width. */
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_ERR, "[%*ph]\n", -2, bytes); }), "[00 0f]\n");
	/* At most 64 bytes are dumped. */
	const std::string dump = line([&] { plat_log(PLAT_LOG_ERR, "%*ph\n", 70, bytes); });
	EXPECT_EQ(dump.size(), 64 * 3u);
	EXPECT_EQ(line([&] { plat_log(PLAT_LOG_ERR, "%4phN %3phC\n", bytes, bytes); }),
		  "000fa0ff 00:0f:a0\n");
}

TEST_F(SimLogTest, LinesKeepTheirLevelAndCanBeSearched)
{
	plat_log(PLAT_LOG_ERR, "morvo: bad %d\n", 1);
	plat_log(PLAT_LOG_INFO, "morvo: good %d\n", 2);
	plat_log(PLAT_LOG_INFO, "morvo: good %d\n", 3);
	const auto lines = sim::log_lines();
	ASSERT_EQ(lines.size(), 3u);
	EXPECT_EQ(lines[0].level, PLAT_LOG_ERR);
	EXPECT_EQ(lines[0].text, "morvo: bad 1\n");
	EXPECT_EQ(lines[1].level, PLAT_LOG_INFO);
	EXPECT_TRUE(sim::log_contains("good 3"));
	EXPECT_FALSE(sim::log_contains("good 4"));
	EXPECT_EQ(sim::log_count("morvo: good"), 2u);
	sim::clear_log();
	EXPECT_TRUE(sim::log_lines().empty());
	plat_log(PLAT_LOG_INFO, "x\n");
	sim::reset();
	EXPECT_TRUE(sim::log_lines().empty()) << "reset wipes the log";
}

} // namespace
