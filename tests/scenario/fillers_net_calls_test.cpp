// Exit events of the socket calls: the conversions of families, flags,
// option levels, names and values and shutdown modes; socketpair
// identities; the accept queue; and the message calls with their vectors,
// names, control data and per-message events.
#include "net_fixture.h"
#include "ppm_events/socket_identity.h"
#include "tables/event_types.h"
#include "tables/arm64_syscalls.h"

#include <cstdint>

namespace {

using namespace arm64;


struct NetCallsTest : NetTest {
	static constexpr u64 MSG_ADDR = 0x50000;   /* message headers */
	static constexpr u64 IOV_ADDR = 0x51000;   /* vector arrays, 0x100 per message */
	static constexpr u64 CTL_ADDR = 0x52000;   /* control data */

	/* A struct msghdr (or one struct mmsghdr element when msg_len is set)
	 * at `at`, with vectors at `iov` over the given buffers. */
	void put_msg(u64 at, u64 name, u32 namelen, u64 iov, const std::vector<std::string> &bufs, u64 control,
		     u64 controllen, long msg_len = -1)
	{
		std::string vec;
		for (size_t i = 0; i < bufs.size(); i++) {
			const u64 b = DATA_ADDR + 0x1000 * (iov - IOV_ADDR) / 0x100 + 0x100 * i;
			put(b, bufs[i]);
			const u64 v[2] = {b, bufs[i].size()};
			vec.append((const char *)v, 16);
		}
		if (!vec.empty())
			put(iov, vec);
		u8 h[64] = {};
		const u64 iovlen = bufs.size();
		std::memcpy(h, &name, 8);
		std::memcpy(h + 8, &namelen, 4);
		std::memcpy(h + 16, &iov, 8);
		std::memcpy(h + 24, &iovlen, 8);
		std::memcpy(h + 32, &control, 8);
		std::memcpy(h + 40, &controllen, 8);
		const u32 len = (u32)msg_len;
		std::memcpy(h + 56, &len, 4);
		put(at, std::string((const char *)h, msg_len < 0 ? 56 : 64));
	}

