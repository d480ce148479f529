/*
 * Fillers of the socket calls that create, name, connect and configure
 * sockets (socket, socketpair, bind, connect, listen, accept, accept4,
 * shutdown, setsockopt, getsockopt), with the conversions of socket
 * families, socket flags, option levels and names, option values and
 * shutdown modes to wire values.
 *
 * Probe context; see filler_helpers.h. User memory is read after the call,
 * as the kernel left it (a getsockopt value is the one it returned).
 */
#include "fillers.h"
#include "socket_helpers.h"
#include "kernel_fcntl.h"
#include "../tables/file_flags.h"
#include "../platform/net.h"
#include "../ppm_events/socket_identity.h"

namespace {

/* Families 27 and 28 and those from 40 up have no wire name. */
constexpr u32 socket_family_to_wire(u64 domain)
{
	const u8 f = (u8)domain;
	return (f <= 26 || (f >= 29 && f <= 39)) ? f : 0;
}

/* SOCK_NONBLOCK and SOCK_CLOEXEC, the kernel's O_NONBLOCK and O_CLOEXEC
 * bits, as the file_flags bits of those; the type bits are dropped. */
constexpr BitMap socket_flag_bits[] = {
	{KERNEL_O_NONBLOCK, WIRE_O_NONBLOCK},
	{KERNEL_O_CLOEXEC, WIRE_O_CLOEXEC},
};
constexpr u32 socket_flags_to_wire(u64 flags) { return map_bits(flags, socket_flag_bits); }

constexpr s32 SOL_SOCKET_LEVEL = 1;
constexpr s32 SOL_TCP_LEVEL = 6; /* IPPROTO_TCP */

constexpr u8 sockopt_level_to_wire(s32 level) { return level == SOL_SOCKET_LEVEL ? 1 : level == SOL_TCP_LEVEL ? 2 : 0; }

/* Socket-level option names (asm-generic/socket.h) to sockopt_options;
 * only SOL_SOCKET names are known. */
constexpr u8 sockopt_name_to_wire(s32 level, s32 name)
{
	if (level != SOL_SOCKET_LEVEL)
		return 0;
	if ((name >= 1 && name <= 28) || (name >= 30 && name <= 34) || name == 36 || (name >= 38 && name <= 50))
		return (u8)name;
	switch (name) {
	case 55: return 52; /* SO_MEMINFO */
	case 57: return 53; /* SO_COOKIE */
	case 59: return 51; /* SO_PEERGROUPS */
	case 66: return 20; /* SO_RCVTIMEO_NEW */
	case 67: return 21; /* SO_SNDTIMEO_NEW */
	default: return 0;
	}
}

static_assert(socket_family_to_wire(10) == 10 && socket_family_to_wire(27) == 0 && socket_family_to_wire(40) == 0);
static_assert(sockopt_name_to_wire(1, 66) == 20 && sockopt_name_to_wire(6, 1) == 0);

/* shutdown_how names 0xffff "unknown", of which the 8-bit field keeps 0xff. */
constexpr u8 shutdown_how_to_wire(u64 how)
{
	const u8 h = (u8)how;
	return h <= 2 ? h : 0xff;
}

/* Rows of sockopt_dynamic_param. */
enum SockoptValue : u8 {
	SOCKOPT_BYTES = 0,
	SOCKOPT_ERRNO = 1,
	SOCKOPT_UINT32 = 2,
	SOCKOPT_UINT64 = 3,
	SOCKOPT_RELTIME = 4,
};

/* How a SOL_SOCKET option's value is recorded, by its kernel name. */
SockoptValue sockopt_value_kind(s32 name)
{
	switch (name) {
	case 4: /* SO_ERROR */
		return SOCKOPT_ERRNO;
	case 57: /* SO_COOKIE */
		return SOCKOPT_UINT64;
	case 20: case 21: case 66: case 67: /* the receive and send timeouts */
		return SOCKOPT_RELTIME;
	case 1: case 2: case 3: case 14: case 15: case 16: case 18: case 19: case 27: case 36:
		return SOCKOPT_UINT32;
	default:
		if ((name >= 5 && name <= 12) || (name >= 22 && name <= 25) || (name >= 30 && name <= 34) ||
		    (name >= 38 && name <= 49))
			return SOCKOPT_UINT32;
		return SOCKOPT_BYTES;
	}
}

/* "val": the option value at user address `ptr`, typed by the kernel level
 * and name; a value that cannot be read is recorded as 0. */
[[nodiscard]] int parse_sockopt(FillerArgs *args, s32 level, s32 name, UserAddr ptr, u32 optlen)
{
	const SockoptValue kind = level == SOL_SOCKET_LEVEL ? sockopt_value_kind(name) : SOCKOPT_BYTES;
	switch (kind) {
	case SOCKOPT_ERRNO:
	case SOCKOPT_UINT32: {
		s32 v = 0;
		if (ppm_copy_from_user(&v, ptr, 4) != 0)
			v = 0;
		return push_dynamic(args, kind, kind == SOCKOPT_ERRNO ? (u64)-(s64)v : (u64)(u32)v);
	}
	case SOCKOPT_UINT64: {
		u64 v = 0;
		if (ppm_copy_from_user(&v, ptr, 8) != 0)
			v = 0;
		return push_dynamic(args, kind, v);
	}
	case SOCKOPT_RELTIME: {
		s64 tv[2] = {}; /* seconds, microseconds */
		u64 ns = 0;
		if (ppm_copy_from_user(tv, ptr, sizeof(tv)) == 0)
			ns = (u64)tv[0] * 1000000000ull + (u64)tv[1] * 1000ull;
		return push_dynamic(args, kind, ns);
	}
	case SOCKOPT_BYTES:
	default:
		return push_dynamic_user_bytes(args, SOCKOPT_BYTES, ptr, optlen);
	}
}

[[nodiscard]] int sockopt_common(FillerArgs *args, u32 optlen)
{
	const s32 level = (s32)args->args[1];
	const s32 name = (s32)args->args[2];
	EventParams p(args);
	p.ints(filler_retval(args), arg_fd(args, 0), sockopt_level_to_wire(level), sockopt_name_to_wire(level, name));
	p.then(parse_sockopt, level, name, user_arg(args, 3), optlen);
	p.ints(optlen);
	return p.result();
}

/* "addr" of bind and connect: arguments 1 and 2. */
void read_call_sockaddr(const FillerArgs *args, UserSockaddr *ua)
{
	read_user_sockaddr(ua, user_arg(args, 1), (u32)args->args[2]);
}

/* The accept queue of the listening socket: waiting connections, the
 * maximum, and how full it is in percent. All 0 without a socket. */
struct AcceptQueue {
	u32 len;
	u32 max;
	u8 pct;
};

AcceptQueue accept_queue_of(s32 fd)
{
	plat_sock_info si;
	if (plat_fd_sock_info(fd, &si) != 0)
		return {0, 0, 0};
	const u8 pct = si.max_ack_backlog ? (u8)((u64)si.ack_backlog * 100 / si.max_ack_backlog) : 0;
	return {si.ack_backlog, si.max_ack_backlog, pct};
}

[[nodiscard]] int accept_common(FillerArgs *args)
{
	const s64 fd = (s32)filler_retval(args);
	EventParams p(args);
	p.ints(fd);
	AcceptQueue q = {0, 0, 0};
	if (fd < 0) {
		p.empty();
	} else if (p.ok()) {
		p.then(push_socktuple, (s32)fd, (UserSockaddr *)nullptr, true);
		q = accept_queue_of((s32)args->args[0]);
	}
	p.ints(q.pct, q.len, q.max);
	return p.result();
}

} // namespace

