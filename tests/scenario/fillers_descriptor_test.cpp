// Exit events of the descriptor control and polling calls: the poll
// descriptor list, user time values, ring setup parameters read back after
// the call, and the conversions of commands and flags to wire values.
#include "filler_fixture.h"
#include "tables/arm64_syscalls.h"

#include <cstdint>

namespace {

using namespace arm64;


/* Events of calls arm64 does not have; the recorder still builds them. */

constexpr u64 UNMAPPED = 0x7f000000;

// Matches the kernel's struct pollfd: 8 bytes, with the returned events at offset 6. The layout
// has no pointer or long, so the 32-bit test can use it as well.
struct pollfd_rec {
	int32_t fd;
	int16_t events;
	int16_t revents;
};

// One decoded list entry. The descriptor takes 8 bytes in the event although pollfd holds 4, and
// flags are wire bits, not kernel poll bits.
struct FdEntry {
	s64 fd;
	u16 flags;
	bool operator==(const FdEntry &) const = default;
};

// Decodes a descriptor list parameter: a 16-bit count, then 10 bytes per entry, made of a 64-bit
// descriptor and 16-bit flags. Two entries therefore take 2 + 2 * 10 = 22 bytes.
std::vector<FdEntry> parse_fdlist(const std::vector<u8> &p)
{
	std::vector<FdEntry> out;
	EXPECT_GE(p.size(), 2u);
	// EXPECT_GE records a failure but carries on, so this return is what prevents reading a count
	// from a parameter that is too short.
	if (p.size() < 2)
		return out;
	const u16 count = get_le16(p.data());
	EXPECT_EQ(p.size(), 2u + 10u * count) << "length = 2 + 10 x count";
	// The second condition keeps the loop inside the buffer when the count claims more entries
	// than the bytes hold, since the length check above does not stop the function either.
	for (u32 i = 0; i < count && 2 + 10 * (i + 1) <= p.size(); i++) {
		FdEntry e;
		// Entries start at offset 2 and are not aligned for a 64-bit load, hence the memcpy.
		std::memcpy(&e.fd, p.data() + 2 + 10 * i, 8);
		e.flags = get_le16(p.data() + 10 + 10 * i);
		out.push_back(e);
	}
	return out;
}

struct DescriptorFillersTest : FillerTest {
	void put_pollfds(u64 addr, const std::vector<pollfd_rec> &fds)
	{
		sim::put_user_bytes(proc, addr, std::string_view((const char *)fds.data(), fds.size() * sizeof(pollfd_rec)));
	}

