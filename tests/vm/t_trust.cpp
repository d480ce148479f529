/*
 * Events a traced process cannot forge, hide or get attributed to the wrong
 * peer, checked against the real kernel: calls whose user memory still holds
 * the caller's own values after the kernel ignored them (unprocessed
 * messages, truncated receives, short clone3 blocks), and what the kernel
 * really did in place of what the caller passed.
 */
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <sched.h>

#include "tables/event_types.h"
#include "vmnet.h"

namespace {

using vmt::Event;
using vmt::Events;

using namespace arm64;

} // namespace

/* A count of 0 makes both calls return 0 without looking at the array: the
 * caller's own message 0 (length, payload, a destination no packet went
 * to) must not appear in the event. */
VM_TEST(mmsg_result_zero_records_no_message)
{
	vmt::NetCapture cap({NR_SENDMMSG, NR_RECVMMSG});
	vmt::UdpPair u = vmt::udp_pair();
	char payload[] = "forged payload";
	char control[32] = "forged control";
	iovec iov = {payload, sizeof(payload) - 1};
	sockaddr_in fake = {};
	fake.sin_family = AF_INET;
	fake.sin_port = htons(53);
	CHECK(inet_pton(AF_INET, "10.9.9.9", &fake.sin_addr) == 1);
	mmsghdr m = {};
	m.msg_hdr.msg_iov = &iov;
	m.msg_hdr.msg_iovlen = 1;
	m.msg_hdr.msg_name = &fake;
	m.msg_hdr.msg_namelen = sizeof(fake);
	m.msg_hdr.msg_control = control;
	m.msg_hdr.msg_controllen = sizeof(control);
	m.msg_len = 14;
	CHECK_EQ(syscall(SYS_sendmmsg, u.cli, &m, 0, 0), 0);
	CHECK_EQ(syscall(SYS_recvmmsg, u.srv, &m, 0, MSG_DONTWAIT, nullptr), 0);
	const Events ev = cap.mine();
	for (uint16_t type : {PPME_SENDMMSG_X, PPME_RECVMMSG_X}) {
		const Events of = vmt::of_type(ev, type);
		CHECK_MSG(of.size() == 1u, vmt::summary(ev));
		CHECK_EQ(of[0].i("res"), 0);
		CHECK_EQ(of[0].u("size"), 0u);
		CHECK_EQ(of[0].raw("data"), std::string());
		CHECK_EQ(of[0].raw("tuple"), std::string());
		if (type == PPME_RECVMMSG_X)
			CHECK_EQ(of[0].raw("msgcontrol"), std::string());
	}
	close(u.srv);
	close(u.cli);
}

/* MSG_TRUNC: a datagram's full length is returned but only the buffer is
 * written; TCP discards the bytes without writing them. What the buffer held
 * before (here "STALE...") is never recorded as received. */
