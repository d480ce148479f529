// Exit events of the calls that move data between two descriptors inside
// the kernel: descriptors, sizes, the sendfile offset read back after the
// call, and the splice flags.
#include "filler_fixture.h"
#include "tables/arm64_syscalls.h"

namespace {

using namespace arm64;


struct DataTransferFillersTest : FillerTest {};

TEST_F(DataTransferFillersTest, SendfileOffsetIsReadAfterTheCall)
{
	const u64 offset = 500; /* started at 0, advanced by the 500 bytes sent */
	sim::put_user_bytes(proc, 0x10000, std::string_view((const char *)&offset, 8));
	Event e = call(NR_SENDFILE, {4, 0xffffffff00000003ull, 0x10000, 4096}, 500);
	ASSERT_EQ(e.type, PPME_SENDFILE_X);
	EXPECT_EQ(e.s(0), 500);
	EXPECT_EQ(e.u(1), 500u);
	EXPECT_EQ(e.s(2), 4);
	EXPECT_EQ(e.s(3), 3) << "in_fd: low 32 bits";
	EXPECT_EQ(e.u(4), 4096u);

	e = call(NR_SENDFILE, {4, 3, 0, 4096}, 100);
	EXPECT_EQ(e.u(1), 0u) << "no offset pointer";

	e = call(NR_SENDFILE, {4, 3, 0x7f000000, 4096}, -14);
	EXPECT_EQ(e.s(0), -14);
	EXPECT_EQ(e.u(1), 0u) << "unreadable offset";
}

TEST_F(DataTransferFillersTest, SpliceKeepsTheLowFourFlagBits)
{
	const std::pair<u64, u64> cases[] = {{0x13, 0x3}, {0xf, 0xf}, {0x80000000, 0}, {0, 0}};
	for (auto [kernel, wire] : cases) {
		Event e = call(NR_SPLICE, {5, 0, 6, 0, 65536, kernel}, -22);
		ASSERT_EQ(e.type, PPME_SPLICE_X);
		EXPECT_EQ(e.s(0), -22);
		EXPECT_EQ(e.s(1), 5);
		EXPECT_EQ(e.s(2), 6);
		EXPECT_EQ(e.u(3), 65536u);
		EXPECT_EQ(e.u(4), wire) << std::hex << kernel;
	}
}

TEST_F(DataTransferFillersTest, CopyFileRangeRecordsTheOffsetAddresses)
{
	Event e = call(NR_COPY_FILE_RANGE, {3, 0x10000, 4, 0, 1 << 20, 0}, 1 << 20);
	ASSERT_EQ(e.type, PPME_COPY_FILE_RANGE_X);
	EXPECT_EQ(e.s(0), 1 << 20);
	EXPECT_EQ(e.s(1), 4);
	EXPECT_EQ(e.u(2), 0u);
	EXPECT_EQ(e.s(3), 3);
	EXPECT_EQ(e.u(4), 0x10000u) << "the address, not the offset";
	EXPECT_EQ(e.u(5), 1u << 20);
}

// A 32-bit task's offset is 32 bits behind a 32-bit pointer.
TEST_F(DataTransferFillersTest, SendfileOffsetOfAThirtyTwoBitTask)
{
	const u64 offset = 0xffffffff00000500ull; /* only the low half is the offset */
	sim::put_user_bytes(proc, 0x10000, std::string_view((const char *)&offset, 8));
	sim::Regs r = sim::make_syscall_regs(NR_SENDFILE, {4, 3, 0xdead000000010000ull, 4096});
	r.regs[0] = 0x500;
	EventData ed = {};
	ed.kind = EVKIND_SYSCALL;
	ed.cpu = plat_smp_processor_id();
	ed.compat = true;
	ed.syscall.regs = reinterpret_cast<const plat_regs *>(&r);
	ed.syscall.id = NR_SENDFILE;
	record_event_consumer(c, PPME_SENDFILE_X, UF_USED, 1, &ed, TP_SYS_EXIT);
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].u(1), 0x500u);
}

} // namespace