	static std::string str(const Event &e, u32 i) { return {e.params.at(i).begin(), e.params.at(i).end()}; }
};

TEST_F(NetCallsTest, SocketFamilyTypeAndFlags)
{
	struct Case {
		u64 domain, type;
		u32 wire_domain, wire_flags;
	} cases[] = {
		{10, 0x80001, 10, 0x1000},           /* AF_INET6, SOCK_STREAM | SOCK_CLOEXEC */
		{2, 0x802, 2, 0x40},                 /* SOCK_DGRAM | SOCK_NONBLOCK */
		{40, 1, 0, 0}, {27, 1, 0, 0}, {28, 1, 0, 0}, {39, 1, 39, 0},
		{0x101, 0x80802, 1, 0x1040},         /* only the low 8 family bits count */
	};
	for (const Case &k : cases) {
		Event e = call(NR_SOCKET, {k.domain, k.type, 6}, 5);
		ASSERT_EQ(e.type, PPME_SOCKET_X);
		EXPECT_EQ(e.s(0), 5);
		EXPECT_EQ(e.u(1), k.wire_domain) << k.domain;
		EXPECT_EQ(e.u(2), (u32)k.type) << "the type is written whole";
		EXPECT_EQ(e.u(3), 6u);
		EXPECT_EQ(e.u(4), k.wire_flags) << std::hex << k.type;
	}
}

TEST_F(NetCallsTest, SocketpairIdentities)
{
	auto a = sim::unix_socket(sim::SOCK_STREAM_TYPE), b = sim::unix_socket(sim::SOCK_STREAM_TYPE);
	sim::unix_connect(a, b);
	install(7, a);
	install(8, b);
	const s32 fds[2] = {7, 8};
	put(DATA_ADDR, std::string((const char *)fds, 8));
	Event e = call(NR_SOCKETPAIR, {1, 0x80001, 0, DATA_ADDR}, 0);
	ASSERT_EQ(e.type, PPME_SOCKETPAIR_X);
	EXPECT_EQ(e.s(0), 0);
	EXPECT_EQ(e.s(1), 7);
	EXPECT_EQ(e.s(2), 8);
	EXPECT_EQ(e.u(3), socket_identity(a->identity()));
	EXPECT_EQ(e.u(4), socket_identity(b->identity()));
	/* Keyed hashes, not the kernel addresses, and the same ones the
	 * tuples of the two ends give. */
	EXPECT_NE(e.u(3), a->identity());
	EXPECT_NE(e.u(4), b->identity());
	EXPECT_NE(e.u(3), 0u);
	Event t = call(NR_SENDTO, {7, DATA_ADDR, 1, 0, 0, 0}, 1);
	ASSERT_EQ(t.params[4].size(), 18u);
	EXPECT_EQ(get_le64(t.params[4].data() + 1), e.u(4)) << "outbound: the peer first";
	EXPECT_EQ(get_le64(t.params[4].data() + 9), e.u(3));
	EXPECT_EQ(e.u(5), 1u);
	EXPECT_EQ(e.u(6), 0x80001u) << "unconverted";

	e = call(NR_SOCKETPAIR, {1, 1, 0, DATA_ADDR}, -24);
	EXPECT_EQ(e.s(1), -1);
	EXPECT_EQ(e.s(2), -1);
	EXPECT_EQ(e.u(3), 0u);
	EXPECT_EQ(e.u(4), 0u);

	// The pair must be readable and fd1 a socket, or there is no event.
	EXPECT_EQ(record_exit_raw(PPME_SOCKETPAIR_X, {1, 1, 0, UNMAPPED_ADDR}, 0), 0);
	EXPECT_EQ(info(c).n_drops_page_fault, 1u);
	sim::close_fd(proc, 7);
	EXPECT_EQ(record_exit_raw(PPME_SOCKETPAIR_X, {1, 1, 0, DATA_ADDR}, 0), 0);
	EXPECT_EQ(info(c).n_drops_buffer, 1u);
}

// A refused connect keeps the address it was given but has no tuple; one
// in progress has both.
TEST_F(NetCallsTest, ConnectTupleOnlyWhenConnecting)
{
	install(3, sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 40000}));
	put(SOCKADDR_ADDR, sockaddr_in4("10.0.0.2", 80));
	for (long ret : {-111L, -115L, 0L}) {
		sim::syscall(NR_CONNECT, {3, SOCKADDR_ADDR, 16}, ret);
		auto ev = drain(c);
		ASSERT_EQ(ev.size(), 2u);
		EXPECT_EQ(ev[0].type, PPME_CONNECT_E);
		EXPECT_EQ(ev[0].params[1], hex("02 0a 00 00 02 50 00"));
		EXPECT_EQ(ev[1].s(0), ret);
		EXPECT_EQ(ev[1].params[1].empty(), ret == -111) << ret;
		EXPECT_EQ(ev[1].s(2), 3);
		EXPECT_EQ(ev[1].params[3], hex("02 0a 00 00 02 50 00"));
	}
}