VM_TEST(truncating_receive_records_only_written_bytes)
{
	vmt::NetCapture cap({NR_RECVFROM, NR_RECVMSG});
	vmt::UdpPair u = vmt::udp_pair();
	const std::string dgram(30, 'd');
	CHECK_EQ(sendto(u.cli, dgram.data(), dgram.size(), 0, (sockaddr *)&u.to, sizeof(sockaddr_in)), 30);
	char buf[16];
	std::memcpy(buf, "STALESTALESTALE", 16);
	CHECK_EQ(recvfrom(u.srv, buf, 8, MSG_TRUNC, nullptr, nullptr), 30);

	const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_storage any = vmt::loopback(AF_INET, 0);
	CHECK(bind(ls, (sockaddr *)&any, sizeof(sockaddr_in)) == 0);
	CHECK(listen(ls, 1) == 0);
	sockaddr_storage to = vmt::loopback(AF_INET, vmt::local_port(ls));
	const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	CHECK(connect(c, (sockaddr *)&to, sizeof(sockaddr_in)) == 0);
	const int a = accept(ls, nullptr, nullptr);
	CHECK(a >= 0);
	CHECK_EQ(write(c, "0123456789", 10), 10);
	pollfd pf = {a, POLLIN, 0};
	CHECK_EQ(poll(&pf, 1, 5000), 1);
	std::memcpy(buf, "STALESTALESTALE", 16);
	CHECK_EQ(recvfrom(a, buf, 4, MSG_TRUNC, nullptr, nullptr), 4);
	iovec iov = {buf, 6};
	msghdr mh = {};
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	CHECK_EQ(recvmsg(a, &mh, MSG_TRUNC), 6);
	CHECK_EQ(std::string(buf, 6), "STALES");
	const Events ev = cap.mine();

	const Events rf = vmt::of_type(ev, PPME_RECVFROM_X);
	CHECK_MSG(rf.size() == 2u, vmt::summary(ev));
	CHECK_EQ(rf[0].i("res"), 30);
	CHECK_EQ(rf[0].raw("data"), std::string(8, 'd'));
	CHECK_EQ(rf[1].i("res"), 4);
	CHECK_EQ(rf[1].raw("data"), std::string());
	const Event rm = vmt::one(ev, PPME_RECVMSG_X, a);
	CHECK_EQ(rm.i("res"), 6);
	CHECK_EQ(rm.u("size"), 6u);
	CHECK_EQ(rm.raw("data"), std::string());
	for (int fd : {u.srv, u.cli, ls, c, a})
		close(fd);
}

/* A clone3 block of the size the caller passed, ending right before an
 * unmapped page: the kernel reads it and so must the capture. */
VM_TEST(clone3_short_block_before_unmapped_page)
{
	vmt::NetCapture cap({NR_CLONE3});
	char *two = (char *)mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(two != MAP_FAILED);
	CHECK_EQ(munmap(two + 4096, 4096), 0);
	for (size_t size : {64, 80}) {
		uint64_t *ca = (uint64_t *)(two + 4096 - size);
		std::memset(ca, 0, size);
		ca[0] = CLONE_FILES;
		ca[4] = SIGCHLD; /* exit_signal */
		const long pid = syscall(SYS_clone3, ca, size);
		if (pid == 0)
			_exit(0);
		CHECK(pid > 0);
		int st = 0;
		CHECK_EQ(waitpid((pid_t)pid, &st, 0), (pid_t)pid);
		const Events ev = vmt::of_type(cap.mine(), PPME_CLONE3_X);
		CHECK_MSG(ev.size() == 1u, std::to_string(size));
		CHECK_EQ(ev[0].i("res"), pid);
		CHECK_MSG(ev[0].u("flags") & 0x1u, "CLONE_FILES recorded for a block of " + std::to_string(size));
	}
	munmap(two, 4096);
}

/* 300 vectors (more than one page of them) are written, read and sent
 * with their true size and first bytes; an array the kernel could not read
 * still gives each call its event, with size 0 and no data. */
