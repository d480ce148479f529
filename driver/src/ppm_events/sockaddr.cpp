/*
 * Encoders of socket addresses and tuples (see sockaddr.h).
 *
 * The socket fields come from one snapshot (plat_fd_sock_info), read
 * without the socket lock: a socket connected meanwhile by another thread
 * may give a tuple of mixed old and new endpoints, which is accepted. The
 * user address is read once into kernel memory and only that copy is used,
 * so the process cannot change it between the checks and the encoding.
 */
#include "sockaddr.h"
#include "../platform/net.h"
#include "socket_identity.h"

namespace {

/* Offsets of the Linux address layouts (sockaddr_in, sockaddr_in6,
 * sockaddr_un). */
constexpr u32 PORT_OFF = 2;
constexpr u32 IN4_ADDR_OFF = 4;
constexpr u32 IN6_ADDR_OFF = 8;
constexpr u32 UN_PATH_OFF = 2;
constexpr u32 UN_PATH_BYTES = 108;

u16 family_of(const u8 *addr) { return get_le16(addr); }

/* A port in network order, as a number. */
u16 net_port(const u8 *p) { return (u16)(p[0] << 8 | p[1]); }

usize bounded_strlen(const u8 *s, usize max)
{
	usize n = 0;
	while (n < max && s[n])
		n++;
	return n;
}

/* The path text of a local name at `path` (its 108 path bytes): a path name
 * up to 107 characters, an abstract one (leading NUL) from its second byte
 * up to 106; writes it with its NUL and returns the text length, or -1
 * for an unnamed address (both leading bytes NUL). */
s32 put_unix_path(const u8 *path, u8 *out)
{
	const u8 *text;
	usize n;
	if (path[0]) {
		text = path;
		n = bounded_strlen(text, UN_PATH_BYTES - 1);
	} else if (path[1]) {
		text = path + 1;
		n = bounded_strlen(text, UN_PATH_BYTES - 2);
	} else {
		return -1;
	}
	core_memcpy(out, text, n);
	out[n] = '\0';
	return (s32)n;
}

/* One endpoint of an IP socket. */
struct IpEnd {
	const u8 *addr;
	u16 port;
};

bool all_zero(const u8 *p, u32 n)
{
	for (u32 i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
}

u16 put_ip_tuple(const plat_sock_info &si, const u8 *uaddr, bool use_uaddr, bool inbound, u8 *target)
{
	const bool v6 = si.family == PLAT_AF_INET6;
	const u32 alen = v6 ? 16 : 4;
	/* The own name: the bound receive address, or the source address
	 * when the socket is bound to any. */
	const IpEnd local = {all_zero(si.rcv_saddr, alen) ? si.saddr : si.rcv_saddr, si.sport};
	const IpEnd peer = {si.daddr, si.dport};

	/* A connected socket receives from its peer whatever the call says;
	 * a send goes where the call says, except on a connected stream
	 * socket, whose data goes to the peer (the kernel ignores the
	 * address). */
	IpEnd remote = peer;
	const bool connected = si.dport != 0;
	/* An IPv6 datagram socket takes a name of family AF_UNSPEC as no
	 * name at all and sends to its peer (an IPv4 socket, and an IPv6 raw
	 * one, read it as an address of their own family). */
	const bool no_name = !use_uaddr || (!inbound && v6 && si.type == PLAT_SOCK_DGRAM &&
					    family_of(uaddr) == PLAT_AF_UNSPEC);
	u8 mapped[16];
	if (!no_name && (inbound ? !connected : !(connected && si.type == PLAT_SOCK_STREAM))) {
		/* An IPv4 address on a dual-stack IPv6 socket (which the
		 * kernel sends to over IPv4) is read at its own offsets and
		 * shown IPv4-mapped, ::ffff:a.b.c.d. */
		const u16 port = net_port(uaddr + PORT_OFF);
		if (v6 && family_of(uaddr) == PLAT_AF_INET) {
			core_memset(mapped, 0, 10);
			mapped[10] = mapped[11] = 0xff;
			core_memcpy(mapped + 12, uaddr + IN4_ADDR_OFF, 4);
			remote = {mapped, port};
		} else {
			remote = {uaddr + (v6 ? IN6_ADDR_OFF : IN4_ADDR_OFF), port};
		}
	}

	const IpEnd &src = inbound ? remote : local;
	const IpEnd &dst = inbound ? local : remote;
	u8 *p = target;
	*p++ = (u8)si.family;
	core_memcpy(p, src.addr, alen);
	put_le16(p + alen, src.port);
	p += alen + 2;
	core_memcpy(p, dst.addr, alen);
	put_le16(p + alen, dst.port);
	return (u16)(1 + 2 * (alen + 2));
}

/* Both ends of one local connection report the same identity pair: the
 * receiving side first. */
u16 put_unix_tuple(const plat_sock_info &si, u8 *uaddr, u32 ulen, bool use_uaddr, bool inbound, u8 *target)
{
	target[0] = PLAT_AF_UNIX;
	const u64 own = socket_identity(si.identity), peer = socket_identity(si.peer_identity);
	put_le64(target + 1, inbound ? own : peer);
	put_le64(target + 9, inbound ? peer : own);

	u8 name[SOCKADDR_STORAGE_BYTES] = {};
	if (inbound)
		core_memcpy(name, si.name, min_t<u32>(si.name_len, sizeof(name)));
	else
		core_memcpy(name, si.peer_name, min_t<u32>(si.peer_name_len, sizeof(name)));

	s32 n = put_unix_path(name + UN_PATH_OFF, target + 17);
	if (n < 0 && !inbound && use_uaddr) {
		uaddr[min_t<u32>(ulen, SOCKADDR_STORAGE_BYTES - 1)] = '\0';
		n = put_unix_path(uaddr + UN_PATH_OFF, target + 17);
	}
	if (n < 0) {
		n = 0;
		target[17] = '\0';
	}
	return (u16)(17 + n + 1);
}

} // namespace

int addr_to_kernel(UserAddr uaddr, u32 len, u8 *kbuf)
{
	if (len > SOCKADDR_STORAGE_BYTES)
		return -EINVAL;
	if (len == 0)
		return 0;
	return ppm_copy_from_user(kbuf, uaddr, len) == 0 ? 0 : -EFAULT;
}

u16 pack_addr(u8 *kaddr, u32 len, u8 *target)
{
	switch (family_of(kaddr)) {
	case PLAT_AF_INET:
		target[0] = PLAT_AF_INET;
		core_memcpy(target + 1, kaddr + IN4_ADDR_OFF, 4);
		put_le16(target + 5, net_port(kaddr + PORT_OFF));
		return 7;
	case PLAT_AF_INET6:
		target[0] = PLAT_AF_INET6;
		core_memcpy(target + 1, kaddr + IN6_ADDR_OFF, 16);
		put_le16(target + 17, net_port(kaddr + PORT_OFF));
		return 19;
	case PLAT_AF_UNIX: {
		kaddr[min_t<u32>(len, SOCKADDR_STORAGE_BYTES - 1)] = '\0';
		target[0] = PLAT_AF_UNIX;
		s32 n = put_unix_path(kaddr + UN_PATH_OFF, target + 1);
		if (n < 0) {
			n = 0;
			target[1] = '\0';
		}
		return (u16)(1 + n + 1);
	}
	default:
		return 0;
	}
}

u16 fd_to_socktuple(s32 fd, u8 *uaddr, u32 ulen, bool use_uaddr, bool inbound, u8 *target)
{
	plat_sock_info si;
	if (plat_fd_sock_info(fd, &si) != 0)
		return 0;
	use_uaddr = use_uaddr && uaddr;
	switch (si.family) {
	case PLAT_AF_INET:
	case PLAT_AF_INET6:
		return put_ip_tuple(si, uaddr, use_uaddr, inbound, target);
	case PLAT_AF_UNIX:
		return put_unix_tuple(si, uaddr, ulen, use_uaddr, inbound, target);
	default:
		return 0;
	}
}

void read_user_sockaddr(UserSockaddr *a, UserAddr uaddr, u32 len)
{
	core_memset(a->buf, 0, sizeof(a->buf));
	a->len = len;
	a->usable = !uaddr.is_null() && len && addr_to_kernel(uaddr, len, a->buf) == 0;
}
