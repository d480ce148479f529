/*
 * Fillers of the socket data calls: send, sendto, sendmsg, sendmmsg, recv,
 * recvfrom, recvmsg, recvmmsg. The payload is cut by the snaplen rules of
 * the call's socket; the tuple orders the endpoints by the direction of the
 * data (a send goes from the local end, a receive comes to it).
 *
 * Probe context; see filler_helpers.h. Message headers and the addresses
 * they name are read after the call, as the kernel filled them in. The
 * multi-message calls are recorded once per message the call processed
 * (one event for a failure or a result of 0): the probe asks with each
 * index in turn.
 */
#include "fillers.h"
#include "socket_helpers.h"
#include "../ppm_events/iovec.h"
#include "../platform/net.h"

namespace {

/* Fields of struct msghdr (64-bit) and struct compat_msghdr. */
constexpr u32 MSGHDR_BYTES = 56;
constexpr u32 COMPAT_MSGHDR_BYTES = 28;

/* The name of a message, when it has one that could be copied. */
void read_msg_name(const MsgHeader &h, UserSockaddr *ua) { read_user_sockaddr(ua, h.name, h.namelen); }

/* "msgcontrol": the control bytes of a received message, cut by the
 * snaplen rules when the payload gathering switched them on. */
[[nodiscard]] int push_msgcontrol(FillerArgs *args, const MsgHeader &h)
{
	if (h.control.is_null() || !h.controllen)
		return push_empty(args);
	return push_user_bytes(args, h.control, (u32)min_t<u64>(h.controllen, 0xffffffffu));
}

/* send and sendto: a failed or short send still shows what was offered. */
[[nodiscard]] int send_common(FillerArgs *args, UserSockaddr *ua)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res);
	p.then(push_user_payload, user_arg(args, 1), res > 0 ? res : (s64)(u32)args->args[2]);
	p.ints(arg_fd(args, 0), (u32)args->args[2]);
	if (res < 0)
		p.empty();
	else
		p.then(push_socktuple, (s32)args->args[0], ua, false);
	return p.result();
}

/* Message i of a sendmmsg/recvmmsg array (the element address is taken in
 * 32 bits for a 32-bit task). */
bool read_mmsg(FillerArgs *args, MsgHeader *h, u32 *msg_len)
{
	const u64 at = args->args[1] + args->event->syscall.mmsg_index * mmsghdr_size(args);
	return read_msghdr(args, UserAddr::of_task(at, args->compat), h, msg_len);
}

/* "size" and "data" of a received message of `res` bytes: the size as the
 * vectors bound it, the data as far as the kernel wrote it. */
[[nodiscard]] int push_received_iovs(FillerArgs *args, const MsgHeader &h, s64 res, u64 flags)
{
	const s64 written = received_bytes(args, res, ~0ull, flags);
	if (written == res)
		return parse_task_iovs(args, h.iov, h.iovlen, res, (u32)(IOV_PUSH_SIZE | IOV_PUSH_DATA));
	EventParams p(args);
	p.then(parse_task_iovs, h.iov, h.iovlen, res, (u32)IOV_PUSH_SIZE);
	p.then(parse_task_iovs, h.iov, h.iovlen, written, (u32)IOV_PUSH_DATA);
	return p.result();
}

[[nodiscard]] int push_res_fd_nothing(FillerArgs *args, s64 res, u32 empties)
{
	EventParams p(args);
	p.ints(res, arg_fd(args, 0), 0u);
	for (u32 i = 0; i < empties; i++)
		p.empty();
	return p.result();
}

} // namespace

bool read_msghdr(const FillerArgs *args, UserAddr at, MsgHeader *h, u32 *msg_len)
{
	u8 raw[MSGHDR_BYTES + 8];
	if (args->compat) {
		if (ppm_copy_from_user(raw, at, COMPAT_MSGHDR_BYTES + (msg_len ? 4 : 0)) != 0)
			return false;
		*h = {UserAddr::compat(get_le32(raw)),	    get_le32(raw + 4),
		      UserAddr::compat(get_le32(raw + 8)),  get_le32(raw + 12),
		      UserAddr::compat(get_le32(raw + 16)), get_le32(raw + 20)};
		if (msg_len)
			*msg_len = get_le32(raw + COMPAT_MSGHDR_BYTES);
		return true;
	}
	if (ppm_copy_from_user(raw, at, MSGHDR_BYTES + (msg_len ? 4 : 0)) != 0)
		return false;
	*h = {UserAddr::native(get_le64(raw)),	    get_le32(raw + 8),	 UserAddr::native(get_le64(raw + 16)),
	      get_le64(raw + 24),		    UserAddr::native(get_le64(raw + 32)), get_le64(raw + 40)};
	if (msg_len)
		*msg_len = get_le32(raw + MSGHDR_BYTES);
	return true;
}

s64 received_bytes(const FillerArgs *args, s64 res, u64 len, u64 flags)
{
	if (res <= 0)
		return res;
	if (flags & KERNEL_MSG_TRUNC) {
		plat_sock_info si;
		if (plat_fd_sock_info((s32)args->args[0], &si) == 0 && si.type == PLAT_SOCK_STREAM &&
		    (si.family == PLAT_AF_INET || si.family == PLAT_AF_INET6))
			return 0;
	}
	return (s64)min_t<u64>((u64)res, len);
}