	void put_timespec(u64 addr, s64 sec, s64 nsec)
	{
		const s64 ts[2] = {sec, nsec};
		sim::put_user_bytes(proc, addr, std::string_view((const char *)ts, sizeof(ts)));
	}
};

TEST_F(DescriptorFillersTest, PollListsTheReturnedEventsOfEachDescriptor)
{
	/* 3 became readable, 5 hung up; -1 is skipped by the kernel but listed. */
	put_pollfds(0x10000, {{3, 0x1, 0x1}, {5, 0x4, 0x10}, {-1, 0x1, 0}});
	// Three records lie in memory but the count is 2, so the list must stop before the -1 entry.
	// The flags come from revents: descriptor 5 asked for 0x4 but got 0x10, which is 0x20 on the
	// wire.
	Event e = record_exit(PPME_POLL_X, {0x10000, 2, 500}, 1);
	ASSERT_EQ(e.type, PPME_POLL_X);
	EXPECT_EQ(e.s(0), 1);
	EXPECT_EQ(e.params[1].size(), 22u);
	EXPECT_EQ(parse_fdlist(e.params[1]), (std::vector<FdEntry>{{3, 0x1}, {5, 0x20}}));
	EXPECT_EQ(e.s(2), 500);

	e = record_exit(PPME_POLL_X, {0x10000, 3, (u64)-1}, 0);
	EXPECT_EQ(parse_fdlist(e.params[1]), (std::vector<FdEntry>{{3, 0x1}, {5, 0x20}, {-1, 0}}));
	EXPECT_EQ(e.s(2), -1);
}

TEST_F(DescriptorFillersTest, PollEventConversion)
{
	// The three lowest bits keep their values. Kernel bit 0x2000 takes wire bit 0x008, which moves
	// kernel bits 0x0008 to 0x0200 up by one place. The last row checks that bits convert
	// independently: 0x2019 becomes 0x039.
	struct Case {
		u16 kernel;
		u16 wire;
	} cases[] = {
		{0x0001, 0x001}, {0x0002, 0x002}, {0x0004, 0x004}, {0x2000, 0x008},
		{0x0008, 0x010}, {0x0010, 0x020}, {0x0020, 0x040}, {0x0040, 0x080},
		{0x0080, 0x100}, {0x0100, 0x200}, {0x0200, 0x400},
		{0x0400, 0}, /* POLLMSG */ {0x1000, 0}, /* POLLREMOVE */ {0xc000, 0},
		{0x2019, 0x008 | 0x001 | 0x010 | 0x020},
	};
	// All rows go into one poll call, so entry i of the returned list belongs to case i. The size
	// assertion below must hold before the two are compared by index.
	std::vector<pollfd_rec> fds;
	for (const Case &k : cases)
		fds.push_back({7, 0, (int16_t)k.kernel});
	put_pollfds(0x10000, fds);
	Event e = record_exit(PPME_POLL_X, {0x10000, fds.size(), 0}, 0);
	const auto list = parse_fdlist(e.params.at(1));
	ASSERT_EQ(list.size(), std::size(cases));
	for (u32 i = 0; i < list.size(); i++)
		EXPECT_EQ(list[i].flags, cases[i].wire) << std::hex << "kernel 0x" << cases[i].kernel;
}

TEST_F(DescriptorFillersTest, PollListBoundsAndUnreadableArrays)
{
	// One record more than the largest accepted count, so the rejected 228 is refused for its size
	// and not because its memory is unreadable.
	std::vector<pollfd_rec> fds(228, pollfd_rec{9, 1, 1});
	put_pollfds(0x20000, fds);

	Event e = record_exit(PPME_POLL_X, {0x20000, 0, 0}, 0);
	EXPECT_EQ(e.params.at(1), (std::vector<u8>{0, 0})) << "no descriptors: count 0";

	// The largest count that fits: 227 * 18 + 2 = 4088 bytes of a 4096-byte page, while 228 would
	// need 4106. The recorded list itself is 2 + 227 * 10 = 2272 bytes.
	e = record_exit(PPME_POLL_X, {0x20000, 227, 0}, 227);
	EXPECT_EQ(e.params.at(1).size(), 2272u);
	EXPECT_EQ(parse_fdlist(e.params.at(1)).back(), (FdEntry{9, 1}));

	/* 228 do not fit the scratch page; nor does a count whose size in bytes
	 * (18 per descriptor plus 2) wraps around to a small number. */
	for (u64 n : {228ull, 1024819115206086201ull}) {
		// The huge count times 18 is 2^64 + 2, so a 64-bit size computation would end up at 4 and
		// seem to fit. Both counts must lose the whole event and add one buffer drop, unlike an
		// unreadable array, which still gives an event with an empty list.
		const RingInfo before = info(c);
		record_exit_raw(PPME_POLL_X, {0x20000, n, 0}, 0);
		EXPECT_TRUE(drain(c).empty()) << n;
		EXPECT_EQ(info(c).n_drops_buffer, before.n_drops_buffer + 1) << n;
	}

	e = record_exit(PPME_POLL_X, {UNMAPPED, 2, 0}, -14);
	EXPECT_EQ(e.s(0), -14);
	EXPECT_EQ(e.params.at(1), (std::vector<u8>{0, 0})) << "unreadable array: count 0";

	/* The array's last record lies on an unmapped page. */
	put_pollfds(0x30000 - 8, {{4, 1, 1}});
	// The first record fills the last 8 bytes before the hole and is readable, yet the list comes
	// out empty: a partly readable array yields no entries at all.
	sim::unmap_user(proc, 0x30000, 8);
	e = record_exit(PPME_POLL_X, {0x30000 - 8, 2, 0}, 1);
	EXPECT_EQ(e.params.at(1), (std::vector<u8>{0, 0}));
}

TEST_F(DescriptorFillersTest, PpollTimeoutAndSignalMask)
{
	put_pollfds(0x10000, {{6, 1, 4}});
	put_timespec(0x11000, 1, 500000000);
	// The length is given explicitly because the mask contains a zero byte. Read as little-endian,
	// the first four bytes are 0x80010005; the 0xff bytes after them would show up if more than 32
	// signals were recorded.
	sim::put_user_bytes(proc, 0x12000, std::string("\x05\x00\x01\x80\xff\xff\xff\xff", 8));

	Event e = call(NR_PPOLL, {0x10000, 1, 0x11000, 0x12000, 8}, 1);
	ASSERT_EQ(e.type, PPME_PPOLL_X);
	EXPECT_EQ(e.s(0), 1);
	EXPECT_EQ(parse_fdlist(e.params.at(1)), (std::vector<FdEntry>{{6, 0x4}}));
	// Seconds and nanoseconds are merged into one nanosecond count: 1 * 1000000000 + 500000000.
	EXPECT_EQ(e.u(2), 1500000000u);
	EXPECT_EQ(e.params.at(3).size(), 4u);
	EXPECT_EQ(e.u(3), 0x80010005u) << "signals 1 to 32 only";

	e = call(NR_PPOLL, {0x10000, 1, 0, 0, 8}, 0);
	EXPECT_EQ(e.u(2), 0u) << "null timeout";
	EXPECT_EQ(e.u(3), 0u) << "null mask";

	e = call(NR_PPOLL, {0x10000, 1, UNMAPPED, UNMAPPED, 8}, -14);
	EXPECT_EQ(e.s(0), -14);
	EXPECT_EQ(e.u(2), 0u) << "unreadable timeout";
	EXPECT_EQ(e.u(3), 0u) << "unreadable mask";
}

// A 32-bit task's time values are two 32-bit fields behind a 32-bit pointer.
TEST_F(DescriptorFillersTest, ThirtyTwoBitTimeValues)
{
	const s32 ts[2] = {-1, 250};
	sim::put_user_bytes(proc, 0x11000, std::string_view((const char *)ts, sizeof(ts)));
	put_pollfds(0x10000, {{6, 1, 1}});
	// The final true marks the caller as a 32-bit task. Both pointers carry junk in their upper
	// half, so the reads succeed only if that half is ignored.
	Event e = record_exit(PPME_PPOLL_X, {0xdead000000010000ull, 1, 0xdead000000011000ull, 0}, 0, true);
	EXPECT_EQ(parse_fdlist(e.params.at(1)), (std::vector<FdEntry>{{6, 0x1}}));
	// The 32-bit seconds must be sign-extended before scaling, giving -999999750.
	EXPECT_EQ(e.s(2), -1000000000 + 250);
}

TEST_F(DescriptorFillersTest, NanosleepRecordsTheRequestedInterval)
{
	put_timespec(0x11000, 3, 25);
	Event e = call(NR_NANOSLEEP, {0x11000, 0}, -4);
	ASSERT_EQ(e.type, PPME_NANOSLEEP_X);
	EXPECT_EQ(e.s(0), -4);
	EXPECT_EQ(e.u(1), 3000000025u);

	e = call(NR_NANOSLEEP, {UNMAPPED, 0}, -14);
	EXPECT_EQ(e.u(1), 0u);
}

TEST_F(DescriptorFillersTest, FcntlCommandConversion)
{
	// Wire commands have their own numbering, in which 0 means unknown; that is why kernel command
	// 0 maps to 1. The last row has valid command 1030 in its low half but must still give 0, so
	// the command is compared in full width, unlike the descriptor, which is cut to 32 bits.
	struct Case {
		u64 kernel;
		u8 wire;
	} cases[] = {
		{0, 1},     {1, 2},     {2, 3},     {3, 4},     {4, 5},     {5, 6},     {6, 8},
		{7, 9},     {8, 10},    {9, 12},    {10, 13},   {11, 15},   {15, 21},   {16, 22},
		{36, 30},   {37, 31},   {38, 32},   {1024, 23}, {1025, 24}, {1026, 27}, {1029, 25},
		{1030, 26}, {1031, 28}, {1032, 29},
		{12, 0}, {1027, 0}, {99, 0}, {(1ull << 32) | 1030, 0}, /* unknown, high bits set */
	};
	for (const Case &k : cases) {
		Event e = call(NR_FCNTL, {3, k.kernel, 10}, 11);
		ASSERT_EQ(e.type, PPME_FCNTL_X);
		EXPECT_EQ(e.u(2), k.wire) << "kernel command " << k.kernel;
		EXPECT_EQ(e.params.at(2).size(), 1u);
	}
	Event e = call(NR_FCNTL, {0xffffffff00000004ull, 1030, 0xdeadbeef12345678ull}, -9);
	EXPECT_EQ(e.s(0), -9);
	EXPECT_EQ(e.s(1), 4) << "descriptor = low 32 bits";
	EXPECT_EQ(e.u(3), 0xdeadbeef12345678ull);
}

TEST_F(DescriptorFillersTest, LseekWhenceConversion)
{
	// Only 0, 1 and 2 have wire values. Anything else becomes 0, so on the wire an unknown whence
	// looks the same as whence 0.
	const std::pair<u64, u64> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 0}, {1ull << 32, 0}};
	for (auto [kernel, wire] : cases) {
		Event e = call(NR_LSEEK, {0xfffffffdull, 4096, kernel}, 4096);
		ASSERT_EQ(e.type, PPME_LSEEK_X);
		EXPECT_EQ(e.s(0), 4096);
		EXPECT_EQ(e.s(1), -3) << "descriptor sign-extended from 32 bits";
		EXPECT_EQ(e.u(2), 4096u);
		EXPECT_EQ(e.u(3), wire) << "whence " << kernel;
	}
}

