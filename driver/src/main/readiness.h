/*
 * Readiness of the rings: the devices' poll operation (ppm_poll) and the
 * wake-up a commit queues for it.
 *
 * A reader that polls a device is woken once its ring holds at least the
 * consumer's watermark of bytes (PPM_IOCTL_SET_WAKEUP_WATERMARK; by default
 * a quarter of the ring), or when its own poll timeout expires.
 *
 * Arming. A poll computes the position p = tail + watermark (mod S) where
 * head must get to for the ring to hold the watermark, and stores
 * wake_pos = S + p - 1; when the ring already holds that much it answers
 * "readable" at once and arms at head + watermark instead (new data of one
 * watermark, which is what an edge-triggered epoll reader waits for after
 * it drained the ring). S + p - 1 keeps the producer's test to one
 * subtraction, one mask and one comparison (ring_wake_crossed, in
 * ring_commit); RING_WAKE_DISARMED, all ones, never passes it.
 *
 * Firing. The commit whose event carries head over p (p in (head,
 * head + len], modulo S) disarms the ring, only if wake_pos is still the
 * one it saw (a poller may have armed again meanwhile), and queues the
 * deferred wake-up (platform/wakeup.h): a probe never wakes anyone itself.
 * So a ring queues at most one wake-up per arming, an arming per poll
 * call: under any event rate a reader is woken at most once for each
 * watermark of data it did not read yet, plus its timeouts. Nobody
 * polling: wake_pos stays disarmed and the producer pays the one test.
 *
 * No lost wake-up. The poller stores wake_pos then loads head; the
 * producer stores head then loads wake_pos; all four are sequentially
 * consistent (on arm64 STLR then LDAR on each side, an LDAR not being
 * performed before an earlier STLR). So at least one side sees the other's
 * store: either the poll sees the new head (and answers readable when it
 * reaches the watermark), or the commit sees the arming (and queues the
 * wake-up if it crossed p). Each later commit sees the arming too, and head
 * moves by whole events, so the one that crosses p is tested against it.
 * The test uses only head, which the producer owns, never the tail that it
 * may read stale. The poller is on the wait queue before it arms
 * (poll_wait first), and the wake-up runs after the disarm that it follows,
 * so a poller whose arming the disarm overwrote is woken and arms again.
 *
 * Lifetime. The queue and the work live in the ring, freed with the
 * consumer: after it is unlinked and a grace period has passed no producer
 * can queue the work any more, and free_ring_buffer waits for one still
 * pending (plat_waker_sync) before the memory goes. A poller holds its
 * file, and the file holds the ring open, so nobody sleeps on a queue that
 * goes away; epoll takes its entries off the queue before the file's
 * release.
 *
 * CPU hotplug: a work pending on a CPU that goes offline runs before the
 * CPU dies; a ring of a CPU that is offline gets no events and its pollers
 * wake at their timeout only.
 *
 * Contexts: ppm_poll runs in process context, without g_consumer_mutex (the
 * consumer list is walked under RCU; the file keeps its consumer alive);
 * ring_wake in probe context on the ring's CPU, with its busy guard held.
 */
#ifndef MORVO_MAIN_READINESS_H
#define MORVO_MAIN_READINESS_H

#include "ring.h"
#include "morvo_ioctl.h"

/* The default watermark: this fraction of the ring's data size. */
constexpr u64 WAKEUP_WATERMARK_DIVISOR = MORVO_WAKEUP_WATERMARK_DEFAULT_DIVISOR;

/* wake_pos for a poller that waits for head to reach `p` (below size);
 * biased by one so that the producer's test saves a subtraction. */
constexpr u64 ring_wake_pos(u32 p, u64 size) { return size + p - 1; }

/* The test at the edges: an event that wraps, one that ends exactly at the
 * ring's end, a position at the head itself, and a disarmed ring of the
 * largest size. */
static_assert(ring_wake_crossed(ring_wake_pos(10, 16384), 16380, 20, 16384));
static_assert(ring_wake_crossed(ring_wake_pos(16383, 16384), 16380, 20, 16384));
static_assert(!ring_wake_crossed(ring_wake_pos(17, 16384), 16380, 20, 16384));
static_assert(ring_wake_crossed(ring_wake_pos(0, 16384), 16383, 1, 16384));
static_assert(!ring_wake_crossed(ring_wake_pos(16380, 16384), 16380, 20, 16384));
static_assert(!ring_wake_crossed(ring_wake_pos(16379, 16384), 16380, 20, 16384));
static_assert(!ring_wake_crossed(RING_WAKE_DISARMED, (1u << 31) - 1, 1u << 30, 1ull << 31));
static_assert(!ring_wake_crossed(RING_WAKE_DISARMED, 0, 65535, 16384));

/* Whether `watermark` bytes is a valid setting for rings of `size`:
 * between 1 and the most a ring holds (size - 1). */
constexpr bool valid_wakeup_watermark(u64 watermark, u64 size) { return watermark >= 1 && watermark < size; }

/* The watermark in force: the consumer's setting, 0 meaning the default. */
constexpr u32 effective_watermark(u32 setting, u64 size)
{
	return setting ? setting : (u32)(size / WAKEUP_WATERMARK_DIVISOR);
}

/* Before the ring is used, and at every reset: disarmed. */
inline void ring_wake_disarm(CpuRing *ring) { __atomic_store_n(&ring->wake_pos, RING_WAKE_DISARMED, __ATOMIC_RELAXED); }

#endif