TEST_F(NetCallsTest, ListenAndAcceptQueue)
{
	Event e = call(NR_LISTEN, {3, 0xffffffffu}, 0);
	EXPECT_EQ((s32)e.u(2), -1) << "backlog: signed 32 bits";

	auto listener = install(3, sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"0.0.0.0", 80}));
	sim::listen_with_queue(*listener, 10, 3);
	install(9, sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 80}, {"10.0.0.2", 5000}));
	e = call(NR_ACCEPT, {3, 0, 0}, 9);
	ASSERT_EQ(e.type, PPME_ACCEPT_3_X);
	EXPECT_EQ(e.s(0), 9);
	EXPECT_EQ(e.params[1].size(), 13u);
	EXPECT_EQ(e.u(2), 30u);
	EXPECT_EQ(e.u(3), 3u);
	EXPECT_EQ(e.u(4), 10u);

	e = call(NR_ACCEPT4, {3, 0, 0, 0x80800}, 9);
	ASSERT_EQ(e.type, PPME_ACCEPT4_X);
	EXPECT_EQ(e.u(2), 30u);
	EXPECT_EQ(e.u(5), 0x1040u);

	e = call(NR_ACCEPT4, {3, 0, 0, 0}, -11);
	EXPECT_EQ(e.s(0), -11);
	EXPECT_TRUE(e.params[1].empty());
	EXPECT_EQ(e.u(2) + e.u(3) + e.u(4), 0u);

	sim::listen_with_queue(*listener, 0, 0);
	e = call(NR_ACCEPT, {3, 0, 0}, 9);
	EXPECT_EQ(e.u(2), 0u) << "no division by a zero maximum";
	sim::install_non_socket(proc, 3);
	e = call(NR_ACCEPT, {3, 0, 0}, 9);
	EXPECT_EQ(e.params[1].size(), 13u) << "the new socket still has its tuple";
	EXPECT_EQ(e.u(2) + e.u(3) + e.u(4), 0u);
}

TEST_F(NetCallsTest, ShutdownHow)
{
	const std::pair<u64, u64> cases[] = {{0, 0}, {1, 1}, {2, 2}, {5, 0xff}, {0x101, 1}};
	for (auto [how, wire] : cases) {
		Event e = call(NR_SHUTDOWN, {4, how}, 0);
		ASSERT_EQ(e.type, PPME_SHUTDOWN_X);
		EXPECT_EQ(e.s(1), 4);
		EXPECT_EQ(e.u(2), wire) << how;
	}
}

// Level, name and the value's type, chosen by the kernel level and name.
TEST_F(NetCallsTest, SetsockoptValues)
{
	const s64 timeout[2] = {2, 500000};
	const u64 cookie = 0x1122334455667788ull;
	struct Case {
		const char *what;
		u64 level, name;
		std::string value;
		u8 wire_level, wire_name, selector;
		std::vector<u8> val;
	} cases[] = {
		{"SO_RCVTIMEO_NEW", 1, 66, std::string((const char *)timeout, 16), 1, 20, 4, le64_bytes(2500000000ull)},
		{"SO_SNDTIMEO_OLD", 1, 21, std::string((const char *)timeout, 16), 1, 21, 4, le64_bytes(2500000000ull)},
		{"SO_REUSEADDR", 1, 2, std::string("\x01\x00\x00\x00", 4), 1, 2, 2, hex("01 00 00 00")},
		{"SO_COOKIE", 1, 57, std::string((const char *)&cookie, 8), 1, 53, 3, le64_bytes(cookie)},
		{"SO_LINGER: raw", 1, 13, std::string("\x01\x00\x00\x00\x05\x00\x00\x00", 8), 1, 13, 0, hex("01 00 00 00 05 00 00 00")},
		{"SO_PEERGROUPS", 1, 59, "ab", 1, 51, 0, text_bytes("ab")},
		{"unknown name", 1, 60, "ab", 1, 0, 0, text_bytes("ab")},
		{"TCP_NODELAY", 6, 1, std::string("\x01\x00\x00\x00", 4), 2, 0, 0, hex("01 00 00 00")},
		{"other level", 41, 26, "xy", 0, 0, 0, text_bytes("xy")},
	};
	for (const Case &k : cases) {
		put(DATA_ADDR, k.value);
		Event e = call(NR_SETSOCKOPT, {3, k.level, k.name, DATA_ADDR, k.value.size()}, 0);
		ASSERT_EQ(e.type, PPME_SETSOCKOPT_X);
		EXPECT_EQ(e.s(1), 3);
		EXPECT_EQ(e.u(2), k.wire_level) << k.what;
		EXPECT_EQ(e.u(3), k.wire_name) << k.what;
		ASSERT_FALSE(e.params[4].empty()) << k.what;
		EXPECT_EQ(e.params[4][0], k.selector) << k.what;
		EXPECT_EQ(std::vector<u8>(e.params[4].begin() + 1, e.params[4].end()), k.val) << k.what;
		EXPECT_EQ(e.u(5), k.value.size());
	}

	Event e = call(NR_SETSOCKOPT, {3, 1, 66, UNMAPPED_ADDR, 16}, -14);
	EXPECT_EQ(e.params[4], cat(hex("04"), le64_bytes(0))) << "unreadable timeout";
}

