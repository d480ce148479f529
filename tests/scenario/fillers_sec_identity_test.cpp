// The identity fillers driven through the probes: the ids the set*id calls
// asked for (kept ids as 4294967295), the ids getres*id stored and what an
// unreadable pointer costs, setpgid, and the capability sets capset leaves
// in effect, read from the caller's credentials.
#include "filler_fixture.h"
#include "tables/event_types.h"
#include "platform/sim/cred_model.h"

namespace {

struct SecIdentityFillersTest : FillerTest {};

constexpr u64 NEG = 0xffffffff00000000ull;
constexpr u64 KEEP = 0xffffffffull; /* (uid_t)-1 */
constexpr u64 PAGE = 0x10000;

std::string ids(u32 a, u32 b, u32 c)
{
	std::string s(12, '\0');
	std::memcpy(s.data(), &a, 4);
	std::memcpy(s.data() + 4, &b, 4);
	std::memcpy(s.data() + 8, &c, 4);
	return s;
}

TEST_F(SecIdentityFillersTest, SettersRecordTheRequestedIds)
{
	struct Case {
		long nr;
		u16 type;
		sim::SyscallArgs args;
		long ret;
		std::vector<u64> ids;
	} cases[] = {
		{146, PPME_SETUID_X, {1000}, 0, {1000}},
		{146, PPME_SETUID_X, {NEG | 1000}, -1, {1000}}, /* only the low 32 bits */
		{144, PPME_SETGID_X, {KEEP}, -22, {KEEP}},
		{147, PPME_SETRESUID_X, {KEEP, 1000, NEG | KEEP}, 0, {KEEP, 1000, KEEP}},
		{149, PPME_SETRESGID_X, {5, 6, 7}, -1, {5, 6, 7}},
	};
	for (const Case &k : cases) {
		/* What the task ends up with is not what these events carry. */
		sim::install_cred(proc, {.uid = 42, .euid = 42, .gid = 42, .egid = 42});
		Event e = call(k.nr, k.args, k.ret);
		ASSERT_EQ(e.type, k.type);
		EXPECT_EQ(e.s(0), k.ret);
		ASSERT_EQ(e.nparams, 1 + k.ids.size());
		for (size_t i = 0; i < k.ids.size(); i++) {
			EXPECT_EQ(e.params[1 + i].size(), 4u);
			EXPECT_EQ(e.u(1 + i), k.ids[i]) << "event " << k.type << " id " << i;
		}
	}
}

TEST_F(SecIdentityFillersTest, GetresidsRecordWhatTheCallStored)
{
	sim::put_user_bytes(proc, PAGE, ids(1000, 0, KEEP));
	for (long nr : {148L, 150L}) {
		Event e = call(nr, {PAGE, PAGE + 4, PAGE + 8}, 0);
		EXPECT_EQ(e.type, nr == 148 ? PPME_GETRESUID_X : PPME_GETRESGID_X);
		EXPECT_EQ(e.s(0), 0);
		EXPECT_EQ(e.u(1), 1000u);
		EXPECT_EQ(e.u(2), 0u);
		EXPECT_EQ(e.u(3), KEEP);
	}
	/* A failed call is recorded too, its errno kept whole by the 16-bit cut. */
	Event e = call(148, {PAGE + 8, PAGE, PAGE + 4}, -14);
	EXPECT_EQ(e.s(0), -14);
	EXPECT_EQ(e.u(1), KEEP);
}

TEST_F(SecIdentityFillersTest, GetresidsWithAnUnreadablePointerLoseTheEvent)
{
	sim::put_user_bytes(proc, PAGE, ids(1, 2, 3));
	const sim::SyscallArgs bad[] = {
		{0x900000, PAGE + 4, PAGE + 8}, /* unmapped first pointer */
		{PAGE, PAGE + 4, 0},		 /* NULL last pointer */
		{PAGE, PAGE + 4, PAGE + 4094},	 /* id cut by the end of the mapping */
	};
	for (const auto &a : bad) {
		const RingInfo before = info(c);
		sim::syscall(150, a, -14);
		EXPECT_TRUE(drain(c).empty());
		EXPECT_EQ(info(c).n_drops_page_fault, before.n_drops_page_fault + 1);
	}
}

TEST_F(SecIdentityFillersTest, Setpgid)
{
	Event e = call(154, {NEG | 0, 0xfffffffeull}, -1); /* setpgid(0, -2) */
	EXPECT_EQ(e.type, PPME_SETPGID_X);
	EXPECT_EQ(e.s(0), -1);
	EXPECT_EQ(e.s(1), 0);
	EXPECT_EQ(e.s(2), -2) << "pids are the low 32 bits, sign-extended";
}

TEST_F(SecIdentityFillersTest, CapsetRecordsTheSetsInEffectMaskedTo41Bits)
{
	auto cred = sim::install_cred(proc, {.cap_inheritable = 0x0123456789abcdefull,
					     .cap_permitted = ~0ull,
					     .cap_effective = 1ull << 40 | 1ull << 41 | 1});
	/* The header and data pointers the caller passed are not read. */
	Event e = call(91, {0x900000, 0x900100}, 0);
	EXPECT_EQ(e.type, PPME_CAPSET_X);
	EXPECT_EQ(e.s(0), 0);
	EXPECT_EQ(e.u(1), 0x0123456789abcdefull & 0x1ffffffffffull);
	EXPECT_EQ(e.u(2), 0x1ffffffffffull);
	EXPECT_EQ(e.u(3), 1ull << 40 | 1);
	EXPECT_EQ(cred->usage.load(), 1) << "the snapshot's reference is dropped";
	EXPECT_EQ(cred->put_to_zero.load(), 0u);

	e = call(91, {0, 0}, -1);
	EXPECT_EQ(e.s(0), -1);
	EXPECT_EQ(e.u(2), 0x1ffffffffffull) << "a failed call shows the sets still in effect";
}

} // namespace
