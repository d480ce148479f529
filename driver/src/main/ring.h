/*
 * One consumer's ring on one CPU.
 *
 *   data: [ 0 ............................ S ) [ slack: 8192 )
 *                 ^tail          ^head
 *
 * Single producer (the recorder on the ring's own CPU, in probe context),
 * single reader (the consumer's user-space client, through the mapping).
 * User space owns `tail`. The producer's steps, per event (the reader's are
 * numbered the same way in userspace/lib/ring_reader.h):
 *
 *   1. reserve (ring_reserve): load `tail` with acquire ordering, so the
 *      bytes the reader released are no longer being read, and take the
 *      free bytes from `head` on, up to the end of the slack;
 *   2. write the event in one piece at `head`, running into the slack if
 *      it must (the header, then the filler's parameters);
 *   3. fold (ring_commit): copy whatever landed in the slack back to
 *      offset 0, where the reader's second mapping shows it;
 *   4. barrier: a store barrier, so the event bytes and the folded copy are
 *      visible before the `head` that covers them;
 *   5. publish: store the new `head` with release ordering (sequentially
 *      consistent, for the readiness test that follows: readiness.h).
 *
 * An event that is not committed (no room, a filler that fails) leaves
 * `head` where it was: its bytes are never published and the next event
 * overwrites them.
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
#include "../platform/wakeup.h"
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
	/* Readiness (readiness.h): where a poller waits for head to get, or
	 * RING_WAKE_DISARMED; and the pollers' queue with its deferred wake-up. */
	u64 wake_pos;
	plat_ring_waker waker;
};

/* Free bytes between head and tail; one byte always stays free. */
constexpr u32 ring_free_space(u32 head, u32 tail, u32 size)
{
	if (tail >= size)
		return 0;
	return head < tail ? tail - head - 1 : size - 1 + tail - head;
}

/*
 * The statistics counters of RingInfo, in their order there: the event
 * count, then the fourteen drop, preemption and context-switch counters
 * with the labels the log lines give them. The reset clears all of them and
 * the two log lines print them from this one list; the event count is
 * labelled by each line itself ("ev" when a ring reports, "evt" when it
 * closes). Each entry is X(ctx, field, label), ctx passed through.
 */
#define MORVO_RING_DROP_COUNTERS(X, ctx) \
	X(ctx, n_drops_buffer, "dr_buf") \
	X(ctx, n_drops_clone_fork_exit, "dr_buf_clone_fork_x") \
	X(ctx, n_drops_execve_exit, "dr_buf_execve_x") \
	X(ctx, n_drops_connect_enter, "dr_buf_connect_e") \
	X(ctx, n_drops_connect_exit, "dr_buf_connect_x") \
	X(ctx, n_drops_open_enter, "dr_buf_open_e") \
	X(ctx, n_drops_open_exit, "dr_buf_open_x") \
	X(ctx, n_drops_dir_file_exit, "dr_buf_dir_file_x") \
	X(ctx, n_drops_other_exit, "dr_buf_other_x") \
	X(ctx, n_drops_close_exit, "dr_buf_close_exit") \
	X(ctx, n_drops_proc_exit, "dr_buf_proc_exit") \
	X(ctx, n_drops_page_fault, "dr_pf") \
	X(ctx, n_preemptions, "pr") \
	X(ctx, n_context_switches, "cs")
#define MORVO_RING_COUNTERS(X, ctx) X(ctx, n_events, "ev") MORVO_RING_DROP_COUNTERS(X, ctx)

/* ", dr_buf:%llu, ... cs:%llu" and its arguments, read from `info`. */
#define MORVO_RING_COUNTER_FMT(ctx, field, label) ", " label ":%llu"
#define MORVO_RING_COUNTER_ARG(info, field, label) , (unsigned long long)ring_counter_read(&(info)->field)
#define MORVO_RING_DROP_COUNTERS_FMT MORVO_RING_DROP_COUNTERS(MORVO_RING_COUNTER_FMT, )
#define MORVO_RING_DROP_COUNTERS_ARGS(info) MORVO_RING_DROP_COUNTERS(MORVO_RING_COUNTER_ARG, info)

/* The list matches RingInfo: one u64 after another, none left out. */
#define MORVO_RING_COUNTER_COUNT(ctx, field, label) +1
constexpr u32 RING_COUNTER_COUNT = 0 MORVO_RING_COUNTERS(MORVO_RING_COUNTER_COUNT, );
#undef MORVO_RING_COUNTER_COUNT
static_assert(RING_COUNTER_COUNT == 15);
constexpr bool ring_counters_match_ring_info()
{
	usize expected = __builtin_offsetof(RingInfo, n_events);
#define MORVO_RING_COUNTER_AT(ctx, field, label)             \
	if (__builtin_offsetof(RingInfo, field) != expected) \
		return false;                                \
	expected += sizeof(u64);
	MORVO_RING_COUNTERS(MORVO_RING_COUNTER_AT, )
#undef MORVO_RING_COUNTER_AT
	return expected == sizeof(RingInfo);
}
static_assert(ring_counters_match_ring_info());

