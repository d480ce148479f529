/*
 * Network and vectored I/O events from real sockets and files in the real
 * kernel: TCP over IPv4 and IPv6, UDP, local stream and datagram sockets,
 * socketpair, options, message calls with vectors and descriptors passed,
 * the multi-message calls, the vectored read and write calls, and the
 * dynamic snaplen rules.
 */
#include <netinet/tcp.h>
#include <sys/uio.h>

#include <poll.h>

#include "tables/event_types.h"
#include "vmnet.h"

namespace {

using vmt::Event;
using vmt::Events;

using namespace arm64;

const uint32_t socket_calls[] = {NR_SOCKET, NR_SOCKETPAIR, NR_BIND, NR_LISTEN, NR_ACCEPT, NR_CONNECT,
				 NR_SENDTO, NR_RECVFROM, NR_SETSOCKOPT, NR_GETSOCKOPT, NR_SHUTDOWN,
				 NR_SENDMSG, NR_RECVMSG, NR_ACCEPT4, NR_RECVMMSG, NR_SENDMMSG};

/* Every socket call of this thread, with loopback up. */
struct SocketCapture : vmt::NetCapture {
	// The base gets an empty call list and the socket calls are enabled only after loopback is up,
	// so a socket call made while raising the interface comes before they are captured.
	SocketCapture() : vmt::NetCapture({})
	{
		vmt::loopback_up();
		for (uint32_t nr : socket_calls)
			CHECK_EQ(c.set().enable_syscall(nr), 0);
	}
};

/* A UDP server bound on loopback and an unbound client. */
} // namespace

VM_TEST(tcp_ipv4_and_ipv6)
{
	SocketCapture cap;
	for (int fam : {AF_INET, AF_INET6}) {
		const int srv = socket(fam, SOCK_STREAM | SOCK_CLOEXEC, 0);
		CHECK(srv >= 0);
		// Port 0 lets the kernel choose a free port. The bind event therefore still shows port 0,
		// while the connect and accept events must show the chosen port that local_port reads
		// back.
		sockaddr_storage any = vmt::loopback(fam, 0);
		CHECK(bind(srv, (sockaddr *)&any, vmt::addr_len(fam)) == 0);
		CHECK(listen(srv, 10) == 0);
		const uint16_t sport = vmt::local_port(srv);
		sockaddr_storage to = vmt::loopback(fam, sport);
		const int c1 = socket(fam, SOCK_STREAM, 0), c2 = socket(fam, SOCK_STREAM, 0);
		// Both clients connect before either is accepted, so the accept queue holds exactly two
		// connections and the queue lengths checked below are predictable.
		CHECK(connect(c1, (sockaddr *)&to, vmt::addr_len(fam)) == 0);
		CHECK(connect(c2, (sockaddr *)&to, vmt::addr_len(fam)) == 0);
		const int a1 = accept(srv, nullptr, nullptr);
		const int a2 = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		CHECK(a1 >= 0 && a2 >= 0);
		const uint16_t p1 = vmt::local_port(c1), p2 = vmt::local_port(c2);
		const Events ev = cap.mine();

		const std::string s_end = vmt::endpoint(fam, sport);
		const Event sock = vmt::one(ev, PPME_SOCKET_X, srv);
		CHECK_EQ(sock.u("domain"), (uint64_t)fam);
		CHECK_EQ(sock.u("type"), (uint64_t)(SOCK_STREAM | SOCK_CLOEXEC));
		// The type parameter keeps the caller's raw bits, close-on-exec included, while the
		// event's own flags parameter gives that bit in a separate encoding as 0x1000.
		CHECK_EQ(sock.u("flags"), 0x1000u);
		CHECK_EQ(vmt::text_of(vmt::one(ev, PPME_BIND_X, srv), "addr"), vmt::endpoint(fam, 0));
		CHECK_EQ(vmt::one(ev, PPME_LISTEN_X, srv).i("backlog"), 10);

		CHECK_EQ(vmt::text_of(vmt::one(ev, PPME_CONNECT_E, c1), "addr"), s_end);
		const Event conn = vmt::one(ev, PPME_CONNECT_X, c1);
		CHECK_EQ(conn.i("res"), 0);
		CHECK_EQ(vmt::text_of(conn, "tuple"), vmt::endpoint(fam, p1) + "->" + s_end);
		CHECK_EQ(vmt::text_of(conn, "addr"), s_end);

		/* Inbound: from the client to the server; c2 still waits. */
		const Event acc = vmt::one(ev, PPME_ACCEPT_3_X, a1);
		CHECK_EQ(vmt::text_of(acc, "tuple"), vmt::endpoint(fam, p1) + "->" + s_end);
		// Of the two waiting connections one has been taken, so 1 of a backlog of 10 is left,
		// which is 10 percent. After the second accept the length is 0.
		CHECK_EQ(acc.u("queuelen"), 1u);
		CHECK_EQ(acc.u("queuemax"), 10u);
		CHECK_EQ(acc.u("queuepct"), 10u);
		const Event acc4 = vmt::one(ev, PPME_ACCEPT4_X, a2);
		CHECK_EQ(vmt::text_of(acc4, "tuple"), vmt::endpoint(fam, p2) + "->" + s_end);
		CHECK_EQ(acc4.u("queuelen"), 0u);
		// This is the 0x1000 that the socket event gave for SOCK_CLOEXEC plus 0x40, which stands
		// for SOCK_NONBLOCK.
		CHECK_EQ(acc4.u("flags"), 0x1040u);
		for (int fd : {srv, c1, c2, a1, a2})
			close(fd);
	}

	/* An IPv6 socket talking to an IPv4 peer keeps the IPv6 form. */
	const int srv = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_storage any = vmt::loopback(AF_INET, 0);
	CHECK(bind(srv, (sockaddr *)&any, sizeof(sockaddr_in)) == 0);
	CHECK(listen(srv, 1) == 0);
	const uint16_t sport = vmt::local_port(srv);
	sockaddr_in6 mapped = {};
	mapped.sin6_family = AF_INET6;
	mapped.sin6_port = htons(sport);
	CHECK(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr) == 1);
	const int c6 = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
	CHECK(connect(c6, (sockaddr *)&mapped, sizeof(mapped)) == 0);
	const uint16_t cport = vmt::local_port(c6);
	const Event conn = vmt::one(cap.mine(), PPME_CONNECT_X, c6);
	// Two 16-byte addresses and two 2-byte ports take 36 of the 37 bytes, so the size alone shows
	// that the IPv4 peer was not shortened to 4-byte addresses.
	CHECK_EQ(conn.raw("tuple").size(), 37u);
	CHECK_EQ(vmt::text_of(conn, "tuple"), "[::ffff:127.0.0.1]:" + std::to_string(cport) + "->[::ffff:127.0.0.1]:" +
						      std::to_string(sport));
	close(c6);
	close(srv);
}