TEST_F(DescriptorFillersTest, DupCalls)
{
	Event e = call(NR_DUP, {3}, 7);
	ASSERT_EQ(e.type, PPME_DUP_2_X);
	EXPECT_EQ(e.s(0), 7);
	EXPECT_EQ(e.s(1), 3);

	e = call(NR_DUP, {99}, -9);
	EXPECT_EQ(e.s(0), -9);

	// The new descriptor's argument has its upper half set, and only the low 32 bits may reach the
	// event.
	e = record_exit(PPME_DUP2_X, {3, 0xffffffff00000009ull}, 9);
	EXPECT_EQ(e.s(0), 9);
	EXPECT_EQ(e.s(1), 3);
	EXPECT_EQ(e.s(2), 9);

	/* Only close-on-exec has a wire bit, and it is file_flags' O_CLOEXEC. */
	const std::pair<u64, u64> cases[] = {{0x80000, 0x1000}, {0, 0}, {0x80000 | 0x800 | 0x4000, 0x1000}, {0x800, 0}};
	for (auto [kernel, wire] : cases) {
		e = call(NR_DUP3, {3, 4, kernel}, 4);
		ASSERT_EQ(e.type, PPME_DUP3_X);
		EXPECT_EQ(e.s(0), 4);
		EXPECT_EQ(e.s(1), 3);
		EXPECT_EQ(e.s(2), 4);
		EXPECT_EQ(e.u(3), wire) << std::hex << kernel;
	}
}

