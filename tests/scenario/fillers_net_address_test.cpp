// Socket addresses and tuples as the network events carry them: every
// family, the limits of the address copy, and the direction rules that
// order the two endpoints of a tuple.
#include "net_fixture.h"
#include "ppm_events/socket_identity.h"
#include "tables/event_types.h"
#include "tables/arm64_syscalls.h"

namespace {

using namespace arm64;


struct NetAddressTest : NetTest {
	/* The "addr" parameter bind records for `bytes` passed with `len`. */
	std::vector<u8> bind_addr(const std::string &bytes, u32 len)
	{
		if (!bytes.empty())
			put(SOCKADDR_ADDR, bytes);
		Event e = call(NR_BIND, {3, bytes.empty() ? UNMAPPED_ADDR : SOCKADDR_ADDR, len}, 0);
		EXPECT_EQ(e.type, PPME_BIND_X);
		EXPECT_EQ(e.s(2), 3);
		return e.params.at(1);
	}
};

TEST_F(NetAddressTest, SocketAddressOfEachFamily)
{
	const std::string long_path(108, 'p');
	const std::string max_path = sockaddr_un_(std::string(126, 'q'));
	struct Case {
		const char *what;
		std::string bytes;
		u32 len;
		std::vector<u8> wire;
	} cases[] = {
		{"IPv4", sockaddr_in4("127.0.0.1", 80), 16, hex("02 7f 00 00 01 50 00")},
		{"IPv6 without flow or scope", sockaddr_in6_("::1", 8080), 28,
		 cat(hex("0a 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01"), hex("90 1f"))},
		{"local path", sockaddr_un_(std::string("/tmp/s\0", 7)), 9, cat(hex("01"), text_bytes(std::string("/tmp/s\0", 7)))},
		{"path of 108 bytes", sockaddr_un_(long_path), 110, cat(hex("01"), text_bytes(long_path.substr(0, 107) + '\0'))},
		{"path cut by its length", sockaddr_un_("/tmp/sockname"), 7, cat(hex("01"), text_bytes(std::string("/tmp/\0", 6)))},
		{"storage-long path ends at 127", max_path, 128,
		 cat(hex("01"), text_bytes(std::string(107, 'q') + '\0'))},
		{"abstract", sockaddr_un_(std::string("\0abc", 4)), 6, hex("01 61 62 63 00")},
		{"unnamed", sockaddr_un_(""), 2, hex("01 00")},
		{"other family", std::string("\x10\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 12), 12, {}},
		{"length 0", sockaddr_in4("127.0.0.1", 80), 0, {}},
		{"length beyond the storage", sockaddr_in4("127.0.0.1", 80), 129, {}},
		{"negative length", sockaddr_in4("127.0.0.1", 80), 0xffffffffu, {}},
		{"unreadable", "", 16, {}},
	};
	for (const Case &k : cases)
		EXPECT_EQ(bind_addr(k.bytes, k.len), k.wire) << k.what;
}

// An address is read once: the IPv4 port and address come from the copy
// even when the bytes after the length are garbage.
TEST_F(NetAddressTest, OnlyTheSuppliedLengthIsRead)
{
	std::string sa = sockaddr_in4("10.1.2.3", 443);
	sa.replace(8, 8, 8, '\xff');
	EXPECT_EQ(bind_addr(sa, 8), hex("02 0a 01 02 03 bb 01"));
}

struct TupleCase {
	const char *what;
	std::shared_ptr<sim::Socket> sock;
	long nr;          /* sendto or recvfrom */
	std::string addr; /* the address argument; empty: none */
	std::vector<u8> tuple;
};

/* An IP tuple: family, source, its port, destination, its port. */
std::vector<u8> ip_tuple(int family, const char *src, u16 sport, const char *dst, u16 dport)
{
	const size_t alen = family == AF_INET ? 4 : 16;
	std::vector<u8> out = {(u8)family};
	for (auto [addr, port] : {std::pair{src, sport}, std::pair{dst, dport}}) {
		u8 a[16];
		inet_pton(family, addr, a);
		out.insert(out.end(), a, a + alen);
		out.push_back((u8)port);
		out.push_back((u8)(port >> 8));
	}
	return out;
}

std::vector<u8> v4_tuple(const char *src, u16 sport, const char *dst, u16 dport)
{
	return ip_tuple(AF_INET, src, sport, dst, dport);
}

// Who is source and who destination: a send goes from the local end to the
// address it names (or the peer); a receive comes from the peer of a
// connected socket whatever the call says, else from the address returned.
TEST_F(NetAddressTest, IpTupleDirection)
{
	using sim::Endpoint;
	auto udp_any = sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"0.0.0.0", 40000});
	auto udp_connected = sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"192.168.0.2", 40001}, {"192.168.0.9", 53});
	auto any_bound = sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"0.0.0.0", 80}, {"10.0.0.7", 5555});
	any_bound->saddr = {10, 0, 0, 1};
	auto v6_mapped = sim::inet6_socket(sim::SOCK_STREAM_TYPE, {"::ffff:10.0.0.1", 4000}, {"::ffff:10.0.0.2", 80});
	auto tcp_connected = sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 4000}, {"10.0.0.2", 80});
	auto udp6_any = sim::inet6_socket(sim::SOCK_DGRAM_TYPE, {"::", 40000});
	auto udp6_to_v4 = sim::inet6_socket(sim::SOCK_DGRAM_TYPE, {"::ffff:10.0.0.2", 40002}, {"::ffff:10.0.0.9", 53});
	auto udp6_connected = sim::inet6_socket(sim::SOCK_DGRAM_TYPE, {"::1", 40004}, {"::1", 53});
	auto udp4_connected = sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.2", 40003}, {"10.0.0.9", 53});
	constexpr u16 SOCK_RAW_TYPE = 3;
	auto raw6 = sim::inet6_socket(SOCK_RAW_TYPE, {"::1", 0}, {"::1", 0});
	/* A name of family AF_UNSPEC (0) with port 99 that reads as 10.9.9.9 at
	 * IPv4 offsets and as ::ffff:10.9.9.9 at IPv6 ones. */
	std::string unspec(28, '\0');
	unspec[3] = 99;
	unspec.replace(4, 4, "\x0a\x09\x09\x09");
	unspec.replace(18, 6, "\xff\xff\x0a\x09\x09\x09");

	const TupleCase cases[] = {
		{"sendto unconnected", udp_any, NR_SENDTO, sockaddr_in4("10.0.0.1", 53), v4_tuple("0.0.0.0", 40000, "10.0.0.1", 53)},
		{"sendto without address", udp_connected, NR_SENDTO, "", v4_tuple("192.168.0.2", 40001, "192.168.0.9", 53)},
		{"sendto names another end", udp_connected, NR_SENDTO, sockaddr_in4("10.0.0.1", 99), v4_tuple("192.168.0.2", 40001, "10.0.0.1", 99)},
		{"recvfrom unconnected", udp_any, NR_RECVFROM, sockaddr_in4("10.0.0.5", 1234), v4_tuple("10.0.0.5", 1234, "0.0.0.0", 40000)},
		{"recvfrom connected", udp_connected, NR_RECVFROM, sockaddr_in4("10.0.0.5", 1234), v4_tuple("192.168.0.9", 53, "192.168.0.2", 40001)},
		{"recvfrom without address", udp_any, NR_RECVFROM, "", v4_tuple("0.0.0.0", 0, "0.0.0.0", 40000)},
		{"bound to any: the source address", any_bound, NR_SENDTO, "", v4_tuple("10.0.0.1", 80, "10.0.0.7", 5555)},
		{"IPv4-mapped stays IPv6", v6_mapped, NR_RECVFROM, "", ip_tuple(AF_INET6, "::ffff:10.0.0.2", 80, "::ffff:10.0.0.1", 4000)},
		/* A connected stream socket sends to its peer whatever address the
		 * call names: the kernel ignores it. */
		{"connected TCP: the peer", tcp_connected, NR_SENDTO, sockaddr_in4("10.9.9.9", 53), v4_tuple("10.0.0.1", 4000, "10.0.0.2", 80)},
		{"connected TCP over IPv6: the peer", v6_mapped, NR_SENDTO, sockaddr_in4("10.9.9.9", 53), ip_tuple(AF_INET6, "::ffff:10.0.0.1", 4000, "::ffff:10.0.0.2", 80)},
		/* An IPv4 address on a dual-stack socket is read as IPv4 and shown
		 * IPv4-mapped. */
		{"IPv4 address on an IPv6 socket", udp6_any, NR_SENDTO, sockaddr_in4("10.0.0.1", 53), ip_tuple(AF_INET6, "::", 40000, "::ffff:10.0.0.1", 53)},
		{"IPv4 address on an IPv6 socket connected to IPv4", udp6_to_v4, NR_SENDTO, sockaddr_in4("10.0.0.1", 54), ip_tuple(AF_INET6, "::ffff:10.0.0.2", 40002, "::ffff:10.0.0.1", 54)},
		{"mapped address on an IPv6 socket connected to IPv4", udp6_to_v4, NR_SENDTO, sockaddr_in6_("::ffff:10.0.0.1", 54), ip_tuple(AF_INET6, "::ffff:10.0.0.2", 40002, "::ffff:10.0.0.1", 54)},
		/* IPv6 UDP takes an AF_UNSPEC name as none and sends to the
		 * peer; IPv4 UDP and IPv6 raw sockets use it as an address. */
		{"AF_UNSPEC name on a connected IPv6 datagram socket: the peer", udp6_connected, NR_SENDTO, unspec, ip_tuple(AF_INET6, "::1", 40004, "::1", 53)},
		{"AF_UNSPEC name on an IPv4 datagram socket: the address", udp4_connected, NR_SENDTO, unspec.substr(0, 16), v4_tuple("10.0.0.2", 40003, "10.9.9.9", 99)},
		{"AF_UNSPEC name on an IPv6 raw socket: the address", raw6, NR_SENDTO, unspec, ip_tuple(AF_INET6, "::1", 0, "::ffff:10.9.9.9", 99)},
	};
	for (const TupleCase &k : cases) {
		install(3, k.sock);
		put(DATA_ADDR, "payload");
		const u64 addr = k.addr.empty() ? 0 : put(SOCKADDR_ADDR, k.addr);
		put_u32(LEN_ADDR, (u32)k.addr.size());
		const u64 len_arg = k.nr == NR_SENDTO ? k.addr.size() : (k.addr.empty() ? 0 : LEN_ADDR);
		Event e = call(k.nr, {3, DATA_ADDR, 7, 0, addr, len_arg}, 7);
		EXPECT_EQ(e.params.at(k.nr == NR_SENDTO ? 4 : 2), k.tuple) << k.what;
	}
}

