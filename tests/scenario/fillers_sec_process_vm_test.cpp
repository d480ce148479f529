// process_vm_readv and process_vm_writev exits: the payload gathered from
// the caller's local vectors, bounded by the bytes transferred and by the
// consumer's snaplen with no socket behind it (the first argument is a pid,
// never a descriptor), and what an unreadable local vector costs.
#include "net_fixture.h"
#include "tables/event_types.h"
#include "tables/arm64_syscalls.h"

namespace {

using namespace arm64;

constexpr u64 IOV_ARRAY = 0x10000;
constexpr u64 BUFS = 0x20000;

struct ProcessVmTest : NetTest {
	void put_iovs(const std::vector<std::pair<u64, u64>> &iovs)
	{
		std::string bytes;
		for (auto [base, len] : iovs) {
			const u64 v[2] = {base, len};
			bytes.append((const char *)v, 16);
		}
		sim::put_user_bytes(proc, IOV_ARRAY, bytes);
	}
	u64 buf(u32 i, u64 len)
	{
		const u64 at = BUFS + i * 0x1000ull;
		sim::put_user_bytes(proc, at, std::string(len, (char)('a' + i)));
		return at;
	}
	static std::string data(const Event &e) { return {e.params[2].begin(), e.params[2].end()}; }
};

TEST_F(ProcessVmTest, PayloadIsWhatWasTransferredCutBySnaplen)
{
	/* A socket at the descriptor number that equals the pid argument, on a
	 * port of the full-capture range: it must not lift the snaplen. */
	install(5, sim::inet4_socket(1, {"10.0.0.1", 3306}, {"10.0.0.2", 40000}));
	c->settings.dynamic_snaplen = true;
	c->settings.fullcapture_port_range_start = 1;
	c->settings.fullcapture_port_range_end = 65535;

	put_iovs({{buf(0, 60), 60}, {buf(1, 60), 60}});
	for (long nr : {NR_PROCESS_VM_READV, NR_PROCESS_VM_WRITEV}) {
		Event e = call(nr, {5, IOV_ARRAY, 2, 0x900000, 1, 0}, 100);
		EXPECT_EQ(e.type, nr == NR_PROCESS_VM_READV ? PPME_PROCESS_VM_READV_X : PPME_PROCESS_VM_WRITEV_X);
		EXPECT_EQ(e.s(0), 100);
		EXPECT_EQ(e.s(1), 5);
		EXPECT_EQ(data(e), std::string(60, 'a') + std::string(20, 'b')) << "the default snaplen of 80";
	}

	c->settings.snaplen = 1000;
	Event e = call(NR_PROCESS_VM_READV, {5, IOV_ARRAY, 2}, 100);
	EXPECT_EQ(data(e), std::string(60, 'a') + std::string(40, 'b')) << "at most the bytes transferred";
}

TEST_F(ProcessVmTest, NothingTransferredAndFaults)
{
	for (long ret : {0L, -3L}) {
		/* Nothing is read: the array address is not even mapped. */
		Event e = call(NR_PROCESS_VM_WRITEV, {0xfffffffe, 0x900000, 2}, ret);
		EXPECT_EQ(e.s(0), ret);
		EXPECT_EQ(e.s(1), -2) << "the pid is the low 32 bits, sign-extended";
		EXPECT_TRUE(e.params[2].empty());
	}

	/* A local vector that cannot be read after earlier ones were, or an
	 * unreadable array: the event stays, with no payload (as for every
	 * vectored call). */
	put_iovs({{buf(0, 10), 10}, {0x900000, 10}});
	for (u64 array : {IOV_ARRAY, u64{0x900000}}) {
		Event e = call(NR_PROCESS_VM_READV, {5, array, 2}, 20);
		EXPECT_EQ(e.s(0), 20);
		EXPECT_TRUE(e.params[2].empty());
	}
}

} // namespace
