/*
 * Builders of the simulated sockets and the descriptors that refer to them.
 * The descriptors are slots of the task's table of the files area.
 */
#include "net_model.h"
#include "fs_model.h"
#include "world.h"

#include <arpa/inet.h>
#include <cstring>

namespace sim {

namespace {

std::array<u8, 16> parse_addr(int family, const std::string &text)
{
	std::array<u8, 16> out{};
	if (!text.empty() && inet_pton(family, text.c_str(), out.data()) != 1)
		detail::fatal("not an address of family %d: %s", family, text.c_str());
	return out;
}

std::shared_ptr<Socket> inet_socket(u16 family, u16 type, const Endpoint &local, const Endpoint &remote)
{
	auto s = std::make_shared<Socket>();
	s->family = family;
	s->type = type;
	s->rcv_saddr = s->saddr = parse_addr(family, local.addr);
	s->sport = local.port;
	s->daddr = parse_addr(family, remote.addr);
	s->dport = remote.port;
	// The remote address alone decides: a remote with a port but no address stays closed, yet
	// keeps that dport.
	s->state = remote.addr.empty() ? TCP_CLOSE_STATE : TCP_ESTABLISHED_STATE;
	return s;
}

} // namespace

std::shared_ptr<Socket> inet4_socket(u16 type, const Endpoint &local, const Endpoint &remote)
{
	return inet_socket(PLAT_AF_INET, type, local, remote);
}

std::shared_ptr<Socket> inet6_socket(u16 type, const Endpoint &local, const Endpoint &remote)
{
	return inet_socket(PLAT_AF_INET6, type, local, remote);
}

void unix_bind(Socket &s, std::string_view name)
{
	/* The kernel keeps a path name with its NUL (unix_mkname) and an
	 * abstract one exactly as given. */
	const bool path = !name.empty() && name[0] != '\0';
	// The family takes 2 bytes: "/a" needs 2 + 2 + 1 = 5, an abstract name of the same size 4.
	const size_t len = 2 + name.size() + (path ? 1 : 0);
	if (len > PLAT_SOCK_NAME_BYTES)
		detail::fatal("local socket name of %zu bytes", name.size());
	// The zero fill supplies a path's final NUL, since the copy below stops at name.size().
	s.name.assign(len, 0);
	const u16 family = PLAT_AF_UNIX;
	std::memcpy(s.name.data(), &family, 2);
	std::memcpy(s.name.data() + 2, name.data(), name.size());
}

std::shared_ptr<Socket> unix_socket(u16 type, std::string_view name)
{
	auto s = std::make_shared<Socket>();
	s->family = PLAT_AF_UNIX;
	s->type = type;
	// unix_bind would store a 2-byte family even for an empty name; skipping it keeps the name
	// empty, which marks the socket as unbound.
	if (!name.empty())
		unix_bind(*s, name);
	return s;
}

void unix_connect(const std::shared_ptr<Socket> &a, const std::shared_ptr<Socket> &b)
{
	// Peers are weak pointers, so neither end keeps the other alive; once one is destroyed,
	// plat_fd_sock_info reports peer identity 0.
	a->peer = b;
	b->peer = a;
	a->state = b->state = TCP_ESTABLISHED_STATE;
}

void listen_with_queue(Socket &s, u32 max_backlog, u32 pending)
{
	s.state = TCP_LISTEN_STATE;
	s.max_ack_backlog = max_backlog;
	// Dropping earlier entries makes the reported ack_backlog equal pending, which may exceed
	// max_backlog.
	s.accept_queue.clear();
	for (u32 i = 0; i < pending; i++)
		s.accept_queue.push_back(std::make_shared<Socket>());
}

void install_socket(Task *t, s32 fd, std::shared_ptr<Socket> s)
{
	// A null socket would read back as -ENOTSOCK, just like install_non_socket.
	if (!s)
		detail::fatal("install_socket(%d): no socket; use install_non_socket", fd);
	auto f = std::make_shared<OpenFile>();
	f->f_mode = FMODE_READ | FMODE_WRITE;
	f->socket = std::move(s);
	install_fd(t, std::move(f), fd);
}

void install_non_socket(Task *t, s32 fd) { install_fd(t, std::make_shared<OpenFile>(), fd); }

} // namespace sim
