// The namespace, prctl, seccomp, bpf and kernel-module fillers driven
// through the probes: namespace flags through the clone-flag conversion,
// prctl's second argument by option, the module image cut to the room of a
// parameter, and the module flag conversions.
#include "filler_fixture.h"
#include "tables/event_types.h"

namespace {

struct SecControlFillersTest : FillerTest {};

constexpr u64 NEG = 0xffffffff00000000ull;
constexpr u64 PAGE = 0x10000;

std::string str(const std::vector<u8> &p) { return std::string(p.begin(), p.end()); }

TEST_F(SecControlFillersTest, NamespaceFlags)
{
	struct Case {
		u64 kernel;
		u32 wire;
	} cases[] = {
		{0x40020000, 0x30},	/* CLONE_NEWNS | CLONE_NEWNET */
		{0, 0},
		{0x7e020000, 0x100000 | 0x10 | 0x40 | 0x10000000 | 0x80 | 0x8 | 0x20}, /* every namespace */
		{0x11 | 0x1000 | 0x400000, 0}, /* exit signal, CLONE_PIDFD, CLONE_DETACHED */
		{NEG | 0x20000, 0x20},	/* bits above 31 dropped */
	};
	for (const Case &k : cases) {
		Event e = call(97, {k.kernel}, -22); /* unshare */
		EXPECT_EQ(e.type, PPME_UNSHARE_X);
		EXPECT_EQ(e.s(0), -22);
		EXPECT_EQ(e.u(1), k.wire) << std::hex << k.kernel;

		e = call(268, {NEG | 5, k.kernel}, 0); /* setns */
		EXPECT_EQ(e.type, PPME_SETNS_X);
		EXPECT_EQ(e.s(0), 0);
		EXPECT_EQ(e.s(1), 5) << "the descriptor is the low 32 bits, sign-extended";
		EXPECT_EQ(e.u(2), k.wire) << std::hex << k.kernel;
	}
}

TEST_F(SecControlFillersTest, PrctlSecondArgumentByOption)
{
	sim::put_user_bytes(proc, PAGE, std::string("worker\0", 7));
	s32 subreaper = -3;
	sim::put_user_bytes(proc, PAGE + 64, std::string_view((const char *)&subreaper, 4));

	struct Case {
		u64 option;
		u64 arg2;
		long ret;
		std::string str;
		s64 integer;
	} cases[] = {
		{15, PAGE, 0, std::string("worker\0", 7), 0},	       /* PR_SET_NAME */
		{16, PAGE, 0, std::string("worker\0", 7), 0},	       /* PR_GET_NAME */
		{15, 0x900000, -14, "", 0},			       /* unreadable name */
		{NEG | 15, PAGE, 0, std::string("worker\0", 7), 0},    /* only the low 32 bits select */
		{4, 1, 0, "", 1},				       /* PR_SET_DUMPABLE */
		{37, PAGE + 64, 0, "", -3},			       /* PR_GET_CHILD_SUBREAPER */
		{37, 0x900000, -14, "", 0},			       /* unreadable: 0 */
		{22, 0xfedcba9876543210ull, -22, "", (s64)0xfedcba9876543210ull}, /* whole argument */
	};
	for (const Case &k : cases) {
		Event e = call(167, {k.option, k.arg2}, k.ret);
		EXPECT_EQ(e.type, PPME_PRCTL_X);
		EXPECT_EQ(e.s(0), k.ret);
		EXPECT_EQ(e.u(1), (u32)k.option);
		EXPECT_EQ(str(e.params[2]), k.str) << k.option;
		EXPECT_EQ(e.s(3), k.integer) << k.option;
	}
	/* The result is an int: the low 32 bits, sign-extended. */
	EXPECT_EQ(call(167, {4, 1}, (long)0x1ffffffffl).s(0), -1);
}

TEST_F(SecControlFillersTest, SeccompAndBpf)
{
	Event e = call(277, {NEG | 1, 0x1f}, -22); /* seccomp */
	EXPECT_EQ(e.type, PPME_SECCOMP_X);
	EXPECT_EQ(e.s(0), -22);
	EXPECT_EQ(e.u(1), 1u) << "op: the low 32 bits, zero-extended";
	EXPECT_EQ(e.u(2), 0x1fu);

	e = call(280, {NEG | 5, PAGE, 0x90}, 7); /* bpf(BPF_PROG_LOAD) */
	EXPECT_EQ(e.type, PPME_BPF_2_X);
	EXPECT_EQ(e.s(0), 7);
	EXPECT_EQ(e.params[1].size(), 4u);
	EXPECT_EQ(e.u(1), 5u);
	EXPECT_EQ(call(280, {0, PAGE, 0x48}, -1).s(0), -1);
}

TEST_F(SecControlFillersTest, ModuleFlags)
{
	sim::put_user_bytes(proc, PAGE, std::string("mod\0opt=1\0", 10));
	struct Case {
		u64 flags;
		u32 wire;
	} finit[] = {{0x7, 0x7}, {0xfffffff8, 0}, {NEG | 0x2, 0x2}, {0x5, 0x5}},
	  del[] = {{0xA00, 0x3}, {0x200, 0x1}, {0x800, 0x2}, {0x1 | 0x80000, 0}};
	for (const Case &k : finit) {
		Event e = call(273, {NEG | 3, PAGE + 4, k.flags}, -17); /* finit_module */
		EXPECT_EQ(e.type, PPME_FINIT_MODULE_X);
		EXPECT_EQ(e.s(0), -17);
		EXPECT_EQ(e.s(1), 3);
		EXPECT_EQ(str(e.params[2]), std::string("opt=1\0", 6));
		EXPECT_EQ(e.u(3), k.wire) << std::hex << k.flags;
	}
	for (const Case &k : del) {
		Event e = call(106, {PAGE, k.flags}, -16); /* delete_module */
		EXPECT_EQ(e.type, PPME_DELETE_MODULE_X);
		EXPECT_EQ(e.s(0), -16);
		EXPECT_EQ(str(e.params[1]), std::string("mod\0", 4));
		EXPECT_EQ(e.u(2), k.wire) << std::hex << k.flags;
	}
	Event e = call(106, {0, 0}, -14);
	EXPECT_TRUE(e.params[1].empty()) << "a NULL name is an empty parameter";
}

TEST_F(SecControlFillersTest, InitModuleImageIsCutToTheRoom)
{
	/* A ring large enough that the 65000-byte cap of one parameter binds. */
	Consumer *big = make_consumer((1u << TP_SYS_ENTER) | (1u << TP_SYS_EXIT), 1 << 20);
	std::string image(100000, '\0');
	for (size_t i = 0; i < image.size(); i++)
		image[i] = (char)(i * 7);
	sim::put_user_bytes(proc, PAGE, image);
	sim::put_user_bytes(proc, 0x80000, std::string("x=1\0", 4));

	const RingInfo small_before = info(c);
	sim::syscall(105, {PAGE, NEG | 100000, 0x80000}, -8); /* init_module */
	auto ev = drain(big);
	ASSERT_EQ(ev.size(), 1u);
	const Event &e = ev[0];
	EXPECT_EQ(e.type, PPME_INIT_MODULE_X);
	EXPECT_EQ(e.s(0), -8);
	ASSERT_EQ(e.params[1].size(), 65000u);
	EXPECT_EQ(std::string(e.params[1].begin(), e.params[1].end()), image.substr(0, 65000));
	EXPECT_EQ(e.u(2), NEG | 100000) << "length is the whole argument";
	EXPECT_EQ(str(e.params[3]), std::string("x=1\0", 4));

	/* In a ring with less room the image takes all of it, and the later
	 * parameters no longer fit: a buffer drop, not a truncated record. */
	EXPECT_TRUE(drain(c).empty());
	EXPECT_EQ(info(c).n_drops_buffer, small_before.n_drops_buffer + 1);

	/* An unreadable image is recorded empty. */
	sim::syscall(105, {0x900000, 64, 0}, -14);
	for (Consumer *cons : {c, big}) {
		auto ev = drain(cons);
		ASSERT_EQ(ev.size(), 1u);
		EXPECT_TRUE(ev[0].params[1].empty());
		EXPECT_EQ(ev[0].u(2), 64u);
		EXPECT_TRUE(ev[0].params[3].empty());
	}
}

} // namespace
