/*
 * One consumer's ring on one CPU.
 *
 *   data: [ 0 ............................ S ) [ slack: 8192 )
 *                 ^tail          ^head
 *
 * Single producer (the recorder on the ring's own CPU, in probe context),
 * single reader (the consumer's user-space client, through the mapping).
 * The producer writes an event in one piece at `head`, running into the
 * slack if it must, and at commit folds whatever landed in the slack back to
 * offset 0, issues a store barrier and only then moves `head`; the reader
 * sees a new `head` only after the bytes it covers. User space owns `tail`.
 *
 * `info` lives in a page that user space maps read-write, so nothing the
 * producer relies on for memory safety is read back from it: the producer
 * keeps its own `head` and treats a `tail` outside the ring as a full ring.
 *
 * `busy` keeps nested recordings (a probe interrupting a probe on the same
 * CPU) and the reset at device open off a ring that is being written.
 */
#ifndef MORVO_MAIN_RING_H
#define MORVO_MAIN_RING_H

#include "../platform/core.h"
#include "morvo_abi.h"

constexpr u32 RING_SLACK = MORVO_RING_SLACK;

struct CpuRing {
	bool online;
	bool opened;
	RingInfo *info;
	u8 *data;
	u64 last_report_ns;
	u32 committed;
	s32 busy;
	u8 *string_storage;
	/* The producer's own copy of info->head (see above). */
	u32 head;
};

/* Free bytes between head and tail; one byte always stays free. */
constexpr u32 ring_free_space(u32 head, u32 tail, u32 size)
{
	if (tail >= size)
		return 0;
	return head < tail ? tail - head - 1 : size - 1 + tail - head;
}

/* Counters are written by the producer alone and read by user space
 * without synchronisation; relaxed atomics keep each store whole. */
inline void ring_count(u64 *counter)
{
	u64 *c = counter;
	__atomic_store_n(c, __atomic_load_n(c, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

[[nodiscard]] int init_ring_buffer(CpuRing *ring, u32 cpu, u64 size);
void reset_ring_buffer(CpuRing *ring);
void free_ring_buffer(CpuRing *ring);
/* Publishes the event of `len` bytes written at the ring's head. */
void ring_commit(CpuRing *ring, u32 len, u64 size);

#endif
