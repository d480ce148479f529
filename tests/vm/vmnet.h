/*
 * Helpers of the network guest tests: the loopback interface up, sockets
 * bound on it, the events of one call picked out of a capture, and socket
 * parameters as the consumer library prints them (addr:port->addr:port).
 */
#ifndef MORVO_TESTS_VM_VMNET_H
#define MORVO_TESTS_VM_VMNET_H

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "format.h"
#include "vmcapture.h"

namespace vmt {

/* The guest boots with lo down; every case that talks over it calls this. */
inline void loopback_up()
{
	const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	CHECK(s >= 0);
	ifreq ifr = {};
	std::strcpy(ifr.ifr_name, "lo");
	CHECK(ioctl(s, SIOCGIFFLAGS, &ifr) == 0);
	ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
	CHECK(ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
	close(s);
}

/* A loopback address of the family with a port. */
inline sockaddr_storage loopback(int family, uint16_t port)
{
	sockaddr_storage ss = {};
	if (family == AF_INET) {
		auto *sa = (sockaddr_in *)&ss;
		sa->sin_family = AF_INET;
		sa->sin_port = htons(port);
		sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	} else {
		auto *sa = (sockaddr_in6 *)&ss;
		sa->sin6_family = AF_INET6;
		sa->sin6_port = htons(port);
		sa->sin6_addr = in6addr_loopback;
	}
	return ss;
}

inline socklen_t addr_len(int family) { return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

inline uint16_t local_port(int fd)
{
	sockaddr_storage ss = {};
	socklen_t len = sizeof(ss);
	CHECK(getsockname(fd, (sockaddr *)&ss, &len) == 0);
	return ntohs(((sockaddr_in *)&ss)->sin_port); /* same offset in both */
}

/* Two IPv4 datagram sockets on loopback (lo brought up): a server bound to
 * a free port and an unbound client, with the server's address. */
struct UdpPair {
	int srv, cli;
	uint16_t sport;
	sockaddr_storage to; /* the server's address */
};

inline UdpPair udp_pair()
{
	loopback_up();
	const int srv = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), cli = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_storage any = loopback(AF_INET, 0);
	CHECK(bind(srv, (sockaddr *)&any, sizeof(sockaddr_in)) == 0);
	const uint16_t sport = local_port(srv);
	return {srv, cli, sport, loopback(AF_INET, sport)};
}

/* "127.0.0.1:80", "[::1]:80" */
inline std::string endpoint(int family, uint16_t port)
{
	return (family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(port);
}

/* A local socket address; a leading NUL in `name` makes it abstract. */
inline std::pair<sockaddr_un, socklen_t> unix_addr(const std::string &name)
{
	sockaddr_un sa = {};
	sa.sun_family = AF_UNIX;
	std::memcpy(sa.sun_path, name.data(), name.size());
	const socklen_t len = (socklen_t)(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] ? 1 : 0));
	return {sa, len};
}

/* A parameter as the consumer library prints it. */
inline std::string text_of(const Event &e, const char *name)
{
	std::string s;
	morvo::format_value_text(s, e.param(name));
	return s;
}

/* The only event of `type` whose "fd" parameter is `fd` (or any fd, -1). */
inline Event one(const Events &all, uint16_t type, int64_t fd = -1)
{
	Events m = select(all, [&](const Event &e) { return e.type() == type && (fd < 0 || e.i("fd") == fd); });
	CHECK_MSG(m.size() == 1, "event " + std::to_string(type) + " fd " + std::to_string(fd) + ": " +
					 std::to_string(m.size()) + " in " + summary(all));
	return m[0];
}

/* A consumer of this thread's calls on CPU 0, enter and exit. */
struct NetCapture {
	Consumer c;

	explicit NetCapture(std::initializer_list<uint32_t> syscalls)
	{
		CHECK_EQ(load_module(), 0);
		CHECK_EQ(c.open(), 0);
		CHECK_EQ(pin_to_cpu(0), 0);
		c.enable({TP_SYS_ENTER, TP_SYS_EXIT}, syscalls);
	}

	Events mine() { return of_tid(c.drain(), gettid_()); }
};

} // namespace vmt

#endif