VM_TEST(udp_sendto_and_recvfrom)
{
	SocketCapture cap;
	vmt::UdpPair u = vmt::udp_pair();
	const int srv = u.srv, cli = u.cli;
	const uint16_t sport = u.sport;
	sockaddr_storage &to = u.to;
	CHECK_EQ(sendto(cli, "hello udp", 9, 0, (sockaddr *)&to, sizeof(sockaddr_in)), 9);
	char buf[64];
	sockaddr_storage from = {};
	socklen_t flen = sizeof(from);
	CHECK_EQ(recvfrom(srv, buf, sizeof(buf), 0, (sockaddr *)&from, &flen), 9);
	// The only datagram is already taken, so this non-blocking call fails with EAGAIN. Its event
	// has no sender to report and must carry an empty tuple.
	CHECK_EQ(recvfrom(srv, buf, sizeof(buf), MSG_DONTWAIT, nullptr, nullptr), -1);
	// The client was never bound, so it has a port only once the sendto has made the kernel assign
	// one; reading it earlier would give 0.
	const uint16_t cport = vmt::local_port(cli);
	const Events ev = cap.mine();

	const Event snd = vmt::one(ev, PPME_SENDTO_X, cli);
	CHECK_EQ(snd.i("res"), 9);
	CHECK_EQ(snd.raw("data"), "hello udp");
	CHECK_EQ(snd.u("size"), 9u);
	CHECK_EQ(vmt::text_of(snd, "tuple"), "0.0.0.0:" + std::to_string(cport) + "->" + vmt::endpoint(AF_INET, sport));

	const Events rcv = vmt::of_type(ev, PPME_RECVFROM_X);
	CHECK_EQ(rcv.size(), 2u);
	CHECK_EQ(rcv[0].raw("data"), "hello udp");
	CHECK_EQ(vmt::text_of(rcv[0], "tuple"), vmt::endpoint(AF_INET, cport) + "->" + vmt::endpoint(AF_INET, sport));
	CHECK_EQ(rcv[1].i("res"), -EAGAIN);
	CHECK(rcv[1].param("tuple").kind == morvo::ValueKind::empty);
	close(srv);
	close(cli);
}

