/*
 * The socket accessor of the platform interface over the simulated sockets
 * (net_model.h).
 *
 * Probe side: the descriptor is looked up like the kernel's sockfd_lookup,
 * with a reference on its file (fget, under the table lock) that is dropped
 * before returning; the socket's fields are read with plain loads, the
 * builders do not change them meanwhile.
 */
#include "fs_model.h"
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
	if (n)
		std::memcpy(out, name.data(), n);
	return (plat_u32)n;
}

/* What the lookup finds behind an open file, read into *out. */
int sock_info(const Socket *sock, plat_sock_info *out)
{
	if (!sock)
		return -ENOTSOCK;
	const Socket &s = *sock;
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
			if (!s.state_lock_busy)
				out->peer_name_len = copy_name(peer->name, out->peer_name);
		}
	}
	return 0;
}

} // namespace

extern "C" int plat_fd_sock_info(plat_s32 fd, struct plat_sock_info *out) noexcept
{
	const std::shared_ptr<OpenFile> file = detail::fget(fd);
	if (!file)
		return -EBADF;
	const int r = sock_info(file->socket.get(), out);
	detail::fput(file.get());
	return r;
}