VM_TEST(many_io_vectors_and_unreadable_arrays)
{
	vmt::NetCapture cap({NR_READV, NR_WRITEV, NR_SENDMSG, NR_RECVMSG, NR_PROCESS_VM_READV});
	constexpr size_t N = 300;
	char src[4] = {'a', 'b', 'c', 'd'}, dst[N];
	static iovec out[N], in[N];
	std::string first;
	for (size_t i = 0; i < N; i++) {
		out[i] = {&src[i % 4], 1};
		in[i] = {&dst[i], 1};
		if (i < 80)
			first += src[i % 4];
	}
	int p[2];
	CHECK_EQ(pipe2(p, O_CLOEXEC), 0);
	CHECK_EQ(writev(p[1], out, N), (ssize_t)N);
	CHECK_EQ(readv(p[0], in, N), (ssize_t)N);
	CHECK_EQ(syscall(SYS_process_vm_readv, getpid(), in, N, out, N, 0), (long)N);

	vmt::UdpPair u = vmt::udp_pair();
	msghdr mh = {};
	mh.msg_name = &u.to;
	mh.msg_namelen = sizeof(sockaddr_in);
	mh.msg_iov = out;
	mh.msg_iovlen = N;
	CHECK_EQ(sendmsg(u.cli, &mh, 0), (ssize_t)N);
	msghdr rh = {};
	rh.msg_iov = in;
	rh.msg_iovlen = N;
	CHECK_EQ(recvmsg(u.srv, &rh, MSG_DONTWAIT), (ssize_t)N);

	void *hole = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(hole != MAP_FAILED);
	CHECK_EQ(writev(p[1], (iovec *)hole, 2), -1);
	mh.msg_iov = (iovec *)hole;
	CHECK_EQ(sendmsg(u.cli, &mh, 0), -1);
	const Events ev = cap.mine();

	for (uint16_t type : {PPME_WRITEV_X, PPME_READV_X, PPME_SENDMSG_X, PPME_RECVMSG_X, PPME_PROCESS_VM_READV_X}) {
		const Events of = vmt::of_type(ev, type);
		const size_t expected = type == PPME_WRITEV_X || type == PPME_SENDMSG_X ? 2 : 1;
		CHECK_MSG(of.size() == expected, std::to_string(type) + ": " + vmt::summary(ev));
		CHECK_EQ(of[0].i("res"), (int64_t)N);
		if (type != PPME_PROCESS_VM_READV_X)
			CHECK_EQ(of[0].u("size"), N);
		CHECK_EQ(of[0].raw("data"), first);
		if (expected == 2) {
			CHECK_EQ(of[1].i("res"), -EFAULT);
			CHECK_EQ(of[1].u("size"), 0u);
			CHECK_EQ(of[1].raw("data"), std::string());
		}
	}
	munmap(hole, 4096);
	for (int fd : {p[0], p[1], u.srv, u.cli})
		close(fd);
}

/* A connected TCP socket given an address sends to its peer: the kernel
 * ignores the address, and so must the tuple. */
VM_TEST(connected_stream_send_goes_to_the_peer)
{
	vmt::NetCapture cap({NR_SENDTO, NR_SENDMSG});
	vmt::loopback_up();
	const int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_storage any = vmt::loopback(AF_INET, 0);
	CHECK(bind(ls, (sockaddr *)&any, sizeof(sockaddr_in)) == 0);
	CHECK(listen(ls, 1) == 0);
	const uint16_t sport = vmt::local_port(ls);
	sockaddr_storage to = vmt::loopback(AF_INET, sport);
	const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	CHECK(connect(c, (sockaddr *)&to, sizeof(sockaddr_in)) == 0);
	const int a = accept(ls, nullptr, nullptr);
	CHECK(a >= 0);
	sockaddr_in fake = {};
	fake.sin_family = AF_INET;
	fake.sin_port = htons(53);
	CHECK(inet_pton(AF_INET, "10.9.9.9", &fake.sin_addr) == 1);
	CHECK_EQ(sendto(c, "x", 1, 0, (sockaddr *)&fake, sizeof(fake)), 1);
	iovec iov = {(void *)"y", 1};
	msghdr mh = {};
	mh.msg_name = &fake;
	mh.msg_namelen = sizeof(fake);
	mh.msg_iov = &iov;
	mh.msg_iovlen = 1;
	CHECK_EQ(sendmsg(c, &mh, 0), 1);
	char got[2];
	CHECK_EQ(recv(a, got, 2, MSG_WAITALL), 2);
	const Events ev = cap.mine();
	const std::string tuple = vmt::endpoint(AF_INET, vmt::local_port(c)) + "->" + vmt::endpoint(AF_INET, sport);
	CHECK_EQ(vmt::text_of(vmt::one(ev, PPME_SENDTO_X, c), "tuple"), tuple);
	CHECK_EQ(vmt::text_of(vmt::one(ev, PPME_SENDMSG_X, c), "tuple"), tuple);
	for (int fd : {ls, c, a})
		close(fd);
}