// Both ends of one local connection name the same identities in the same
// order, with the server's name, for a path and an abstract name.
VM_TEST(local_stream_and_datagram_sockets)
{
	SocketCapture cap;
	// The abstract name starts with a NUL and needs its length spelled out: 1 + 14 characters make
	// 15. Without it the string would be empty.
	for (const std::string &name : {std::string("/tmp/morvo-net.sock"), std::string("\0morvo-abstract", 15)}) {
		// A socket file left at this path would make the bind fail with EADDRINUSE, as closing a
		// socket does not remove its file.
		unlink("/tmp/morvo-net.sock");
		auto [sa, len] = vmt::unix_addr(name);
		const int srv = socket(AF_UNIX, SOCK_STREAM, 0), cli = socket(AF_UNIX, SOCK_STREAM, 0);
		CHECK(bind(srv, (sockaddr *)&sa, len) == 0);
		CHECK(listen(srv, 4) == 0);
		CHECK(connect(cli, (sockaddr *)&sa, len) == 0);
		const int a = accept(srv, nullptr, nullptr);
		CHECK(a >= 0);
		const Events ev = cap.mine();

		// An abstract name is expected in the events without its leading NUL; a path is expected
		// unchanged.
		const std::string shown = name[0] ? name : name.substr(1);
		CHECK_EQ(vmt::text_of(vmt::one(ev, PPME_BIND_X, srv), "addr"), "unix:" + shown);
		/* The events stay in scope: a decoded value points into its record. */
		const Event acc_ev = vmt::one(ev, PPME_ACCEPT_3_X, a), conn_ev = vmt::one(ev, PPME_CONNECT_X, cli);
		const morvo::Value accv = acc_ev.param("tuple"), connv = conn_ev.param("tuple");
		CHECK(accv.kind == morvo::ValueKind::socktuple && connv.kind == morvo::ValueKind::socktuple);
		const morvo::SockTuple acc = accv.tuple(), conn = connv.tuple();
		// The identities are checked to be nonzero first, because two missing ones would also
		// compare equal below.
		CHECK(acc.src_id != 0 && acc.dst_id != 0);
		CHECK_EQ(acc.src_id, conn.src_id);
		CHECK_EQ(acc.dst_id, conn.dst_id);
		CHECK_EQ(std::string(acc.path), shown);
		CHECK_EQ(std::string(conn.path), shown);
		for (int fd : {srv, cli, a})
			close(fd);
	}

	/* Datagrams to a named socket from an unnamed, unconnected one. */
	unlink("/tmp/morvo-dgram.sock");
	auto [sa, len] = vmt::unix_addr("/tmp/morvo-dgram.sock");
	const int srv = socket(AF_UNIX, SOCK_DGRAM, 0), cli = socket(AF_UNIX, SOCK_DGRAM, 0);
	CHECK(bind(srv, (sockaddr *)&sa, len) == 0);
	CHECK_EQ(sendto(cli, "dgram", 5, 0, (sockaddr *)&sa, len), 5);
	char buf[16];
	CHECK_EQ(recvfrom(srv, buf, sizeof(buf), 0, nullptr, nullptr), 5);
	const Events ev = cap.mine();
	const Event snd_ev = vmt::one(ev, PPME_SENDTO_X, cli), rcv_ev = vmt::one(ev, PPME_RECVFROM_X, srv);
	const morvo::SockTuple snd = snd_ev.param("tuple").tuple();
	CHECK_EQ(std::string(snd.path), "/tmp/morvo-dgram.sock");
	// For an outbound call the source identity is that of the sender's peer, as the socketpair
	// case shows. This sender is unconnected and has no peer, so it is 0, and the path comes from
	// the address given to sendto.
	CHECK_EQ(snd.src_id, 0u);
	const morvo::SockTuple rcv = rcv_ev.param("tuple").tuple();
	CHECK_EQ(std::string(rcv.path), "/tmp/morvo-dgram.sock");
	CHECK(rcv.src_id != 0);
	CHECK_EQ(vmt::one(ev, PPME_RECVFROM_X, srv).raw("data"), "dgram");
	close(srv);
	close(cli);
}

VM_TEST(socketpair_and_shutdown)
{
	SocketCapture cap;
	int sv[2];
	CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0);
	CHECK_EQ(send(sv[0], "x", 1, 0), 1);
	CHECK(shutdown(sv[0], SHUT_WR) == 0);
	// The valid values run from SHUT_RD (0) to SHUT_RDWR (2), so the kernel refuses 5 with EINVAL.
	// The event must then report 0xff as the direction, not the raw 5.
	CHECK(syscall(SYS_shutdown, sv[1], 5) == -1);
	const Events ev = cap.mine();

	const Event sp = vmt::one(ev, PPME_SOCKETPAIR_X);
	CHECK_EQ(sp.i("res"), 0);
	CHECK_EQ(sp.i("fd1"), sv[0]);
	CHECK_EQ(sp.i("fd2"), sv[1]);
	CHECK_EQ(sp.u("domain"), 1u);
	CHECK_EQ(sp.u("type"), 1u);
	CHECK(sp.u("source") != 0 && sp.u("peer") != 0 && sp.u("source") != sp.u("peer"));
	/* A send from fd1: outbound, so its peer first, then fd1 itself. */
	const Event sent = vmt::one(ev, PPME_SENDTO_X, sv[0]);
	const morvo::SockTuple t = sent.param("tuple").tuple();
	CHECK_EQ(t.src_id, sp.u("peer"));
	CHECK_EQ(t.dst_id, sp.u("source"));

	const Events sh = vmt::of_type(ev, PPME_SHUTDOWN_X);
	CHECK_EQ(sh.size(), 2u);
	CHECK_EQ(sh[0].u("how"), 1u);
	CHECK_EQ(sh[1].i("res"), -EINVAL);
	CHECK_EQ(sh[1].u("how"), 0xffu);
	close(sv[0]);
	close(sv[1]);
}

