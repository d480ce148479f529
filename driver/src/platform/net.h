/*
 * Sockets: what the driver reads of the socket behind a descriptor of the
 * current task.
 *
 * [probe]: the accessor never sleeps, allocates or faults, and holds what it
 * takes (a file reference, at most one trylock) only for its own duration.
 */
#ifndef MORVO_PLATFORM_NET_H
#define MORVO_PLATFORM_NET_H

#include "types.h"

PLAT_EXTERN_C_BEGIN

/* Address families the driver encodes, with the kernel's values. */
#define PLAT_AF_UNSPEC 0
#define PLAT_AF_UNIX 1
#define PLAT_AF_INET 2
#define PLAT_AF_INET6 10

/* Socket types (sk_type): a byte stream, datagrams. */
#define PLAT_SOCK_STREAM 1
#define PLAT_SOCK_DGRAM 2

/* Bytes of a local socket name as the kernel stores it (a struct
 * sockaddr_un, family included), bounded by the generic address storage. */
#define PLAT_SOCK_NAME_BYTES 128u

/* The descriptor is a socket, but no protocol socket is attached to it. */
#define PLAT_SOCK_NO_SK 1

/*
 * Snapshot of the protocol socket (struct sock) behind a descriptor.
 *
 * Lifetime: a plain copy on the caller's stack; nothing in it refers to
 * kernel memory, so it stays valid after the call. The identities are
 * kernel addresses used only as opaque values: equal for every event about
 * the same live socket, never dereferenced, and never reported as they are
 * (the core reports a keyed hash of them).
 *
 * Rule: the accessor holds a reference on the descriptor's file while it
 * reads, which keeps the socket alive; the fields are read without the
 * socket lock, so a concurrent connect or bind may yield a mix of old and
 * new values. A local socket's peer is read under the socket's state lock,
 * taken with a trylock; when that lock is busy the peer's identity is still
 * given but its name reads as unnamed.
 *
 * Absent: fields of other families are 0. An unbound local socket, or one
 * without peer, has name_len (peer_name_len) 0; peer_identity 0 means no
 * peer. An unconnected IP socket has daddr and dport 0.
 */
struct plat_sock_info {
	plat_u64 identity;      /* the struct sock */
	plat_u64 peer_identity; /* local sockets: the peer's struct sock */
	plat_u16 family;        /* sk_family */
	plat_u16 type;          /* sk_type */
	plat_u8 state;          /* sk_state */
	/* IPv4 (first 4 bytes) and IPv6, network order as the kernel holds
	 * them: the bound receive address, the source address (inet_saddr,
	 * or the IPv6 source of the socket's IPv6 information) and the
	 * connected destination. */
	plat_u8 rcv_saddr[16];
	plat_u8 saddr[16];
	plat_u8 daddr[16];
	plat_u16 sport; /* host order */
	plat_u16 dport; /* host order */
	/* Listening sockets: connections waiting to be accepted, and the
	 * backlog given to listen(). */
	plat_u32 ack_backlog;
	plat_u32 max_ack_backlog;
	/* Local sockets: the bound names of the socket and of its peer. */
	plat_u32 name_len;
	plat_u32 peer_name_len;
	plat_u8 name[PLAT_SOCK_NAME_BYTES];
	plat_u8 peer_name[PLAT_SOCK_NAME_BYTES];
};

/*
 * The socket behind descriptor `fd` of the current task: 0 with *out
 * filled; PLAT_SOCK_NO_SK when it is a socket without a protocol socket
 * (*out untouched); or the negative errno of the lookup (-EBADF: no such
 * descriptor, -ENOTSOCK: not a socket).
 */
int plat_fd_sock_info(plat_s32 fd, struct plat_sock_info *out) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