/* An IPv4 destination on a dual-stack IPv6 socket: the kernel sends over
 * IPv4 to that address, shown IPv4-mapped in the IPv6 tuple. */
VM_TEST(ipv4_destination_on_a_dual_stack_socket)
{
	vmt::NetCapture cap({NR_SENDTO});
	vmt::UdpPair u = vmt::udp_pair();
	const int s6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	CHECK(s6 >= 0);
	CHECK_EQ(sendto(s6, "v4", 2, 0, (sockaddr *)&u.to, sizeof(sockaddr_in)), 2);
	char got[4];
	CHECK_EQ(recv(u.srv, got, sizeof(got), 0), 2);
	const Event e = vmt::one(cap.mine(), PPME_SENDTO_X, s6);
	CHECK_EQ(vmt::text_of(e, "tuple"), "[::]:" + std::to_string(vmt::local_port(s6)) + "->[::ffff:127.0.0.1]:" +
						   std::to_string(u.sport));
	for (int fd : {s6, u.srv, u.cli})
		close(fd);
}

/* IPv6 datagram sockets and the name a send passes, unbound, bound and
 * connected: an IPv4 name or a mapped IPv6 one is sent to over IPv4, to
 * that address; a socket bound or connected to an IPv4 address has that
 * (mapped) source; a name of family AF_UNSPEC counts as none on a socket
 * connected to an IPv6 peer, which the data goes to, not to the address
 * the name's bytes hold. */
VM_TEST(ipv6_datagram_socket_names_on_sends)
{
	vmt::NetCapture cap({NR_SENDTO});
	vmt::UdpPair u = vmt::udp_pair();
	const int srv6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_storage at6 = vmt::loopback(AF_INET6, 0);
	CHECK_EQ(bind(srv6, (sockaddr *)&at6, sizeof(sockaddr_in6)), 0);
	const uint16_t sport6 = vmt::local_port(srv6);
	at6 = vmt::loopback(AF_INET6, sport6);

	auto in6 = [](sa_family_t family, const char *addr, uint16_t port) {
		sockaddr_storage ss = {};
		auto *sa = (sockaddr_in6 *)&ss;
		sa->sin6_family = family;
		sa->sin6_port = htons(port);
		CHECK(inet_pton(AF_INET6, addr, &sa->sin6_addr) == 1);
		return ss;
	};
	const sockaddr_storage mapped = in6(AF_INET6, "::ffff:127.0.0.1", u.sport);
	const sockaddr_storage mapped_any = in6(AF_INET6, "::ffff:127.0.0.1", 0);
	const sockaddr_storage unspec = in6(AF_UNSPEC, "::ffff:10.9.9.9", 99);
	const std::string to_v4 = "[::ffff:127.0.0.1]:" + std::to_string(u.sport);
	struct Case {
		const char *what;
		const sockaddr_storage *bind_to, *connect_to;
		socklen_t connect_len;
		const sockaddr_storage *name;
		socklen_t name_len;
		int receiver;
		const char *src;
		std::string dst;
	} cases[] = {
		{"unbound, mapped name", nullptr, nullptr, 0, &mapped, sizeof(sockaddr_in6), u.srv, "::", to_v4},
		{"bound to a mapped address, IPv4 name", &mapped_any, nullptr, 0, &u.to, sizeof(sockaddr_in), u.srv,
		 "::ffff:127.0.0.1", to_v4},
		{"connected to IPv4, mapped name", nullptr, &u.to, sizeof(sockaddr_in), &mapped, sizeof(sockaddr_in6),
		 u.srv, "::ffff:127.0.0.1", to_v4},
		{"connected to IPv6, AF_UNSPEC name", nullptr, &at6, sizeof(sockaddr_in6), &unspec,
		 sizeof(sockaddr_in6), srv6, "::1", vmt::endpoint(AF_INET6, sport6)},
	};
	for (const Case &k : cases) {
		const int s6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		CHECK(s6 >= 0);
		if (k.bind_to)
			CHECK_EQ(bind(s6, (const sockaddr *)k.bind_to, sizeof(sockaddr_in6)), 0);
		if (k.connect_to)
			CHECK_EQ(connect(s6, (const sockaddr *)k.connect_to, k.connect_len), 0);
		CHECK_MSG(sendto(s6, "x", 1, 0, (const sockaddr *)k.name, k.name_len) == 1, k.what);
		char got[4];
		CHECK_EQ(recv(k.receiver, got, sizeof(got), 0), 1);
		const Event e = vmt::one(cap.mine(), PPME_SENDTO_X, s6);
		CHECK_MSG(vmt::text_of(e, "tuple") ==
				  "[" + std::string(k.src) + "]:" + std::to_string(vmt::local_port(s6)) + "->" + k.dst,
			  std::string(k.what) + ": " + vmt::text_of(e, "tuple"));
		close(s6);
	}
	for (int fd : {srv6, u.srv, u.cli})
		close(fd);
}