// getsockopt reads the value and its length after the call.
TEST_F(NetCallsTest, GetsockoptReadsWhatTheKernelReturned)
{
	put(DATA_ADDR, std::string("\x6f\x00\x00\x00", 4)); /* a pending ECONNREFUSED */
	put_u32(LEN_ADDR, 4);
	Event e = call(NR_GETSOCKOPT, {3, 1, 4, DATA_ADDR, LEN_ADDR}, 0);
	ASSERT_EQ(e.type, PPME_GETSOCKOPT_X);
	EXPECT_EQ(e.params[4], cat(hex("01"), le64_bytes((u64)-111)));
	EXPECT_EQ(e.u(5), 4u);

	put_u32(LEN_ADDR, 3);
	e = call(NR_GETSOCKOPT, {3, 6, 11, DATA_ADDR, LEN_ADDR}, 0);
	EXPECT_EQ(e.params[4], hex("00 6f 00 00")) << "raw bytes up to the returned length";

	e = call(NR_GETSOCKOPT, {3, 6, 11, DATA_ADDR, UNMAPPED_ADDR}, 0);
	EXPECT_EQ(e.params[4], hex("00")) << "no length: no bytes";
	EXPECT_EQ(e.u(5), 0u);
}

TEST_F(NetCallsTest, SendmsgAndRecvmsg)
{
	install(3, sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.1", 5000}));
	put(SOCKADDR_ADDR, sockaddr_in4("10.0.0.9", 53));
	put(CTL_ADDR, "CTRLDATA");
	put_msg(MSG_ADDR, SOCKADDR_ADDR, 16, IOV_ADDR, {"one-", "two-", "three"}, CTL_ADDR, 8);

	Event e = call(NR_SENDMSG, {3, MSG_ADDR, 0}, 13);
	ASSERT_EQ(e.type, PPME_SENDMSG_X);
	EXPECT_EQ(e.s(0), 13);
	EXPECT_EQ(str(e, 1), "one-two-three");
	EXPECT_EQ(e.s(2), 3);
	EXPECT_EQ(e.u(3), 13u);
	EXPECT_EQ(e.params[4], hex("02 0a 00 00 01 88 13 0a 00 00 09 35 00"));

	e = call(NR_RECVMSG, {3, MSG_ADDR, 0}, 10);
	ASSERT_EQ(e.type, PPME_RECVMSG_X);
	EXPECT_EQ(e.u(1), 10u);
	EXPECT_EQ(str(e, 2), "one-two-th");
	EXPECT_EQ(e.params[3], hex("02 0a 00 00 09 35 00 0a 00 00 01 88 13"));
	EXPECT_EQ(str(e, 4), "CTRLDATA");
	EXPECT_EQ(e.s(5), 3);

	e = call(NR_RECVMSG, {3, MSG_ADDR, 0}, -11);
	EXPECT_EQ(e.u(1), 0u);
	EXPECT_TRUE(e.params[2].empty() && e.params[3].empty() && e.params[4].empty());
	EXPECT_EQ(e.s(5), 3);
}

// With MSG_TRUNC a datagram socket returns the datagram's full length, of
// which only the buffer was written, and a TCP socket writes nothing at all:
// the caller's stale bytes beyond that are never recorded as received. The
// size still reports what the call returned, as far as the vectors reach.
TEST_F(NetCallsTest, TruncatingReceiveRecordsOnlyWrittenBytes)
{
	constexpr u64 TRUNC = 0x20;
	const std::string stale = "writtenSTALE-BYTES-OF-THE-CALLER";
	struct Case {
		const char *what;
		std::shared_ptr<sim::Socket> sock;
		u32 nr;
		u64 flags;
		long ret;
		std::string data;
		u64 size; /* recvmsg/recvmmsg */
	} cases[] = {
		{"udp recvfrom", sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.1", 53}), NR_RECVFROM, TRUNC, 30, "written", 0},
		{"udp without MSG_TRUNC", sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.1", 53}), NR_RECVFROM, 0, 5, "writt", 0},
		{"tcp recvfrom", sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 80}, {"10.0.0.2", 4000}), NR_RECVFROM, TRUNC, 7, "", 0},
		{"tcp6 recvfrom", sim::inet6_socket(sim::SOCK_STREAM_TYPE, {"::1", 80}, {"::1", 4000}), NR_RECVFROM, TRUNC, 7, "", 0},
		{"local stream copies", sim::unix_socket(sim::SOCK_STREAM_TYPE), NR_RECVFROM, TRUNC, 5, "writt", 0},
		{"udp recvmsg", sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.1", 53}), NR_RECVMSG, TRUNC, 30, "written", 7},
		{"tcp recvmsg", sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 80}, {"10.0.0.2", 4000}), NR_RECVMSG, TRUNC, 7, "", 7},
		{"tcp recvmmsg", sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 80}, {"10.0.0.2", 4000}), NR_RECVMMSG, TRUNC, 1, "", 7},
	};
	for (const Case &k : cases) {
		install(3, k.sock);
		put(DATA_ADDR, stale);
		put_msg(MSG_ADDR, 0, 0, IOV_ADDR, {stale.substr(0, 7)}, 0, 0, k.nr == NR_RECVMMSG ? 7 : -1);
		if (k.nr == NR_RECVFROM) {
			Event e = call(NR_RECVFROM, {3, DATA_ADDR, 7, k.flags, 0, 0}, k.ret);
			EXPECT_EQ(e.s(0), k.ret) << k.what;
			EXPECT_EQ(str(e, 1), k.data) << k.what;
			continue;
		}
		const u64 flags_arg = k.nr == NR_RECVMSG ? 2 : 3;
		sim::SyscallArgs a = {3, MSG_ADDR, 1, 0};
		a[flags_arg] = k.flags;
		Event e = call(k.nr, a, k.ret);
		const u32 size_at = k.nr == NR_RECVMSG ? 1 : 2, data_at = k.nr == NR_RECVMSG ? 2 : 3;
		EXPECT_EQ(e.u(size_at), k.size) << k.what;
		EXPECT_EQ(str(e, data_at), k.data) << k.what;
	}
}

