/*
 * Ring memory, reset and commit.
 *
 * Creation and freeing run in process context under g_consumer_mutex,
 * before the consumer is published and after it is unlinked plus a grace
 * period, so they never meet the producer. The reset at device open does
 * meet it, and takes the ring's busy guard for the few stores it makes.
 * Commit runs in probe context on the ring's CPU with the busy guard held.
 */
#include "ring.h"
#include "readiness.h"
#include "../platform/cpu_time.h"
#include "../platform/log.h"
#include "../platform/memory.h"
#include "../platform/sync.h"

int init_ring_buffer(CpuRing *ring, u32 cpu, u64 size)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	plat_log(PLAT_LOG_INFO, "morvo: initializing ring buffer for CPU %u\n", cpu);

	ring->string_storage = (u8 *)plat_get_free_page();
	if (!ring->string_storage) {
		plat_log(PLAT_LOG_ERR, "morvo: Error allocating the string storage\n");
		return -ENOMEM;
	}
	ring->data = (u8 *)plat_vmalloc(size + RING_SLACK);
	if (!ring->data) {
		plat_log(PLAT_LOG_ERR, "morvo: Error allocating ring memory\n");
		return -ENOMEM;
	}
	core_memset(ring->data, 0, size + RING_SLACK);
	/* The info page is mapped whole into user space: clear all of it. */
	ring->info = (RingInfo *)plat_vmalloc(PLAT_PAGE_SIZE);
	if (!ring->info) {
		plat_log(PLAT_LOG_ERR, "morvo: Error allocating ring memory\n");
		return -ENOMEM;
	}
	core_memset(ring->info, 0, PLAT_PAGE_SIZE);

	reset_ring_buffer(ring);
	plat_waker_init(&ring->waker);
	plat_atomic_set(&ring->busy, 0);
	plat_log(PLAT_LOG_INFO, "morvo: CPU buffer initialized, size=%lu\n", (unsigned long)size);
	ring->online = true;
	return 0;
}

void reset_ring_buffer(CpuRing *ring)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	/*
	 * A recording on the ring's CPU may be between reservation and commit.
	 * Wait until none is inside (a recording runs with preemption off, so
	 * the wait is short), then hold the ring while head, tail and the
	 * counters go back to zero: recordings that come meanwhile are dropped
	 * uncounted, so the ring holds only whole events from offset 0.
	 */
	while (!plat_atomic_cmpxchg_acquire(&ring->busy, 0, RING_RESET_HOLD))
		__asm__ __volatile__("" ::: "memory");

	ring->opened = false;
	ring->head = 0;
	ring_wake_disarm(ring);
	if (ring->info) {
#define MORVO_RING_COUNTER_CLEAR(info, field, label) __atomic_store_n(&(info)->field, 0, __ATOMIC_RELAXED);
		MORVO_RING_COUNTERS(MORVO_RING_COUNTER_CLEAR, ring->info)
#undef MORVO_RING_COUNTER_CLEAR
		__atomic_store_n(&ring->info->tail, 0u, __ATOMIC_RELAXED);
		__atomic_store_n(&ring->info->head, 0u, __ATOMIC_RELEASE);
	}
	ring->committed = 0;
	ring->last_report_ns = plat_ktime_real_ns();

	plat_atomic_sub_release(&ring->busy, RING_RESET_HOLD);
}

void free_ring_buffer(CpuRing *ring)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	/* The producers are gone (the consumer was unlinked and a grace period
	 * passed, or never published); a wake-up they queued may still be
	 * pending, and it touches the ring. */
	if (ring->online)
		plat_waker_sync(&ring->waker);
	if (ring->info) {
		plat_vfree(ring->info);
		ring->info = nullptr;
	}
	if (ring->data) {
		plat_vfree(ring->data);
		ring->data = nullptr;
	}
	if (ring->string_storage) {
		plat_free_page(ring->string_storage);
		ring->string_storage = nullptr;
	}
}

void ring_fold_slack(CpuRing *ring, u64 size, u64 bytes) { core_memcpy(ring->data, ring->data + size, bytes); }
