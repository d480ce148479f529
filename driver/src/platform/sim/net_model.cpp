/*
 * Builders of the simulated sockets and the descriptors that refer to them.
 *
 * The descriptors live in a table of this file, keyed by task and number,
 * and renewed with the world; the accessor (net.cpp) reads it without a
 * lock because builders never run while probes read (net_model.h).
 */
#include "net_model.h"
#include "world.h"

#include <arpa/inet.h>
#include <cstring>
#include <map>

namespace sim {

namespace {

struct DescriptorTable {
	u64 generation = ~0ull;
	std::map<std::pair<const Task *, s32>, std::shared_ptr<Socket>> entries;
};

DescriptorTable &table()
{
	static DescriptorTable t;
	const u64 gen = detail::g_generation.load(std::memory_order_acquire);
	if (t.generation != gen) {
		t.entries.clear();
		t.generation = gen;
	}
	return t;
}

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
	const size_t len = 2 + name.size() + (path ? 1 : 0);
	if (len > PLAT_SOCK_NAME_BYTES)
		detail::fatal("local socket name of %zu bytes", name.size());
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
	if (!name.empty())
		unix_bind(*s, name);
	return s;
}

void unix_connect(const std::shared_ptr<Socket> &a, const std::shared_ptr<Socket> &b)
{
	a->peer = b;
	b->peer = a;
	a->state = b->state = TCP_ESTABLISHED_STATE;
}

void listen_with_queue(Socket &s, u32 max_backlog, u32 pending)
{
	s.state = TCP_LISTEN_STATE;
	s.max_ack_backlog = max_backlog;
	s.accept_queue.clear();
	for (u32 i = 0; i < pending; i++)
		s.accept_queue.push_back(std::make_shared<Socket>());
}

void install_socket(Task *t, s32 fd, std::shared_ptr<Socket> s)
{
	if (!s)
		detail::fatal("install_socket(%d): no socket; use install_non_socket", fd);
	table().entries[{t, fd}] = std::move(s);
}

void install_non_socket(Task *t, s32 fd) { table().entries[{t, fd}] = nullptr; }

void close_descriptor(Task *t, s32 fd) { table().entries.erase({t, fd}); }

namespace detail {

SocketDescriptor socket_descriptor(const Task *t, s32 fd)
{
	auto &e = table().entries;
	auto it = e.find({t, fd});
	if (it == e.end())
		return {};
	return {true, it->second.get()};
}

} // namespace detail

} // namespace sim