int f_sys_socket_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), socket_family_to_wire(args->args[0]), (u32)args->args[1],
			   (u32)args->args[2], socket_flags_to_wire(args->args[1]));
}

/* The identities of the new pair, as the tuples of its two ends give them. */
int f_sys_socketpair_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	s32 fds[2] = {-1, -1};
	u64 source = 0, peer = 0;
	if (res == 0) {
		if (ppm_copy_from_user(fds, user_arg(args, 3), sizeof(fds)) != 0)
			return FILL_USER_FAULT;
		plat_sock_info si;
		const int found = plat_fd_sock_info(fds[0], &si);
		if (found < 0)
			return FILL_FAILURE; /* closed already: no pair to describe */
		if (found == 0) {
			source = socket_identity(si.identity);
			peer = socket_identity(si.peer_identity);
		}
	}
	return push_ints(args, res, (s64)fds[0], (s64)fds[1], source, peer, (u32)args->args[0],
			   (u32)args->args[1], (u32)args->args[2]);
}

int f_sys_socket_bind_x(FillerArgs *args)
{
	UserSockaddr ua;
	read_call_sockaddr(args, &ua);
	EventParams p(args);
	p.ints(filler_retval(args));
	p.then(push_sockaddr, &ua);
	p.ints(arg_fd(args, 0));
	return p.result();
}

int f_sys_connect_e(FillerArgs *args)
{
	UserSockaddr ua;
	read_call_sockaddr(args, &ua);
	EventParams p(args);
	p.ints(arg_fd(args, 0));
	p.then(push_sockaddr, &ua);
	return p.result();
}

/* A non-blocking connect in progress (-EINPROGRESS) has its tuple already. */
int f_sys_connect_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	UserSockaddr ua;
	read_call_sockaddr(args, &ua);
	EventParams p(args);
	p.ints(res);
	if (res == 0 || res == -EINPROGRESS)
		p.then(push_socktuple, (s32)args->args[0], &ua, false);
	else
		p.empty();
	p.ints(arg_fd(args, 0));
	p.then(push_sockaddr, &ua);
	return p.result();
}

int f_sys_listen_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), (s32)args->args[1]);
}

int f_sys_accept_x(FillerArgs *args) { return accept_common(args); }

int f_sys_accept4_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(accept_common);
	p.ints(socket_flags_to_wire(args->args[3]));
	return p.result();
}

int f_sys_shutdown_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), shutdown_how_to_wire(args->args[1]));
}

int f_sys_setsockopt_x(FillerArgs *args) { return sockopt_common(args, (u32)args->args[4]); }

/* The length the kernel wrote back; 0 when it cannot be read. */
int f_sys_getsockopt_x(FillerArgs *args)
{
	u32 optlen = 0;
	if (ppm_copy_from_user(&optlen, user_arg(args, 4), 4) != 0)
		optlen = 0;
	return sockopt_common(args, optlen);
}