// An unreadable header: sendmsg still has its event, recvmsg loses it.
TEST_F(NetCallsTest, UnreadableMessageHeader)
{
	Event e = call(NR_SENDMSG, {3, UNMAPPED_ADDR, 0}, 5);
	EXPECT_EQ(e.s(0), 5);
	for (u32 i = 1; i < 5; i++)
		EXPECT_TRUE(e.params[i].empty()) << i;

	EXPECT_EQ(record_exit_raw(PPME_RECVMSG_X, {3, UNMAPPED_ADDR, 0}, 5), 0);
	EXPECT_EQ(info(c).n_drops_page_fault, 1u);
}

// One exit event per message transferred, each with its own byte count,
// vectors and name; a message without a name has no tuple.
TEST_F(NetCallsTest, MultiMessageCallsRecordEachMessage)
{
	install(3, sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.1", 5000}, {"10.0.0.8", 7}));
	put(SOCKADDR_ADDR, sockaddr_in4("10.0.0.9", 53));
	put_msg(MSG_ADDR, SOCKADDR_ADDR, 16, IOV_ADDR, {"aa", "b"}, 0, 0, 3);
	put_msg(MSG_ADDR + 64, 0, 0, IOV_ADDR + 0x100, {"cccc"}, 0, 0, 4);
	put_msg(MSG_ADDR + 128, SOCKADDR_ADDR, 16, IOV_ADDR + 0x200, {"d", "", "ee"}, CTL_ADDR, 8, 3);
	put(CTL_ADDR, "CTRLDATA");

	sim::syscall(NR_SENDMMSG, {3, MSG_ADDR, 3, 0}, 3);
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 3u);
	const char *data[] = {"aab", "cccc", "dee"};
	for (u32 i = 0; i < 3; i++) {
		EXPECT_EQ(ev[i].type, PPME_SENDMMSG_X);
		EXPECT_EQ(ev[i].s(0), (s64)std::strlen(data[i]));
		EXPECT_EQ(ev[i].s(1), 3);
		EXPECT_EQ(ev[i].u(2), std::strlen(data[i]));
		EXPECT_EQ(str(ev[i], 3), data[i]);
		EXPECT_EQ(ev[i].params[4].empty(), i == 1) << i;
	}
	EXPECT_EQ(ev[0].params[4], hex("02 0a 00 00 01 88 13 0a 00 00 09 35 00"));

	sim::syscall(NR_RECVMMSG, {3, MSG_ADDR, 3, 0, 0}, 3);
	ev = drain(c);
	ASSERT_EQ(ev.size(), 3u);
	EXPECT_EQ(ev[0].params[4], hex("02 0a 00 00 08 07 00 0a 00 00 01 88 13")) << "the connected peer";
	EXPECT_TRUE(ev[1].params[4].empty());
	EXPECT_EQ(str(ev[2], 5), "CTRLDATA");

	sim::syscall(NR_SENDMMSG, {3, MSG_ADDR, 3, 0}, -9);
	ev = drain(c);
	ASSERT_EQ(ev.size(), 1u) << "a failed call has one event";
	EXPECT_EQ(ev[0].s(0), -9);
	EXPECT_EQ(ev[0].u(2), 0u);
	EXPECT_TRUE(ev[0].params[3].empty() && ev[0].params[4].empty());
}

