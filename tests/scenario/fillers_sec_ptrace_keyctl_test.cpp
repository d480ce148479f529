// ptrace and keyctl driven through the probes: the request conversion, the
// dynamic parameters (selector byte, then the value in the selected row's
// type), the peeked word read back and what an unreadable one costs, and
// the keyctl argument layouts.
#include "filler_fixture.h"
#include "tables/event_types.h"

namespace {

struct SecPtraceKeyctlFillersTest : FillerTest {};

constexpr u64 NEG = 0xffffffff00000000ull;
constexpr u64 PAGE = 0x10000;

/* A dynamic parameter: its selector and the value bytes after it. */
struct Dyn {
	u8 sel;
	std::vector<u8> val;
};
Dyn dyn(const std::vector<u8> &p)
{
	EXPECT_FALSE(p.empty());
	return p.empty() ? Dyn{0xff, {}} : Dyn{p[0], {p.begin() + 1, p.end()}};
}
u64 le(const std::vector<u8> &v)
{
	u64 x = 0;
	std::memcpy(&x, v.data(), std::min<size_t>(v.size(), 8));
	return x;
}
void expect_int(const std::vector<u8> &p, u64 want, const char *what)
{
	const Dyn d = dyn(p);
	EXPECT_EQ(d.sel, 0) << what;
	EXPECT_EQ(d.val.size(), 8u) << what;
	EXPECT_EQ(le(d.val), want) << what;
}

TEST_F(SecPtraceKeyctlFillersTest, PtraceRequestConversion)
{
	struct Case {
		u64 kernel;
		u16 wire;
	} cases[] = {
		{0, 1}, {2, 3}, {9, 10}, {10, 0}, {12, 0}, /* PTRACE_GETREGS: not on arm64 */
		{15, 0}, {16, 11}, {17, 12}, {18, 0}, {24, 13}, {25, 0}, {31, 36}, {32, 37}, {33, 0},
		{0x41ff, 0}, {0x4200, 14}, {0x4206, 20}, {0x420b, 25}, {0x420c, 0},
		{NEG | 16, 0}, /* the whole request is compared */
	};
	for (const Case &k : cases) {
		Event e = call(117, {k.kernel, 55}, -3);
		EXPECT_EQ(e.type, PPME_PTRACE_X);
		EXPECT_EQ(e.params[3].size(), 2u);
		EXPECT_EQ(e.u(3), k.wire) << std::hex << k.kernel;
		EXPECT_EQ(e.s(4), 55);
	}
}

TEST_F(SecPtraceKeyctlFillersTest, PtraceData)
{
	const u64 word = 0x1122334455667788ull;
	sim::put_user_bytes(proc, PAGE, std::string_view((const char *)&word, 8));

	/* PTRACE_PEEKDATA: the word the call stored at the data pointer. */
	Event e = call(117, {2, 77, 0x400000, PAGE}, 0);
	EXPECT_EQ(e.s(0), 0);
	expect_int(e.params[1], 0x400000, "addr");
	expect_int(e.params[2], word, "peeked word");
	EXPECT_EQ(e.u(3), 3u);
	EXPECT_EQ(e.s(4), 77);

	/* Resuming requests carry a signal: selector 1 and one byte. */
	for (u64 req : {7ull, 9ull, 17ull, 24ull}) {
		e = call(117, {req, NEG | 77, 0, 0x109}, 0);
		EXPECT_EQ(e.params[2], (std::vector<u8>{1, 9})) << req;
		EXPECT_EQ(e.s(4), 77) << "pid: the low 32 bits";
	}

	/* Other requests: the data argument as a number. */
	e = call(117, {0x4206, 77, 0, 0x100000}, 0); /* PTRACE_SEIZE, PTRACE_O_EXITKILL */
	EXPECT_EQ(e.u(3), 20u);
	expect_int(e.params[2], 0x100000, "seize options");

	/* A failed call: zero addr and data, nothing read. */
	e = call(117, {2, 77, 0x400000, 0x900000}, -3);
	EXPECT_EQ(e.s(0), -3);
	expect_int(e.params[1], 0, "failed addr");
	expect_int(e.params[2], 0, "failed data");
	EXPECT_EQ(e.u(3), 3u);
	EXPECT_EQ(e.s(4), 77);
}

TEST_F(SecPtraceKeyctlFillersTest, PtracePeekWithAnUnreadableWordLosesTheEvent)
{
	for (u64 req : {1ull, 2ull, 3ull}) {
		const RingInfo before = info(c);
		sim::syscall(117, {req, 77, 0x400000, 0x900000}, 0);
		EXPECT_TRUE(drain(c).empty()) << req;
		EXPECT_EQ(info(c).n_drops_page_fault, before.n_drops_page_fault + 1) << req;
	}
}

TEST_F(SecPtraceKeyctlFillersTest, KeyctlLayouts)
{
	sim::put_user_bytes(proc, PAGE, std::string("user\0desc\0", 10));
	const u64 TYPE = PAGE, DESC = PAGE + 5;
	const std::vector<u8> type_str = {'u', 's', 'e', 'r', 0}, desc_str = {'d', 'e', 's', 'c', 0};

	struct Slot {
		bool is_str;
		u64 val;		 /* integer slots */
		std::vector<u8> str; /* string slots */
	};
	const Slot z{false, 0, {}};
	auto i = [](u64 v) { return Slot{false, v, {}}; };
	auto s = [](std::vector<u8> v) { return Slot{true, 0, std::move(v)}; };
	struct Case {
		u64 op;
		sim::SyscallArgs args;
		std::array<Slot, 4> want;
	} cases[] = {
		/* KEYCTL_SEARCH: keyring, type, description, destination 0 */
		{10, {10, NEG | 0xfffffffd, TYPE, DESC, 0}, {i(NEG | 0xfffffffd), s(type_str), s(desc_str), z}},
		{0, {0, 5, 1, 99, 99}, {i(5), i(1), z, z}},		/* GET_KEYRING_ID */
		{1, {1, DESC, 3, 4, 5}, {s(desc_str), z, z, z}},	/* JOIN_SESSION_KEYRING */
		{1, {1, 0, 0, 0, 0}, {s({}), z, z, z}},		/* NULL name: empty string */
		{11, {11, 7, PAGE, 64, 1}, {i(7), i(PAGE), i(64), z}},	/* READ: the buffer as a number */
		{18, {18, 1, 2, 3, 4}, {z, z, z, z}},			/* SESSION_TO_PARENT */
		{24, {24, 7, 0, DESC, 9}, {i(7), i(0), s(desc_str), z}}, /* PKEY_QUERY */
		{29, {29, 7, TYPE, 0x900000, 9}, {i(7), s(type_str), s({}), z}}, /* unreadable restriction */
		{32, {32, 7, 8, 9, 10}, {i(7), i(8), i(9), z}},		/* WATCH_KEY */
		{40, {40, 1, 2, 3, 4}, {z, z, z, z}},			/* unknown */
		{NEG | 3, {NEG | 3, 7, 8, 9, 10}, {i(7), z, z, z}},	/* the low 32 bits select */
	};
	for (const Case &k : cases) {
		Event e = call(219, k.args, 0x100000005l);
		EXPECT_EQ(e.type, PPME_KEYCTL_X);
		EXPECT_EQ(e.s(0), 5) << "res: the low 32 bits, sign-extended";
		EXPECT_EQ(e.params[1].size(), 4u);
		EXPECT_EQ(e.u(1), (u32)k.op);
		for (u32 n = 0; n < 4; n++) {
			const Slot &w = k.want[n];
			if (w.is_str) {
				EXPECT_EQ(dyn(e.params[2 + n]).sel, 1) << k.op << " arg" << n + 2;
				EXPECT_EQ(dyn(e.params[2 + n]).val, w.str) << k.op << " arg" << n + 2;
			} else {
				expect_int(e.params[2 + n], w.val, ("op " + std::to_string(k.op)).c_str());
			}
		}
	}
}

} // namespace
