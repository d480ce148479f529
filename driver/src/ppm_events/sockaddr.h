/*
 * Socket addresses and tuples as events carry them: one endpoint passed by
 * the traced process (PARAM_SOCKADDR), and both endpoints of the socket
 * behind a descriptor ordered by the direction of the traffic
 * (PARAM_SOCKTUPLE).
 *
 * Probe context: user memory is read through ppm_copy_from_user, sockets
 * through the platform's snapshot accessor; the encoders write into a
 * caller's buffer (the fillers use the scratch page) and never allocate.
 *
 * Wire forms, after a family byte (1 local, 2 IPv4, 10 IPv6): addresses in
 * network order as the kernel holds them, ports as little-endian u16
 * numbers, local socket identities as little-endian u64.
 *   address: IPv4 addr port (7), IPv6 addr port (19), local path NUL (2+n)
 *   tuple:   IPv4 src sport dst dport (13), IPv6 the same (37),
 *            local src-identity dst-identity path NUL (18+n), the
 *            identities keyed hashes (socket_identity.h)
 * Any other family encodes as nothing (an empty parameter).
 */
#ifndef MORVO_PPM_EVENTS_SOCKADDR_H
#define MORVO_PPM_EVENTS_SOCKADDR_H

#include "user_access.h"

/* The kernel's generic socket-address storage. */
constexpr u32 SOCKADDR_STORAGE_BYTES = 128;
/* The longest encoding: a local tuple with a 107-character path. */
constexpr u32 SOCKTUPLE_MAX_BYTES = 17 + 107 + 1;

/*
 * Copies `len` bytes of a user socket address into `kbuf`
 * (SOCKADDR_STORAGE_BYTES, zero-filled by the caller). 0 (also for len 0),
 * -EINVAL when len exceeds the storage, -EFAULT when it cannot be read.
 */
[[nodiscard]] int addr_to_kernel(UserAddr uaddr, u32 len, u8 *kbuf);

/*
 * PARAM_SOCKADDR bytes of a kernel copy of a user address (`len` as the
 * process supplied it, at most the storage) at `target`; returns their
 * length, 0 for a family not encoded. For a local address it terminates
 * the copy at `len` first.
 */
u16 pack_addr(u8 *kaddr, u32 len, u8 *target);

/*
 * PARAM_SOCKTUPLE bytes of the socket behind descriptor `fd` of the current
 * task at `target`; returns their length, 0 when it is no socket or of a
 * family not encoded. `uaddr` (a kernel copy made by addr_to_kernel, of the
 * supplied length `ulen`) names the remote end when `use_uaddr` is set and
 * the rules of the direction allow; an unnamed local socket may take its
 * path from it, terminating it at `ulen`.
 */
u16 fd_to_socktuple(s32 fd, u8 *uaddr, u32 ulen, bool use_uaddr, bool inbound, u8 *target);

/* A user socket address copied into kernel memory for the encoders. */
struct UserSockaddr {
	u8 buf[SOCKADDR_STORAGE_BYTES];
	u32 len;
	/* The pointer and the length were both non-zero and the copy worked. */
	bool usable;
};
void read_user_sockaddr(UserSockaddr *a, UserAddr uaddr, u32 len);

#endif