/* Counters are written by the producer alone and read by user space
 * without synchronisation; relaxed atomics keep each store whole. */
inline void ring_count(u64 *counter)
{
	u64 *c = counter;
	__atomic_store_n(c, __atomic_load_n(c, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

inline u64 ring_counter_read(const u64 *counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

/* Counts the event and finds room at the ring's head (producer step 1). */
struct RingReservation {
	u32 head; /* where the event starts: ring->data + head */
	u32 free; /* free bytes of the ring before this event */
	u32 room; /* bytes the event may take from the head: free bytes, up to
		   * the end of the slack */
};

[[nodiscard]] CORE_ALWAYS_INLINE inline RingReservation ring_reserve(CpuRing *ring, u64 size)
{
	RingInfo *info = ring->info;
	ring_count(&info->n_events);
	const u32 head = ring->head;
	/* Acquire: the bytes user space consumed before moving tail are not
	 * overwritten before its reads of them are done. */
	const u32 tail = __atomic_load_n(&info->tail, __ATOMIC_ACQUIRE);
	const u32 free = ring_free_space(head, tail, (u32)size);
	return {head, free, min_t<u32>(free, (u32)size + RING_SLACK - 1 - head)};
}

/*
 * The busy guard.
 *
 * ring_enter makes the one recording that finds the ring idle its owner; a
 * recording nested on the same CPU is told so and must leave the ring
 * alone, and one that comes while a reset holds the ring is told that.
 * Either way the caller ends with ring_exit, so a nested recording still
 * holds the guard while it counts its preemption.
 *
 * Ordering: ring_enter is a fully ordered increment (an acquire), ring_exit
 * a release decrement, and the reset takes the guard with an acquire
 * compare-and-swap and gives it back with a release subtraction. So all
 * the stores of a recording (event bytes, head, counters) are visible to a
 * reset that takes the ring after it, and the reset's zeroes to every
 * recording after the reset; on arm64 a relaxed decrement would let the
 * old head or a counter land after the reset's zeroes.
 *
 * A reset holds the guard at RING_RESET_HOLD, far above any nesting depth:
 * recordings that come meanwhile neither record nor count, so that the
 * counters read exactly zero once the reset is done.
 */
constexpr s32 RING_RESET_HOLD = 1 << 24;

enum class RingEntry { owner, nested, resetting };

[[nodiscard]] inline RingEntry ring_enter(CpuRing *ring)
{
	const s32 v = plat_atomic_inc_return(&ring->busy);
	if (v == 1)
		return RingEntry::owner;
	return v > RING_RESET_HOLD ? RingEntry::resetting : RingEntry::nested;
}

inline void ring_exit(CpuRing *ring) { plat_atomic_sub_release(&ring->busy, 1); }

[[nodiscard]] int init_ring_buffer(CpuRing *ring, u32 cpu, u64 size);
void reset_ring_buffer(CpuRing *ring);
void free_ring_buffer(CpuRing *ring);
/* Copies the first `bytes` of the slack to the ring's start (an event ran
 * past the end). */
void ring_fold_slack(CpuRing *ring, u64 size, u64 bytes);

/* wake_pos of a ring nobody polls (readiness.h). */
constexpr u64 RING_WAKE_DISARMED = ~0ull;

/*
 * Whether a commit of `len` bytes at `head` carries head over the position
 * that `pos` arms. Armed, pos is size + p - 1 (0 <= p < size): the masked
 * difference is (p - head - 1) mod size, below len exactly when p lies in
 * (head, head + len]; disarmed, it keeps bit 63.
 */
constexpr bool ring_wake_crossed(u64 pos, u32 head, u32 len, u64 size)
{
	return ((pos - head) & ((size - 1) | (1ull << 63))) < len;
}

/* The pollers' wake-up, queued when a commit carried head over wake_pos
 * (readiness.cpp). */
void ring_wake(CpuRing *ring, u64 pos);

/*
 * Publishes the event of `len` bytes written at the ring's head (producer
 * steps 3 to 5), then the one test readiness adds: whether head passed the
 * position a poller waits for. Inline: every committed event comes through
 * here. The head store and the wake_pos load are sequentially consistent
 * (STLR then LDAR on arm64: the load waits for the store), which is what
 * keeps a poller from sleeping through this event (readiness.h).
 */
inline void ring_commit(CpuRing *ring, u32 len, u64 size)
{
	const u32 head = ring->head;
	s64 next = (s64)head + len;
	if (unlikely(next >= (s64)size)) {
		if (next > (s64)size)
			ring_fold_slack(ring, size, (u64)(next - (s64)size));
		next -= (s64)size;
	}
	/* Event bytes, and the folded copy, before the head that covers them. */
	plat_smp_wmb();
	__atomic_store_n(&ring->info->head, (u32)next, __ATOMIC_SEQ_CST);
	ring->head = (u32)next;
	ring->committed += 1;
	const u64 pos = __atomic_load_n(&ring->wake_pos, __ATOMIC_SEQ_CST);
	if (unlikely(ring_wake_crossed(pos, head, len, size)))
		ring_wake(ring, pos);
}

#endif