/* Socket identities are keyed hashes, not kernel addresses (which on arm64
 * all start 0xffff), and the two ends of a pair still match up. */
VM_TEST(socket_identities_reveal_no_kernel_address)
{
	vmt::NetCapture cap({NR_SOCKETPAIR, NR_SENDTO});
	int sv[2];
	CHECK_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
	CHECK_EQ(send(sv[0], "x", 1, 0), 1);
	const Events ev = cap.mine();
	const Event sp = vmt::one(ev, PPME_SOCKETPAIR_X);
	const uint64_t source = sp.u("source"), peer = sp.u("peer");
	CHECK(source != 0 && peer != 0 && source != peer);
	auto kernel_like = [](uint64_t v) { return (v >> 48) == 0xffff; };
	CHECK_MSG(!(kernel_like(source) && kernel_like(peer)), vmt::text_of(sp, "source"));
	const std::string t = vmt::one(ev, PPME_SENDTO_X, sv[0]).raw("tuple");
	CHECK_EQ(t.size(), 18u);
	uint64_t first, second;
	std::memcpy(&first, t.data() + 1, 8);
	std::memcpy(&second, t.data() + 9, 8);
	CHECK_EQ(first, peer);
	CHECK_EQ(second, source);
	close(sv[0]);
	close(sv[1]);
}

/* A root process that execs a binary it does not own (mode 0555): the
 * exec event's "writable" flag (set: root may override) must be computed
 * without a capability check as the task, which would set PF_SUPERPRIV
 * (0x100 in the flags of /proc/PID/stat) on it. */
VM_TEST(exec_writable_flag_leaves_the_task_untouched)
{
	CHECK_EQ(getuid(), 0u);
	const std::string bin = vmt::read_file("/bin/busybox");
	const char *path = "/tmp/morvo-not-mine";
	const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
	CHECK(fd >= 0);
	CHECK_EQ(write(fd, bin.data(), bin.size()), (ssize_t)bin.size());
	CHECK_EQ(fchown(fd, 1000, 1000), 0);
	CHECK_EQ(fchmod(fd, 0555), 0);
	close(fd);

	vmt::Consumer c;
	CHECK_EQ(vmt::load_module(), 0);
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT, vmt::TP_EXEC}, {NR_EXECVE});
	int out[2];
	CHECK_EQ(pipe(out), 0);
	const pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], 1);
		const char *argv[] = {"cat", "/proc/self/stat", nullptr};
		execv(path, const_cast<char **>(argv));
		_exit(127);
	}
	close(out[1]);
	std::string stat;
	char b[512];
	for (ssize_t n; (n = read(out[0], b, sizeof(b))) > 0;)
		stat.append(b, (size_t)n);
	close(out[0]);
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	const Events ev = vmt::select(c.drain(), [&](const Event &e) { return e.type() == PPME_EXECVE_8_X && e.tid() == pid; });
	CHECK_MSG(ev.size() == 1u, stat);
	CHECK_MSG(ev[0].u("flags") & 0x1u, "root may write any file: writable");
	/* Field 9 of the stat line, counted after the command's parenthesis. */
	const size_t close_paren = stat.rfind(')');
	CHECK(close_paren != std::string::npos);
	std::vector<std::string> fields;
	std::string f;
	for (char ch : stat.substr(close_paren + 2)) {
		if (ch == ' ') {
			fields.push_back(f);
			f.clear();
		} else {
			f += ch;
		}
	}
	CHECK(fields.size() > 6);
	const unsigned long flags = std::stoul(fields[6]);
	CHECK_MSG(!(flags & 0x100), "PF_SUPERPRIV set on the traced task: " + stat);
	unlink(path);
}