// A result of 0 means the kernel processed no message: the headers are the
// caller's own (msg_len, payload and name included) and none of them is
// recorded; the call has one event like a failed one. Of a partial result
// only the processed messages are recorded.
TEST_F(NetCallsTest, MultiMessageCallsTakeNothingFromUnprocessedMessages)
{
	install(3, sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.1", 5000}));
	put(SOCKADDR_ADDR, sockaddr_in4("10.9.9.9", 53));
	put_msg(MSG_ADDR, SOCKADDR_ADDR, 16, IOV_ADDR, {"forged"}, CTL_ADDR, 8, 6);
	put_msg(MSG_ADDR + 64, SOCKADDR_ADDR, 16, IOV_ADDR + 0x100, {"second"}, CTL_ADDR, 8, 6);
	put(CTL_ADDR, "CTRLDATA");
	struct Case {
		u32 nr;
		long ret;
		size_t events, nparams;
	} cases[] = {
		{NR_SENDMMSG, 0, 1, 5}, {NR_RECVMMSG, 0, 1, 6}, {NR_SENDMMSG, 1, 1, 5}, {NR_RECVMMSG, 1, 1, 6},
	};
	for (const Case &k : cases) {
		sim::syscall(k.nr, {3, MSG_ADDR, 2, 0, 0}, k.ret);
		auto ev = drain(c);
		ASSERT_EQ(ev.size(), k.events) << k.nr << " " << k.ret;
		const Event &e = ev[0];
		ASSERT_EQ(e.params.size(), k.nparams);
		EXPECT_EQ(e.s(0), k.ret ? 6 : 0) << k.nr;
		EXPECT_EQ(e.s(1), 3);
		EXPECT_EQ(e.u(2), k.ret ? 6u : 0u) << k.nr;
		EXPECT_EQ(str(e, 3), k.ret ? "forged" : "") << k.nr;
		EXPECT_EQ(e.params[4].empty(), k.ret == 0) << k.nr;
		if (k.nparams == 6) {
			EXPECT_EQ(str(e, 5), k.ret ? "CTRLDATA" : "") << k.nr;
		}
	}
}

} // namespace