VM_TEST(socket_options)
{
	SocketCapture cap;
	const int s = socket(AF_INET, SOCK_STREAM, 0);
	// This option takes two 64-bit words, seconds and microseconds. The event turns them into
	// nanoseconds: 2 s + 500000 us = 2500000000 ns.
	const int64_t tv[2] = {2, 500000};
	CHECK(setsockopt(s, SOL_SOCKET, 66 /* SO_RCVTIMEO_NEW */, tv, sizeof(tv)) == 0);
	const int one_ = 1;
	CHECK(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one_, sizeof(one_)) == 0);
	CHECK(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one_, sizeof(one_)) == 0);
	int type = 0;
	socklen_t tlen = sizeof(type);
	CHECK(getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &tlen) == 0);

	/* A refused non-blocking connect leaves its error pending. */
	const int nb = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
	// Nothing listens on port 1 here, so loopback refuses the connection.
	sockaddr_storage closed = vmt::loopback(AF_INET, 1);
	const int cr = connect(nb, (sockaddr *)&closed, sizeof(sockaddr_in));
	// The refusal may arrive before connect returns or after it, so both errors are accepted, and
	// the poll then waits until the outcome is known.
	CHECK(cr == -1 && (errno == EINPROGRESS || errno == ECONNREFUSED));
	pollfd pfd = {nb, POLLOUT, 0};
	CHECK(poll(&pfd, 1, 5000) == 1);
	int err = 0;
	socklen_t elen = sizeof(err);
	CHECK(getsockopt(nb, SOL_SOCKET, SO_ERROR, &err, &elen) == 0);
	CHECK_EQ(err, ECONNREFUSED);
	const Events ev = cap.mine();

	const Events set = vmt::of_type(ev, PPME_SETSOCKOPT_X);
	CHECK_EQ(set.size(), 3u);
	CHECK_EQ(set[0].u("level"), 1u);
	CHECK_EQ(set[0].u("optname"), 20u);
	// The index tells which form the value was decoded to. In this case 4 is a time, 2 an integer,
	// 1 an error number and 0 the undecoded bytes.
	CHECK_EQ(set[0].param("val").dyn_index, 4);
	CHECK_EQ(set[0].u("val"), 2500000000u);
	CHECK_EQ(set[1].u("optname"), 2u);
	CHECK_EQ(set[1].param("val").dyn_index, 2);
	CHECK_EQ(set[1].u("val"), 1u);
	CHECK_EQ(set[2].u("level"), 2u);
	CHECK_EQ(set[2].u("optname"), 0u);
	// TCP_NODELAY is not decoded: its option name comes out as 0 and the value stays raw, here the
	// four little-endian bytes of the integer 1.
	CHECK_EQ(set[2].param("val").dyn_index, 0);
	CHECK_EQ(set[2].raw("val"), std::string("\x01\x00\x00\x00", 4));
	CHECK_EQ(set[2].u("optlen"), 4u);

	const Events get = vmt::of_type(ev, PPME_GETSOCKOPT_X);
	CHECK_EQ(get.size(), 2u);
	CHECK_EQ(get[0].u("val"), (uint64_t)SOCK_STREAM);
	CHECK_EQ(get[1].param("val").dyn_index, 1);
	// The caller gets the pending error as a positive number, but the event stores it negated, in
	// the same form as a failed call's result.
	CHECK_EQ(get[1].i("val"), -ECONNREFUSED);

	const Event conn = vmt::one(ev, PPME_CONNECT_X, nb);
	// The tuple is empty exactly when connect itself returned the refusal. If it returned
	// EINPROGRESS, the socket still had its endpoints when the event was made.
	CHECK_EQ(conn.param("tuple").kind == morvo::ValueKind::empty, conn.i("res") == -ECONNREFUSED);
	CHECK_EQ(vmt::text_of(conn, "addr"), "127.0.0.1:1");
	close(s);
	close(nb);
}

