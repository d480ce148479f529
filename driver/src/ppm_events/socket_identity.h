/*
 * What events call a socket's identity: a keyed hash (SipHash-2-4) of the
 * kernel address of its protocol socket, never the address itself, which
 * would show every consumer where the kernel heap lies. The key is drawn
 * from the kernel's random source at module load and never leaves the
 * module; equal for every event about the same live socket, so the two
 * ends of a connection still pair up.
 *
 * socket_identity_key_init: process context, at module load, before any
 * probe is attached. socket_identity: probe context, any CPU; it reads the
 * key only.
 */
#ifndef MORVO_PPM_EVENTS_SOCKET_IDENTITY_H
#define MORVO_PPM_EVENTS_SOCKET_IDENTITY_H

#include "../platform/core.h"

void socket_identity_key_init();

/* The reported identity of the socket at kernel address `raw`; 0 (no
 * socket) stays 0 and no socket reports 0. */
u64 socket_identity(u64 raw);

/* SipHash-2-4 of the 8 little-endian bytes of `m` under key (k0, k1). */
u64 siphash24_u64(u64 m, u64 k0, u64 k1);

#endif