int f_sys_send_x(FillerArgs *args) { return send_common(args, nullptr); }

int f_sys_sendto_x(FillerArgs *args)
{
	UserSockaddr ua;
	read_user_sockaddr(&ua, user_arg(args, 4), (u32)args->args[5]);
	return send_common(args, &ua);
}

int f_sys_recv_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res);
	p.then(push_user_payload, user_arg(args, 1), received_bytes(args, res, args->args[2], args->args[3]));
	p.ints(arg_fd(args, 0), (u32)args->args[2]);
	if (res < 0)
		p.empty();
	else
		p.then(push_socktuple, (s32)args->args[0], (UserSockaddr *)nullptr, true);
	return p.result();
}

/* The source address, when the caller asked for it, names the sender of an
 * unconnected socket. */
int f_sys_recvfrom_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res);
	if (res < 0) {
		p.empty();
		p.empty();
	} else {
		p.then(push_user_payload, user_arg(args, 1),
		       received_bytes(args, res, args->args[2], args->args[3]));
		UserSockaddr ua;
		ua.usable = false;
		const UserAddr addr = user_arg(args, 4), lenp = user_arg(args, 5);
		if (p.ok() && !addr.is_null() && !lenp.is_null()) {
			u32 len;
			if (ppm_copy_from_user(&len, lenp, 4) != 0)
				return FILL_USER_FAULT;
			read_user_sockaddr(&ua, addr, len);
		}
		p.then(push_socktuple, (s32)args->args[0], &ua, true);
	}
	p.ints(arg_fd(args, 0), (u32)args->args[2]);
	return p.result();
}

/* An unreadable header still gives an event, with nothing but the result. */
int f_sys_sendmsg_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res);
	if (!p.ok())
		return p.result();
	MsgHeader h;
	if (!read_msghdr(args, user_arg(args, 1), &h)) {
		for (u32 i = 0; i < 4; i++)
			p.empty();
		return p.result();
	}
	const s64 snaplen = iov_writer_snaplen(args);
	p.then(parse_task_iovs, h.iov, h.iovlen, snaplen, (u32)(IOV_PUSH_DATA | IOV_IS_WRITE));
	p.ints(arg_fd(args, 0));
	p.then(parse_task_iovs, h.iov, h.iovlen, snaplen, (u32)(IOV_PUSH_SIZE | IOV_IS_WRITE));
	if (res < 0) {
		p.empty();
	} else if (p.ok()) {
		UserSockaddr ua;
		read_msg_name(h, &ua);
		p.then(push_socktuple, (s32)args->args[0], &ua, false);
	}
	return p.result();
}

int f_sys_recvmsg_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res);
	if (!p.ok())
		return p.result();
	if (res < 0) {
		p.ints(0);
		for (u32 i = 0; i < 3; i++)
			p.empty();
		p.ints(arg_fd(args, 0));
		return p.result();
	}
	MsgHeader h;
	if (!read_msghdr(args, user_arg(args, 1), &h))
		return FILL_USER_FAULT;
	p.then(push_received_iovs, h, res, args->args[2]);
	if (p.ok()) {
		UserSockaddr ua;
		read_msg_name(h, &ua);
		p.then(push_socktuple, (s32)args->args[0], &ua, true);
	}
	p.then(push_msgcontrol, h);
	p.ints(arg_fd(args, 0));
	return p.result();
}

/* A message without a name gets no tuple, even on a connected socket. */
int f_sys_sendmmsg_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	MsgHeader h;
	u32 msg_len = 0;
	if (res <= 0 || !read_mmsg(args, &h, &msg_len))
		return push_res_fd_nothing(args, res, 2);
	EventParams p(args);
	p.ints((s64)msg_len, arg_fd(args, 0));
	p.then(parse_task_iovs, h.iov, h.iovlen, iov_writer_snaplen(args),
	       (u32)(IOV_PUSH_SIZE | IOV_PUSH_DATA | IOV_IS_WRITE));
	if (!p.ok())
		return p.result();
	UserSockaddr ua;
	read_msg_name(h, &ua);
	return ua.usable ? push_socktuple(args, (s32)args->args[0], &ua, false) : push_empty(args);
}

int f_sys_recvmmsg_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	if (res <= 0)
		return push_res_fd_nothing(args, res, 3);
	MsgHeader h;
	u32 msg_len = 0;
	if (!read_mmsg(args, &h, &msg_len))
		return FILL_USER_FAULT;
	EventParams p(args);
	p.ints((s64)msg_len, arg_fd(args, 0));
	p.then(push_received_iovs, h, (s64)msg_len, args->args[3]);
	if (p.ok()) {
		UserSockaddr ua;
		read_msg_name(h, &ua);
		if (ua.usable)
			p.then(push_socktuple, (s32)args->args[0], &ua, true);
		else
			p.empty();
	}
	p.then(push_msgcontrol, h);
	return p.result();
}