// Three vectors each way and a descriptor passed along.
VM_TEST(sendmsg_and_recvmsg_with_rights)
{
	SocketCapture cap;
	int sv[2];
	CHECK(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0);
	char a[] = "one-", b[] = "two-", c[] = "three";
	iovec out[3] = {{a, 4}, {b, 4}, {c, 5}};
	// CMSG_SPACE counts the padding after the descriptor, which the buffer must hold, while
	// cmsg_len below takes CMSG_LEN, which leaves it out. The alignment allows the buffer to be
	// accessed as a cmsghdr.
	alignas(cmsghdr) char ctl[CMSG_SPACE(sizeof(int))] = {};
	msghdr m = {};
	m.msg_iov = out;
	m.msg_iovlen = 3;
	m.msg_control = ctl;
	m.msg_controllen = sizeof(ctl);
	cmsghdr *cm = CMSG_FIRSTHDR(&m);
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	cm->cmsg_len = CMSG_LEN(sizeof(int));
	const int passed = 0;
	std::memcpy(CMSG_DATA(cm), &passed, sizeof(int));
	CHECK_EQ(sendmsg(sv[0], &m, 0), 13);

	char x[5], y[5], z[10];
	// The receiving vectors are split differently from the sending ones. The 13 bytes land as
	// "one-t", "wo-th" and "ree", so the last vector is only partly filled and the event must stop
	// at the received length, not at the capacity of 20.
	iovec in[3] = {{x, 5}, {y, 5}, {z, 10}};
	alignas(cmsghdr) char rctl[64] = {};
	msghdr r = {};
	r.msg_iov = in;
	r.msg_iovlen = 3;
	r.msg_control = rctl;
	r.msg_controllen = sizeof(rctl);
	CHECK_EQ(recvmsg(sv[1], &r, 0), 13);
	// The kernel replaces the 64 offered bytes with the length it used. That is saved now because
	// the next call passes the same header and may change it; the event must report this used
	// length.
	const size_t ctl_len = r.msg_controllen;
	CHECK_EQ(recvmsg(sv[1], &r, MSG_DONTWAIT), -1);
	const Events ev = cap.mine();

	const Event snd = vmt::one(ev, PPME_SENDMSG_X, sv[0]);
	CHECK_EQ(snd.raw("data"), "one-two-three");
	CHECK_EQ(snd.u("size"), 13u);
	CHECK(snd.param("tuple").kind == morvo::ValueKind::socktuple);

	const Events rcv = vmt::of_type(ev, PPME_RECVMSG_X);
	CHECK_EQ(rcv.size(), 2u);
	CHECK_EQ(rcv[0].u("size"), 13u);
	CHECK_EQ(rcv[0].raw("data"), "one-two-three");
	const std::string mc = rcv[0].raw("msgcontrol");
	CHECK_EQ(mc.size(), ctl_len);
	// A cmsghdr is 16 bytes on a 64-bit system, so this bound keeps the copy below inside the
	// captured string. Copying also avoids relying on the alignment of the string's data.
	CHECK(mc.size() >= 16);
	cmsghdr got;
	std::memcpy(&got, mc.data(), sizeof(got));
	CHECK_EQ(got.cmsg_level, SOL_SOCKET);
	CHECK_EQ(got.cmsg_type, SCM_RIGHTS);
	CHECK_EQ(rcv[1].i("res"), -EAGAIN);
	CHECK_EQ(rcv[1].u("size"), 0u);
	CHECK(rcv[1].param("data").kind == morvo::ValueKind::empty);
	CHECK(rcv[1].param("msgcontrol").kind == morvo::ValueKind::empty);
	close(sv[0]);
	close(sv[1]);
}

VM_TEST(sendmmsg_and_recvmmsg_one_event_per_message)
{
	SocketCapture cap;
	vmt::UdpPair u = vmt::udp_pair();
	const int srv = u.srv, cli = u.cli;
	const uint16_t sport = u.sport;
	sockaddr_storage &to = u.to;
	const char *payload[3] = {"first", "second!", "3"};
	iovec iov[3];
	mmsghdr msgs[3] = {};
	for (int i = 0; i < 3; i++) {
		iov[i] = {(void *)payload[i], std::strlen(payload[i])};
		msgs[i].msg_hdr.msg_iov = &iov[i];
		msgs[i].msg_hdr.msg_iovlen = 1;
		msgs[i].msg_hdr.msg_name = &to;
		msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
	}
	CHECK_EQ(sendmmsg(cli, msgs, 3, 0), 3);
	const uint16_t cport = vmt::local_port(cli);

	char bufs[3][32];
	iovec riov[3];
	sockaddr_storage from[3];
	mmsghdr rmsgs[3] = {};
	for (int i = 0; i < 3; i++) {
		riov[i] = {bufs[i], sizeof(bufs[i])};
		rmsgs[i].msg_hdr.msg_iov = &riov[i];
		rmsgs[i].msg_hdr.msg_iovlen = 1;
		rmsgs[i].msg_hdr.msg_name = &from[i];
		rmsgs[i].msg_hdr.msg_namelen = sizeof(from[i]);
	}
	CHECK_EQ(recvmmsg(srv, rmsgs, 3, MSG_DONTWAIT, nullptr), 3);
	// The descriptor is invalid, so no message is processed, yet the call must still leave one
	// event. That makes four send events in total: three for the messages and one with EBADF.
	CHECK_EQ(sendmmsg(-1, msgs, 3, 0), -1);
	const Events ev = cap.mine();

	const std::string c_end = vmt::endpoint(AF_INET, cport), s_end = vmt::endpoint(AF_INET, sport);
	const Events snd = vmt::of_type(ev, PPME_SENDMMSG_X);
	CHECK_MSG(snd.size() == 4u, vmt::summary(ev));
	const Events rcv = vmt::of_type(ev, PPME_RECVMMSG_X);
	CHECK_MSG(rcv.size() == 3u, vmt::summary(ev));
	for (int i = 0; i < 3; i++) {
		// The result in each event is the byte count of its own message, for example 5 for
		// "first", not the 3 messages that the call returned.
		CHECK_EQ(snd[i].i("res"), (int64_t)std::strlen(payload[i]));
		CHECK_EQ(snd[i].raw("data"), std::string(payload[i]));
		CHECK_EQ(vmt::text_of(snd[i], "tuple"), "0.0.0.0:" + std::to_string(cport) + "->" + s_end);
		CHECK_EQ(rcv[i].i("res"), (int64_t)std::strlen(payload[i]));
		CHECK_EQ(rcv[i].raw("data"), std::string(payload[i]));
		CHECK_EQ(vmt::text_of(rcv[i], "tuple"), c_end + "->" + s_end);
	}
	CHECK_EQ(snd[3].i("res"), -EBADF);
	close(srv);
	close(cli);
}

