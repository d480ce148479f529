/*
 * How many payload bytes one buffer parameter may carry: the consumer's
 * snaplen, raised with dynamic snaplen on for sockets by the ports of the
 * connection and by what the first payload bytes look like.
 *
 * Probe context, once per captured payload and per consumer. The consumer's
 * settings are read without locking (a control command may change them
 * between two events); the socket is read through its snapshot accessor,
 * which holds its reference only for its own call; at most one message
 * header and one socket address are read from user memory. A lookup or a
 * read that fails never fails the event: the rule falls back to the base
 * length or to a remote port of 0.
 */
#include "snaplen.h"
#include "dpi_lookahead.h"
#include "push_params.h"
#include "../platform/net.h"
#include "../tables/event_types.h"

namespace {

constexpr u16 PORT_DNS = 53;
constexpr u16 PORT_MYSQL = 3306;
constexpr u16 PORT_POSTGRES = 5432;
constexpr u16 PORT_MONGODB = 27017;

constexpr u32 FULL_CAPTURE_LEN = 16000;
constexpr u32 APP_TRAFFIC_LEN = 2000;
constexpr u32 DNS_LEN = 512;

/* Message headers (struct msghdr, struct compat_msghdr): the name pointer
 * is the first field. */
constexpr u32 MSGHDR_BYTES = 56;
constexpr u32 COMPAT_MSGHDR_BYTES = 28;
/* The address read for its port: a sockaddr_in or a sockaddr_in6. */
constexpr u32 SOCKADDR_IN4_BYTES = 16;
constexpr u32 SOCKADDR_IN6_BYTES = 28;

/* The address the call supplied for the other end, or null. */
UserAddr call_peer_address(const FillerArgs *args)
{
	switch (args->event_type) {
	case PPME_SENDTO_X:
	case PPME_RECVFROM_X:
		return user_arg(args, 4);
	case PPME_SENDMSG_X:
	case PPME_RECVMSG_X: {
		u8 hdr[MSGHDR_BYTES];
		const UserAddr at = user_arg(args, 1);
		if (args->compat) {
			if (ppm_copy_from_user(hdr, at, COMPAT_MSGHDR_BYTES) != 0)
				return {};
			return UserAddr::compat(get_le32(hdr));
		}
		if (ppm_copy_from_user(hdr, at, MSGHDR_BYTES) != 0)
			return {};
		return UserAddr::native(get_le64(hdr));
	}
	default:
		return {};
	}
}

struct Ports {
	u16 local;
	u16 remote;
};

/* Host-order ports of an IP socket; 0 and 0 for any other family. An
 * unconnected socket's remote port comes from the address of the call. */
Ports socket_ports(const FillerArgs *args, const plat_sock_info &si)
{
	if (si.family != PLAT_AF_INET && si.family != PLAT_AF_INET6)
		return {0, 0};
	Ports p = {si.sport, si.dport};
	if (p.remote != 0)
		return p;
	const UserAddr addr = call_peer_address(args);
	if (addr.is_null())
		return p;
	u8 sa[SOCKADDR_IN6_BYTES];
	const u32 n = si.family == PLAT_AF_INET ? SOCKADDR_IN4_BYTES : SOCKADDR_IN6_BYTES;
	if (ppm_copy_from_user(sa, addr, n) == 0)
		p.remote = (u16)(sa[2] << 8 | sa[3]);
	return p;
}

bool either_port(Ports p, u16 port) { return p.local == port || p.remote == port; }

bool mysql_payload(const u8 *b)
{
	for (u32 i = 0; i < 5; i++)
		if (b[i] == 3)
			return true;
	return b[2] == 0 && b[3] == 0;
}

/* Simple query, parse, execute, or a startup message (protocol 3.0). */
bool postgres_payload(const u8 *b)
{
	if (b[1] == 0 && (b[0] == 'Q' || b[0] == 'P' || b[0] == 'E'))
		return true;
	return b[4] == 0 && b[5] == 3 && b[6] == 0;
}

/* The operation code of a message header: OP_REPLY, or OP_UPDATE to
 * OP_KILL_CURSORS. */
bool mongodb_payload(const u8 *b, u32 len)
{
	if (len < 16)
		return false;
	const u32 op = get_le32(b + 12);
	return op == 1 || (op >= 2001 && op <= 2007);
}

bool http_payload(const u8 *b)
{
	const u32 w = get_le32(b);
	if (w == g_http_get_intval || w == g_http_head_intval || w == g_http_post_intval ||
	    w == g_http_put_intval || w == g_http_delete_intval || w == g_http_trace_intval ||
	    w == g_http_connect_intval || w == g_http_options_intval)
		return true;
	return w == g_http_resp_intval && b[4] == '/';
}

/* The port and content rules, in order; the first that applies decides. */
u32 dynamic_snaplen(const CaptureSettings *c, Ports p, const u8 *b, u32 len, u32 base)
{
	const u16 range_end = PLAT_READ_ONCE(c->fullcapture_port_range_end);
	if (range_end != 0) {
		const u16 range_start = PLAT_READ_ONCE(c->fullcapture_port_range_start);
		if ((p.local >= range_start && p.local <= range_end) ||
		    (p.remote >= range_start && p.remote <= range_end))
			return max_t(base, FULL_CAPTURE_LEN);
	}
	/* Port 0 is no port: it would match every unconnected socket. */
	const u16 statsd = PLAT_READ_ONCE(c->statsd_port);
	if (statsd != 0 && p.remote == statsd)
		return max_t(base, APP_TRAFFIC_LEN);
	if (p.remote == PORT_DNS)
		return max_t(base, DNS_LEN);

	const u32 app = max_t(base, APP_TRAFFIC_LEN);
	if (either_port(p, PORT_MYSQL) && len >= 5)
		return mysql_payload(b) ? app : base;
	if (either_port(p, PORT_POSTGRES) && len >= 7)
		return postgres_payload(b) ? app : base;
	if (either_port(p, PORT_MONGODB) || mongodb_payload(b, len))
		return app;
	if (len >= 5)
		return http_payload(b) ? app : base;
	return base;
}

} // namespace

bool payload_independent_snaplen(const FillerArgs *args, u32 *snaplen)
{
	const CaptureSettings *c = args->settings;
	if (PLAT_READ_ONCE(c->dynamic_snaplen) && args->snaplen_fd != -1)
		return false;
	*snaplen = PLAT_READ_ONCE(c->snaplen);
	return true;
}

u32 compute_snaplen(FillerArgs *args, const u8 *buf, u32 len)
{
	const CaptureSettings *c = args->settings;
	const u32 base = PLAT_READ_ONCE(c->snaplen);
	if (!PLAT_READ_ONCE(c->dynamic_snaplen) || args->snaplen_fd == -1)
		return base;
	plat_sock_info si;
	if (plat_fd_sock_info(args->snaplen_fd, &si) != 0)
		return base;
	return dynamic_snaplen(c, socket_ports(args, si), buf, len, base);
}