// The two ends of one local connection report the same identities in the
// same order, and the server's bound path.
TEST_F(NetAddressTest, LocalTupleIdentities)
{
	auto listener = install(3, sim::unix_socket(sim::SOCK_STREAM_TYPE, "/run/srv"));
	auto server_end = sim::unix_socket(sim::SOCK_STREAM_TYPE, "/run/srv");
	auto client = install(4, sim::unix_socket(sim::SOCK_STREAM_TYPE));
	sim::unix_connect(server_end, client);
	install(5, server_end);
	sim::listen_with_queue(*listener, 8, 0);

	const std::vector<u8> expected =
		cat(cat(cat(hex("01"), le64_bytes(socket_identity(server_end->identity()))), le64_bytes(socket_identity(client->identity()))),
		    text_bytes(std::string("/run/srv\0", 9)));

	Event accepted = call(NR_ACCEPT, {3, 0, 0}, 5);
	ASSERT_EQ(accepted.type, PPME_ACCEPT_3_X);
	EXPECT_EQ(accepted.params[1], expected) << "inbound: this socket, then its peer";

	put(SOCKADDR_ADDR, sockaddr_un_(std::string("/run/srv\0", 9)));
	sim::syscall(NR_CONNECT, {4, SOCKADDR_ADDR, 11}, 0);
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 2u);
	EXPECT_EQ(ev[1].type, PPME_CONNECT_X);
	EXPECT_EQ(ev[1].params[1], expected) << "outbound: the peer, then this socket";
	EXPECT_EQ(ev[1].params[3], cat(hex("01"), text_bytes(std::string("/run/srv\0", 9))));

	// With the client's state lock busy the peer's name is not read: the
	// identities stay, the path falls back to the address connect named.
	client->state_lock_busy = true;
	put(SOCKADDR_ADDR, sockaddr_un_(std::string("/run/other\0", 11)));
	sim::syscall(NR_CONNECT, {4, SOCKADDR_ADDR, 13}, 0);
	ev = drain(c);
	ASSERT_EQ(ev.size(), 2u);
	EXPECT_EQ(ev[1].params[1], cat(cat(cat(hex("01"), le64_bytes(socket_identity(server_end->identity()))), le64_bytes(socket_identity(client->identity()))),
				       text_bytes(std::string("/run/other\0", 11))));
}

