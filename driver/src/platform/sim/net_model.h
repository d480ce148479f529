/*
 * Simulated sockets and their builders: local (path, abstract, unnamed),
 * IPv4 and IPv6 sockets with both endpoints, a local socket's peer and a
 * listening socket's accept queue, and the descriptors of a task that lead
 * to them (open files of the files area, fs_model.h, whose socket is set).
 *
 * A Socket stands for the kernel's struct socket and its protocol socket;
 * its identity is its own address. Fields are public so that a test can
 * build any state the kernel can be in (a socket without protocol socket,
 * a peer that is gone, an IPv4 socket bound to 0.0.0.0 with a source
 * address chosen later).
 *
 * Concurrency: built and changed by the test's thread while no probe reads
 * them, like the other simulator objects (task.h).
 */
#ifndef MORVO_SIM_NET_MODEL_H
#define MORVO_SIM_NET_MODEL_H

#include "task.h"
#include "../net.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

using u16 = plat_u16;

/* Socket types and TCP states with the kernel's values. */
constexpr u16 SOCK_STREAM_TYPE = 1;
constexpr u16 SOCK_DGRAM_TYPE = 2;
constexpr u8 TCP_ESTABLISHED_STATE = 1;
constexpr u8 TCP_CLOSE_STATE = 7;
constexpr u8 TCP_LISTEN_STATE = 10;

struct Socket {
	u16 family = 0;
	u16 type = SOCK_STREAM_TYPE;
	u8 state = TCP_CLOSE_STATE;
	/* false: a socket whose protocol socket is gone (sock->sk NULL). */
	bool has_sk = true;

	/* IP sockets, network order; IPv4 uses the first 4 bytes. */
	std::array<u8, 16> rcv_saddr{};
	std::array<u8, 16> saddr{};
	std::array<u8, 16> daddr{};
	u16 sport = 0; /* host order */
	u16 dport = 0;

	/* Local sockets: the bound name as a struct sockaddr_un (family
	 * included, as stored by bind; empty: not bound), and the peer. */
	std::vector<u8> name;
	std::weak_ptr<Socket> peer;
	/* The socket's state lock is held elsewhere: the accessor's trylock
	 * fails, so the peer's name is not read (its identity still is). */
	bool state_lock_busy = false;

	/* Listening sockets: connections not yet accepted, and listen()'s
	 * backlog. */
	std::vector<std::shared_ptr<Socket>> accept_queue;
	u32 max_ack_backlog = 0;

	u64 identity() const { return (u64)(plat_uptr)this; }
};

/* One endpoint of an IP socket: a textual address ("10.0.0.1", "::1") and
 * a port. */
struct Endpoint {
	std::string addr;
	u16 port = 0;
};

/* An IPv4 or IPv6 socket with both endpoints set; an empty remote address
 * leaves it unconnected (destination 0, state TCP_CLOSE). The bound and the
 * source address are both the local address. */
std::shared_ptr<Socket> inet4_socket(u16 type, const Endpoint &local, const Endpoint &remote = {});
std::shared_ptr<Socket> inet6_socket(u16 type, const Endpoint &local, const Endpoint &remote = {});

/* A local socket. `name` is the path (a leading NUL makes it abstract);
 * empty leaves it unbound. */
std::shared_ptr<Socket> unix_socket(u16 type, std::string_view name = {});
/* Binds a local socket: the stored name is the family, the path bytes and,
 * for a path name, its NUL, as the kernel stores a bound address. */
void unix_bind(Socket &s, std::string_view name);
/* Makes two local sockets each other's peer, connected. */
void unix_connect(const std::shared_ptr<Socket> &a, const std::shared_ptr<Socket> &b);

/* Puts a socket into the listening state with `pending` connections
 * waiting to be accepted. */
void listen_with_queue(Socket &s, u32 max_backlog, u32 pending);

/* Descriptor `fd` of the task refers to the socket (an open file of no
 * path whose socket is `s`), or, for install_non_socket, to an open file
 * that is no socket. Gives the task a descriptor table if it has none;
 * replaces any earlier descriptor of that number (close_fd of fs_model.h
 * closes one). */
void install_socket(Task *t, s32 fd, std::shared_ptr<Socket> s);
void install_non_socket(Task *t, s32 fd);

} // namespace sim

#endif
