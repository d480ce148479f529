/*
 * The socket accessor of the platform interface over the simulated sockets
 * (net_model.h).
 *
 * Probe side: reads the current task's descriptor and its socket with plain
 * loads, holding nothing; the builders do not run meanwhile.
 */
#include "net_model.h"
#include "world.h"
#include "../net.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using namespace sim;

plat_u32 copy_name(const std::vector<u8> &name, plat_u8 *out)
{
	const size_t n = std::min<size_t>(name.size(), PLAT_SOCK_NAME_BYTES);
	std::memcpy(out, name.data(), n);
	return (plat_u32)n;
}

} // namespace

extern "C" int plat_fd_sock_info(plat_s32 fd, struct plat_sock_info *out) noexcept
{
	const detail::SocketDescriptor d = detail::socket_descriptor(current(), fd);
	if (!d.found)
		return -EBADF;
	if (!d.socket)
		return -ENOTSOCK;
	const Socket &s = *d.socket;
	if (!s.has_sk)
		return PLAT_SOCK_NO_SK;

	std::memset(out, 0, sizeof(*out));
	out->identity = s.identity();
	out->family = s.family;
	out->type = s.type;
	out->state = s.state;
	out->ack_backlog = (plat_u32)s.accept_queue.size();
	out->max_ack_backlog = s.max_ack_backlog;
	if (s.family == PLAT_AF_INET || s.family == PLAT_AF_INET6) {
		std::memcpy(out->rcv_saddr, s.rcv_saddr.data(), 16);
		std::memcpy(out->saddr, s.saddr.data(), 16);
		std::memcpy(out->daddr, s.daddr.data(), 16);
		out->sport = s.sport;
		out->dport = s.dport;
	} else if (s.family == PLAT_AF_UNIX) {
		out->name_len = copy_name(s.name, out->name);
		if (auto peer = s.peer.lock()) {
			out->peer_identity = peer->identity();
			out->peer_name_len = copy_name(peer->name, out->peer_name);
		}
	}
	return 0;
}