// Vectors are concatenated; the size reports the call; the snaplen cuts.
VM_TEST(vectored_reads_and_writes)
{
	vmt::NetCapture cap({NR_READV, NR_WRITEV, NR_PREADV, NR_PWRITEV});
	const int fd = open("/tmp/morvo-vec", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	CHECK(fd >= 0);
	char a[] = "alpha-", b[] = "beta-", c[] = "gamma";
	iovec out[3] = {{a, 6}, {b, 5}, {c, 5}};
	CHECK_EQ(writev(fd, out, 3), 16);
	CHECK_EQ(pwritev(fd, out, 3, 100), 16);
	char x[6], y[5], z[20];
	iovec in[3] = {{x, 6}, {y, 5}, {z, 20}};
	// The first write left the offset at 16, and the positioned write at 100 did not move it.
	// Without the rewind, readv would start inside the hole.
	CHECK_EQ(lseek(fd, 0, SEEK_SET), 0);
	CHECK_EQ(readv(fd, in, 3), 31);
	CHECK_EQ(preadv(fd, in, 3, 100), 16);
	// Set only after the calls whose data must be complete. The last writev is cut to 10 bytes,
	// which takes all 6 of the first vector and 4 of the second, while its size still says 16.
	CHECK_EQ(cap.c.set().set_snaplen(10), 0);
	CHECK_EQ(writev(fd, out, 3), 16);
	const Events ev = cap.mine();

	const Events w = vmt::of_type(ev, PPME_WRITEV_X);
	CHECK_EQ(w.size(), 2u);
	CHECK_EQ(w[0].raw("data"), "alpha-beta-gamma");
	CHECK_EQ(w[0].u("size"), 16u);
	CHECK_EQ(w[1].raw("data"), "alpha-beta");
	CHECK_EQ(w[1].u("size"), 16u);
	const Event pw = vmt::one(ev, PPME_PWRITEV_X);
	CHECK_EQ(pw.raw("data"), "alpha-beta-gamma");
	CHECK_EQ(pw.u("pos"), 100u);
	const Event r = vmt::one(ev, PPME_READV_X);
	CHECK_EQ(r.u("size"), 31u);
	// The file holds 16 bytes of text, then a hole up to offset 100. Reading 6 + 5 + 20 = 31 bytes
	// therefore gives the text and 15 zeros.
	CHECK_EQ(r.raw("data"), std::string("alpha-beta-gamma") + std::string(15, '\0'));
	const Event pr = vmt::one(ev, PPME_PREADV_X);
	CHECK_EQ(pr.u("size"), 16u);
	CHECK_EQ(pr.raw("data"), "alpha-beta-gamma");
	CHECK_EQ(pr.u("pos"), 100u);
	close(fd);
	unlink("/tmp/morvo-vec");
}

namespace {

/* A connected TCP pair on loopback with the server on `port`; returns the
 * client end. */
int tcp_client(uint16_t port, int *server_end, int *listener)
{
	const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	const int one_ = 1;
	// Port 3306 is bound by two cases in a row, and remains of the first connection could
	// otherwise make the second bind fail.
	setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one_, sizeof(one_));
	sockaddr_storage at = vmt::loopback(AF_INET, port);
	CHECK_MSG(bind(l, (sockaddr *)&at, sizeof(sockaddr_in)) == 0, "port " + std::to_string(port));
	CHECK(listen(l, 1) == 0);
	const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	// Nobody reads the server end, so the buffers are enlarged to let a blocking write of up to
	// 20000 bytes finish by itself.
	const int big = 1 << 20;
	setsockopt(c, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
	// One thread can do both ends, because the kernel completes the handshake through the listen
	// backlog before accept is called.
	CHECK(connect(c, (sockaddr *)&at, sizeof(sockaddr_in)) == 0);
	*server_end = accept(l, nullptr, nullptr);
	setsockopt(*server_end, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
	*listener = l;
	return c;
}

/* The bytes a write of `payload` padded to `total` bytes captured. */
size_t captured_write(vmt::NetCapture &cap, int fd, const std::string &payload, size_t total)
{
	// The padding makes the write longer than the limit under test, so the captured size shows the
	// limit itself. The total must not be less than the payload's length, or the unsigned
	// subtraction wraps around.
	std::string buf = payload + std::string(total - payload.size(), 'z');
	CHECK_EQ(write(fd, buf.data(), buf.size()), (ssize_t)buf.size());
	const Events ev = cap.mine();
	return vmt::one(ev, PPME_WRITE_X, fd).raw("data").size();
}

} // namespace

VM_TEST(dynamic_snaplen_rules)
{
	vmt::loopback_up();
	vmt::NetCapture cap({vmt::NR_WRITE, NR_SENDTO});
	morvo::DeviceSet &set = cap.c.set();
	const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
	// Payloads with NUL bytes are built with an explicit length, as a plain literal would end at
	// the first one. Port 3306 appears with both a matching and a foreign payload to show that the
	// port alone is not enough there, while for 27017 it is.
	struct Case {
		const char *what;
		uint16_t port;
		std::string payload;
		size_t expected;
	} cases[] = {
		{"HTTP request", 8080, get, 2000},
		{"HTTP response", 8081, "HTTP/1.1 200 OK\r\n", 2000},
		{"not HTTP", 8082, "HTTPS-ish payload", 80},
		{"MySQL", 3306, std::string("\x21\x00\x00\x00\x03SELECT 1", 14), 2000},
		{"not MySQL", 3306, "abcdefghijklmnop", 80},
		{"PostgreSQL", 5432, std::string("Q\x00\x00\x00\x0dSELECT 1;", 14), 2000},
		{"MongoDB port", 27017, "anything at all here", 2000},
	};
	int fds[3];
	fds[0] = tcp_client(8080, &fds[1], &fds[2]);
	// The same HTTP request gets 2000 bytes in the cases below, so the 80 here shows that the
	// switch, not the payload, raises the limit.
	CHECK_EQ(captured_write(cap, fds[0], get, 5000), 80u); /* dynamic snaplen off */
	for (int f : fds)
		close(f);

	CHECK_EQ(set.set_dynamic_snaplen(true), 0);
	for (const Case &k : cases) {
		fds[0] = tcp_client(k.port, &fds[1], &fds[2]);
		CHECK_MSG(captured_write(cap, fds[0], k.payload, 5000) == k.expected, k.what);
		for (int f : fds)
			close(f);
	}

	CHECK_EQ(set.set_fullcapture_port_range(8000, 8100), 0);
	fds[0] = tcp_client(8090, &fds[1], &fds[2]);
	// The payload matches no protocol and would get 80 bytes, but port 8090 lies in the range.
	// Even then the capture stops at 16000 of the 20000 bytes.
	CHECK_EQ(captured_write(cap, fds[0], "no protocol", 20000), 16000u);
	for (int f : fds)
		close(f);
	CHECK_EQ(set.set_fullcapture_port_range(0, 0), 0);

	/* UDP to a DNS or a statsd port: the remote port of the call. */
	const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	const std::string big(3000, 'q');
	for (auto [port, expected] : {std::pair<uint16_t, size_t>{53, 512}, {8125, 2000}, {9999, 80}}) {
		sockaddr_storage to = vmt::loopback(AF_INET, port);
		// Nothing needs to listen on these ports: an unconnected UDP socket is not told about
		// refused datagrams by default, so each send returns the full 3000.
		CHECK_EQ(sendto(u, big.data(), big.size(), 0, (sockaddr *)&to, sizeof(sockaddr_in)), 3000);
		const Events ev = cap.mine();
		CHECK_MSG(vmt::one(ev, PPME_SENDTO_X, u).raw("data").size() == expected, std::to_string(port));
	}
	close(u);
}

// Bad pointers and lengths: the calls fail in the kernel, and the events
// record what could be read, or are dropped and counted; nothing oopses
// (the harness fails a case that leaves an oops or warning in the log).
VM_TEST(bad_input_is_recorded_without_oops)
{
	SocketCapture cap;
	for (uint32_t nr : {NR_READV, NR_WRITEV})
		CHECK_EQ(cap.c.set().enable_syscall(nr), 0);
	// A low address that is not mapped, but not null either, so the calls cannot treat it as an
	// omitted argument.
	void *const bad = (void *)16;
	const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_storage lo = vmt::loopback(AF_INET, 9);
	CHECK(syscall(SYS_bind, s, bad, 16) == -1);
	// The pointer is good here and the length is wrong: 200 is more than the 128 bytes of a
	// sockaddr_storage, so the kernel refuses it.
	CHECK(bind(s, (sockaddr *)&lo, 200) == -1);
	CHECK(syscall(SYS_connect, s, bad, 16) == -1);
	CHECK(syscall(SYS_sendto, s, bad, 100, 0, bad, 16) == -1);
	CHECK(syscall(SYS_sendmsg, s, bad, 0) == -1);
	CHECK(syscall(SYS_recvmsg, s, bad, MSG_DONTWAIT) == -1);
	CHECK(syscall(SYS_setsockopt, s, SOL_SOCKET, 66, bad, 16) == -1);
	CHECK(syscall(SYS_getsockopt, s, SOL_SOCKET, SO_TYPE, bad, bad) == -1);
	CHECK(syscall(SYS_socketpair, AF_UNIX, SOCK_STREAM, 0, bad) == -1);
	CHECK(syscall(SYS_sendmmsg, s, bad, 2, 0) == -1);
	CHECK(syscall(SYS_recvmmsg, s, bad, 2, MSG_DONTWAIT, nullptr) == -1);
	const int fd = open("/tmp/morvo-bad", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	CHECK(syscall(SYS_readv, fd, bad, 3) == -1);
	CHECK(syscall(SYS_writev, fd, bad, 3) == -1);
	char ok[10] = "012345678";
	// The first vector is readable and the second is not. The event reports the requested 10 + 10
	// = 20 bytes as the size but carries no data, even if the kernel wrote the first part.
	iovec half[2] = {{ok, 10}, {bad, 10}};
	syscall(SYS_writev, fd, half, 2); /* the kernel writes what it can */
	// All vectors point at the same byte, so each byte read overwrites the one before and ok[0]
	// ends up as the last. The event is therefore expected to repeat that final value once per
	// byte read.
	std::vector<iovec> many(1024, iovec{ok, 1});
	CHECK_EQ(lseek(fd, 0, SEEK_SET), 0);
	// Taken before the large readv and compared afterwards, to show that its event was recorded
	// without a buffer drop.
	const uint64_t drops = cap.c.total(&RingInfo::n_drops_buffer);
	CHECK(readv(fd, many.data(), (int)many.size()) >= 0);
	const Events ev = cap.mine();
	auto empty = [](const Event &e, const char *p) { return e.param(p).kind == morvo::ValueKind::empty; };

	const Events binds = vmt::of_type(ev, PPME_BIND_X);
	CHECK_EQ(binds.size(), 2u);
	CHECK(empty(binds[0], "addr") && empty(binds[1], "addr"));
	CHECK(empty(vmt::one(ev, PPME_CONNECT_X, s), "addr"));
	const Event st = vmt::one(ev, PPME_SENDTO_X, s);
	CHECK(empty(st, "data") && empty(st, "tuple"));
	const Event sm = vmt::one(ev, PPME_SENDMSG_X);
	CHECK_EQ(sm.i("res"), -EFAULT);
	CHECK(empty(sm, "data") && empty(sm, "tuple"));
	CHECK_EQ(vmt::one(ev, PPME_RECVMSG_X, s).u("size"), 0u);
	CHECK_EQ(vmt::one(ev, PPME_SETSOCKOPT_X, s).u("val"), 0u);
	CHECK_EQ(vmt::one(ev, PPME_GETSOCKOPT_X, s).u("optlen"), 0u);
	CHECK_EQ(vmt::one(ev, PPME_SOCKETPAIR_X).i("fd1"), -1);
	// Both calls asked for two messages but failed before the first, so each leaves a single event
	// and not one per message.
	CHECK_EQ(vmt::of_type(ev, PPME_SENDMMSG_X).size(), 1u);
	CHECK_EQ(vmt::of_type(ev, PPME_RECVMMSG_X).size(), 1u);
	/* 1024 vectors, the most the kernel takes, are gathered in chunks. */
	const Events rv = vmt::of_type(ev, PPME_READV_X);
	// The failed call with the bad vector pointer comes first, with size 0, and the 1024-vector
	// read second.
	CHECK_MSG(rv.size() == 2u, vmt::summary(ev));
	CHECK_EQ(rv[0].u("size"), 0u);
	CHECK(rv[1].i("res") > 0);
	CHECK_EQ(rv[1].u("size"), (uint64_t)rv[1].i("res"));
	CHECK_EQ(rv[1].raw("data"), std::string((size_t)rv[1].i("res"), ok[0])); /* every vector is ok[0] */
	CHECK_EQ(cap.c.total(&RingInfo::n_drops_buffer), drops);
	const Events wv = vmt::of_type(ev, PPME_WRITEV_X);
	CHECK_EQ(wv.size(), 2u);
	CHECK(empty(wv[0], "data"));
	CHECK_EQ(wv[0].u("size"), 0u);
	CHECK(empty(wv[1], "data"));
	CHECK_EQ(wv[1].u("size"), 20u);
	close(fd);
	close(s);
	unlink("/tmp/morvo-bad");
}

VM_TEST_MAIN()