TEST_F(DescriptorFillersTest, EpollCalls)
{
	Event e = call(NR_EPOLL_CREATE1, {0x80000}, 5);
	ASSERT_EQ(e.type, PPME_EPOLL_CREATE1_X);
	EXPECT_EQ(e.s(0), 5);
	EXPECT_EQ(e.u(1), 1u) << "EPOLL_CLOEXEC";
	e = call(NR_EPOLL_CREATE1, {0x800}, -22);
	EXPECT_EQ(e.s(0), -22);
	EXPECT_EQ(e.u(1), 0u);

	// The size is recorded in 4 bytes, so the check casts to a signed 32-bit value before
	// comparing with -1.
	e = record_exit(PPME_EPOLL_CREATE_X, {0xffffffffull}, -22);
	EXPECT_EQ(e.s(0), -22);
	EXPECT_EQ(e.params.at(1).size(), 4u);
	EXPECT_EQ((s32)e.u(1), -1);

	// The low half of 0x1fffffffe is 0xfffffffe, which reads as -2 when signed.
	e = record_exit(PPME_EPOLL_WAIT_X, {5, 0x1000, 0x1fffffffeull, 100}, 2);
	EXPECT_EQ(e.s(0), 2);
	EXPECT_EQ(e.s(1), -2) << "maxevents: low 32 bits, signed";
}

TEST_F(DescriptorFillersTest, IoctlKeepsRequestAndArgumentRaw)
{
	Event e = call(NR_IOCTL, {1, 0xc0105512ull, 0xffff800012345678ull}, -25);
	ASSERT_EQ(e.type, PPME_IOCTL_2_X);
	EXPECT_EQ(e.s(0), -25);
	EXPECT_EQ(e.s(1), 1);
	EXPECT_EQ(e.u(2), 0xc0105512ull);
	EXPECT_EQ(e.u(3), 0xffff800012345678ull);
}