// A local socket without a name takes the path of an outbound tuple from
// the address the call names; an inbound tuple never does.
TEST_F(NetAddressTest, UnnamedLocalSockets)
{
	auto s = install(3, sim::unix_socket(sim::SOCK_DGRAM_TYPE));
	put(DATA_ADDR, "x");
	put(SOCKADDR_ADDR, sockaddr_un_(std::string("\0dgram", 6)));
	Event e = call(NR_SENDTO, {3, DATA_ADDR, 1, 0, SOCKADDR_ADDR, 8}, 1);
	EXPECT_EQ(e.params[4], cat(cat(cat(hex("01"), le64_bytes(0)), le64_bytes(socket_identity(s->identity()))), text_bytes(std::string("dgram\0", 6))));

	put_u32(LEN_ADDR, 8);
	e = call(NR_RECVFROM, {3, DATA_ADDR, 1, 0, SOCKADDR_ADDR, LEN_ADDR}, 1);
	EXPECT_EQ(e.params[2], cat(cat(cat(hex("01"), le64_bytes(socket_identity(s->identity()))), le64_bytes(0)), hex("00")));
}

// No tuple for what is not an encodable socket.
TEST_F(NetAddressTest, NoTupleWithoutASocket)
{
	auto no_sk = sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 1}, {"10.0.0.2", 2});
	no_sk->has_sk = false;
	auto netlink = sim::unix_socket(sim::SOCK_DGRAM_TYPE);
	netlink->family = 16;
	sim::install_non_socket(proc, 3); /* a pipe */
	install(4, no_sk);
	install(5, netlink);
	put(DATA_ADDR, "x");
	for (s32 fd : {3, 4, 5, 6 /* closed */}) {
		Event e = call(NR_SENDTO, {(u64)fd, DATA_ADDR, 1, 0, 0, 0}, 1);
		EXPECT_TRUE(e.params[4].empty()) << fd;
	}

	install(7, sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", 1}, {"10.0.0.2", 2}));
	proc->files.reset(); /* past exit_files: no table to look in */
	Event e = call(NR_SENDTO, {7, DATA_ADDR, 1, 0, 0, 0}, 1);
	EXPECT_TRUE(e.params[4].empty());
}

} // namespace
