/*
 * The socket behind a descriptor of the current task.
 *
 * Probe context (a syscall tracepoint of the traced task, preemption
 * disabled). sockfd_lookup takes a reference on the descriptor's file
 * (fget: an RCU lookup of the descriptor table plus an atomic increment
 * that fails on a file already being released); it never sleeps. That
 * reference, not RCU alone, is what keeps the socket and its struct sock
 * alive while they are read: a file found under RCU only could be closed by
 * another thread meanwhile, and its socket released and freed at once.
 * sockfd_put is fput: when it drops the last reference (the descriptor was
 * closed meanwhile) the release is deferred to task work or a work queue,
 * so it does not sleep here either.
 *
 * The fields are read without the socket lock, as plain snapshots. A local
 * socket's peer can change under a datagram connect, which drops the old
 * peer's reference under the socket's state lock; that lock is therefore
 * taken with a trylock around the peer's reads, and when it is busy the
 * peer's name is left out rather than read from a peer that may be gone.
 * On PREEMPT_RT that lock is a sleeping lock, not to be taken with
 * preemption disabled even by a trylock: the peer's name is always left
 * out there.
 */
#include <linux/file.h>
#include <linux/net.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/un.h>
#include <net/af_unix.h>
#include <net/inet_sock.h>
#include <net/ipv6.h>
#include <net/sock.h>

#include "shim.h"
#include "platform/net.h"

/* 5.19 keeps this one in net/unix/af_unix.c; later kernels (Debian's 6.1
 * here) define it in the header. Either way it is the peer member. */
#ifndef unix_peer
#define unix_peer(sk) (unix_sk(sk)->peer)
#endif

static_assert(AF_UNSPEC == PLAT_AF_UNSPEC && AF_UNIX == PLAT_AF_UNIX && AF_INET == PLAT_AF_INET &&
		      AF_INET6 == PLAT_AF_INET6,
	      "address family values differ");
static_assert(SOCK_STREAM == PLAT_SOCK_STREAM && SOCK_DGRAM == PLAT_SOCK_DGRAM, "socket type values differ");
static_assert(sizeof(struct sockaddr_storage) == PLAT_SOCK_NAME_BYTES, "socket address storage size");

/* The name a local socket is bound to; set once by bind and freed with the
 * socket, published with a release store. */
static plat_u32 unix_name(const struct sock *sk, plat_u8 *buf)
{
	const struct unix_address *addr = smp_load_acquire(&unix_sk(sk)->addr);
	plat_u32 len;

	if (!addr)
		return 0;
	len = min_t(plat_u32, addr->len, PLAT_SOCK_NAME_BYTES);
	memcpy(buf, addr->name, len);
	return len;
}

static void unix_info(struct sock *sk, struct plat_sock_info *out)
{
	struct sock *peer;

	out->name_len = unix_name(sk, out->name);
	if (IS_ENABLED(CONFIG_PREEMPT_RT) || !spin_trylock(&unix_sk(sk)->lock)) {
		out->peer_identity = (plat_u64)(uintptr_t)READ_ONCE(unix_peer(sk));
		return;
	}
	/* The socket holds a reference on its peer while the lock is held. */
	peer = unix_peer(sk);
	out->peer_identity = (plat_u64)(uintptr_t)peer;
	if (peer)
		out->peer_name_len = unix_name(peer, out->peer_name);
	spin_unlock(&unix_sk(sk)->lock);
}

static void inet_info(struct sock *sk, struct plat_sock_info *out)
{
	const struct inet_sock *inet = inet_sk(sk);

	out->sport = ntohs(READ_ONCE(inet->inet_sport));
	out->dport = ntohs(READ_ONCE(inet->inet_dport));
	if (sk->sk_family == AF_INET) {
		memcpy(out->rcv_saddr, &inet->inet_rcv_saddr, 4);
		memcpy(out->saddr, &inet->inet_saddr, 4);
		memcpy(out->daddr, &inet->inet_daddr, 4);
	} else {
		const struct ipv6_pinfo *np = inet6_sk(sk);

		memcpy(out->rcv_saddr, &sk->sk_v6_rcv_saddr, 16);
		if (np)
			memcpy(out->saddr, &np->saddr, 16);
		memcpy(out->daddr, &sk->sk_v6_daddr, 16);
	}
}

int plat_fd_sock_info(plat_s32 fd, struct plat_sock_info *out)
{
	struct socket *sock;
	struct sock *sk;
	int err = -EBADF;

	/* A task past exit_files has no table to look in. */
	if (!current->files)
		return -EBADF;
	sock = sockfd_lookup(fd, &err);
	if (!sock)
		return err;
	sk = READ_ONCE(sock->sk);
	if (!sk) {
		sockfd_put(sock);
		return PLAT_SOCK_NO_SK;
	}

	memset(out, 0, sizeof(*out));
	out->identity = (plat_u64)(uintptr_t)sk;
	out->family = READ_ONCE(sk->sk_family);
	out->type = READ_ONCE(sk->sk_type);
	out->state = READ_ONCE(sk->sk_state);
	out->ack_backlog = READ_ONCE(sk->sk_ack_backlog);
	out->max_ack_backlog = READ_ONCE(sk->sk_max_ack_backlog);
	if (out->family == AF_INET || out->family == AF_INET6)
		inet_info(sk, out);
	else if (out->family == AF_UNIX)
		unix_info(sk, out);

	sockfd_put(sock);
	return 0;
}
