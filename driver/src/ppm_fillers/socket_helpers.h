/*
 * Shapes shared by the network fillers: a user socket address appended as a
 * PARAM_SOCKADDR, a descriptor's tuple appended as a PARAM_SOCKTUPLE, and
 * the message headers of sendmsg/recvmsg and their multi-message forms.
 *
 * Probe context. The encoded bytes are staged in the event's scratch page
 * and appended at once, before anything else uses the page.
 */
#ifndef MORVO_PPM_FILLERS_SOCKET_HELPERS_H
#define MORVO_PPM_FILLERS_SOCKET_HELPERS_H

#include "filler_helpers.h"
#include "../ppm_events/sockaddr.h"

/* "addr": the user address when it could be copied, otherwise empty. */
[[nodiscard]] inline int push_sockaddr(FillerArgs *args, UserSockaddr *ua)
{
	if (!ua->usable)
		return push_empty(args);
	const u16 n = pack_addr(ua->buf, ua->len, args->string_storage);
	return push_kernel_bytes(args, args->string_storage, n);
}

/* "tuple" of descriptor fd; `ua` (may be null) names the remote end as the
 * direction allows. */
[[nodiscard]] inline int push_socktuple(FillerArgs *args, s32 fd, UserSockaddr *ua, bool inbound)
{
	const bool use = ua && ua->usable;
	const u16 n = fd_to_socktuple(fd, use ? ua->buf : nullptr, use ? ua->len : 0, use, inbound,
				      args->string_storage);
	return push_kernel_bytes(args, args->string_storage, n);
}

/* The fields of a struct msghdr (or struct compat_msghdr) the fillers read,
 * widened to 64 bits. */
struct MsgHeader {
	UserAddr name;
	u32 namelen;
	UserAddr iov;
	u64 iovlen;
	UserAddr control;
	u64 controllen;
};

/* Reads the message header at user address `at`; false when it cannot be
 * read. For mmsg_hdr arrays, `msg_len` (may be null) receives the byte
 * count that follows the header. */
[[nodiscard]] bool read_msghdr(const FillerArgs *args, UserAddr at, MsgHeader *h, u32 *msg_len = nullptr);

/*
 * Bytes a receive wrote into a buffer of `len` bytes at most. With MSG_TRUNC
 * a datagram socket returns the datagram's full length, of which only the
 * buffer was written, and a TCP socket discards what it returns without
 * writing anything; whatever else the buffer holds is the caller's own.
 */
constexpr u64 KERNEL_MSG_TRUNC = 0x20;
s64 received_bytes(const FillerArgs *args, s64 res, u64 len, u64 flags);

/* Bytes of one struct mmsghdr (compat_mmsghdr) of the calling task. */
inline u64 mmsghdr_size(const FillerArgs *args) { return args->compat ? 32 : 64; }

#endif