/* A statsd port of 0 is no port: it must not give every socket without a
 * remote port (an unconnected one) the larger statsd snaplen. */
VM_TEST(statsd_port_zero_matches_nothing)
{
	vmt::NetCapture cap({vmt::NR_WRITE});
	morvo::DeviceSet &set = cap.c.set();
	CHECK_EQ(set.set_dynamic_snaplen(true), 0);
	CHECK_EQ(set.set_statsd_port(0), 0);
	const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	const std::string payload(300, 'm');
	CHECK_EQ(write(s, payload.data(), payload.size()), -1); /* no destination */
	const Event w = vmt::one(cap.mine(), PPME_WRITE_X, s);
	CHECK_EQ(w.i("res"), -EDESTADDRREQ);
	CHECK_EQ(w.raw("data").size(), 80u);
	close(s);
}

/* clone3(CLONE_INTO_CGROUP): the child starts in the cgroup named, and its
 * fork event reports that cgroup, not the parent's. */
VM_TEST(clone_into_cgroup_reports_the_childs_cgroups)
{
	mkdir("/tmp/morvo-cg2", 0755);
	if (mount("none", "/tmp/morvo-cg2", "cgroup2", 0, nullptr) != 0)
		CHECK_MSG(errno == EBUSY, std::string("mount cgroup2: ") + std::strerror(errno));
	CHECK(mkdir("/tmp/morvo-cg2/into", 0755) == 0 || errno == EEXIST);
	const int ctl = open("/tmp/morvo-cg2/cgroup.subtree_control", O_WRONLY | O_CLOEXEC);
	CHECK(ctl >= 0);
	CHECK_EQ(write(ctl, "+pids", 5), 5);
	close(ctl);
	const int cg = open("/tmp/morvo-cg2/into", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	CHECK(cg >= 0);

	vmt::Consumer c;
	CHECK_EQ(vmt::load_module(), 0);
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT, vmt::TP_FORK}, {NR_CLONE3});
	uint64_t ca[11] = {};
	ca[0] = 0x200000000ull; /* CLONE_INTO_CGROUP */
	ca[4] = SIGCHLD;
	ca[10] = (uint64_t)cg;
	const long pid = syscall(SYS_clone3, ca, sizeof(ca));
	if (pid == 0)
		_exit(0);
	CHECK(pid > 0);
	int st = 0;
	CHECK_EQ(waitpid((pid_t)pid, &st, 0), (pid_t)pid);
	const Events ev = vmt::select(c.drain(), [&](const Event &e) { return e.tid() == pid && e.i("res") == 0; });
	CHECK_MSG(ev.size() == 1u, vmt::summary(ev));
	const std::string cgroups = ev[0].raw("cgroups");
	CHECK_MSG(cgroups.find(std::string("pids=/into\0", 11)) != std::string::npos, cgroups);
	close(cg);
	rmdir("/tmp/morvo-cg2/into");
}

VM_TEST_MAIN()