TEST_F(DescriptorFillersTest, IoUringSetupReadsTheParametersBack)
{
	// 30 words of 4 bytes make the 120-byte parameter block. Words 0 to 5 are the ones checked
	// below, as event parameters 2 to 7.
	u32 params[30] = {};
	params[0] = 128;  /* sq_entries */
	params[1] = 256;  /* cq_entries */
	params[2] = 0x1 | 0x8 | 0x80; /* IOPOLL | CQSIZE | SUBMIT_ALL */
	params[3] = 2;    /* sq_thread_cpu */
	params[4] = 1000; /* sq_thread_idle */
	// Bits 0 to 12 are set, but only bits 0 to 10 are expected back, which is 0x7ff.
	params[5] = 0x1fff;
	params[6] = 77;   /* wq_fd: not recorded */
	sim::put_user_bytes(proc, 0x40000, std::string_view((const char *)params, sizeof(params)));

	Event e = call(NR_IO_URING_SETUP, {100, 0x40000}, 3);
	ASSERT_EQ(e.type, PPME_IO_URING_SETUP_X);
	EXPECT_EQ(e.s(0), 3);
	EXPECT_EQ(e.u(1), 100u);
	EXPECT_EQ(e.u(2), 128u);
	EXPECT_EQ(e.u(3), 256u);
	EXPECT_EQ(e.u(4), 0x5u | 0x10u) << "IOPOLL is 0x5 on the wire, SUBMIT_ALL has no wire bit";
	EXPECT_EQ(e.u(5), 2u);
	EXPECT_EQ(e.u(6), 1000u);
	EXPECT_EQ(e.u(7), 0x7ffu) << "features past RSRC_TAGS are dropped";

	const struct {
		u32 kernel, wire;
	} flag_cases[] = {{0x1, 0x5}, {0x2, 0x2}, {0x4, 0x8}, {0x8, 0x10}, {0x10, 0x20}, {0x20, 0x40}, {0x40, 0x80}, {0xff80, 0}};
	for (const auto &k : flag_cases) {
		// Only the flags word changes between rows. 0xff80 covers SUBMIT_ALL and the bits above
		// it, none of which may leave a trace on the wire.
		params[2] = k.kernel;
		sim::put_user_bytes(proc, 0x40000, std::string_view((const char *)params, sizeof(params)));
		EXPECT_EQ(call(NR_IO_URING_SETUP, {1, 0x40000}, 3).u(4), k.wire) << std::hex << k.kernel;
	}

	/* 120 bytes are read: parameters cut by an unmapped page read as zeros. */
	sim::put_user_bytes(proc, 0x50000 - 24, std::string_view((const char *)params, 24));
	// The first 24 bytes, words 0 to 5, stay readable and the other 96 are cut off. Those six
	// words must still read as zeros, so a partial copy is not used. The entry count 8 survives
	// because it is a call argument, not part of the block.
	sim::unmap_user(proc, 0x50000, 96);
	e = call(NR_IO_URING_SETUP, {8, 0x50000 - 24}, -14);
	EXPECT_EQ(e.s(0), -14);
	EXPECT_EQ(e.u(1), 8u);
	for (u32 i = 2; i < 8; i++)
		EXPECT_EQ(e.u(i), 0u) << "parameter " << i;
}

TEST_F(DescriptorFillersTest, IoUringEnterAndRegister)
{
	// Flags 0x1f lose their top bit and become 0xf, and of the mask pointer only the low half
	// 0x56780000 is kept.
	Event e = call(NR_IO_URING_ENTER, {4, 16, 1, 0x1f, 0x7000123456780000ull, 8}, 16);
	ASSERT_EQ(e.type, PPME_IO_URING_ENTER_X);
	EXPECT_EQ(e.s(0), 16);
	EXPECT_EQ(e.s(1), 4);
	EXPECT_EQ(e.u(2), 16u);
	EXPECT_EQ(e.u(3), 1u);
	EXPECT_EQ(e.u(4), 0xfu) << "REGISTERED_RING has no wire bit";
	EXPECT_EQ(e.params.at(5).size(), 4u);
	EXPECT_EQ(e.u(5), 0x56780000u) << "the mask's address, in 32 bits";

	// The opcode is recorded in 16 bits, so 0x10002 arrives as 2.
	e = call(NR_IO_URING_REGISTER, {4, 0x10002, 0x9000, 3}, -22);
	ASSERT_EQ(e.type, PPME_IO_URING_REGISTER_X);
	EXPECT_EQ(e.s(0), -22);
	EXPECT_EQ(e.s(1), 4);
	EXPECT_EQ(e.params.at(2).size(), 2u);
	EXPECT_EQ(e.u(2), 2u);
	EXPECT_EQ(e.u(3), 0x9000u);
	EXPECT_EQ(e.u(4), 3u);
}

} // namespace
