/*
 * The devices' poll operation and the producer's wake-up (the protocol and
 * its ordering argument are in readiness.h).
 *
 * ppm_poll: process context, any thread holding the file; takes no driver
 * lock. ring_wake: probe context on the ring's CPU, busy guard held.
 */
#include "readiness.h"
#include "consumer.h"
#include "module.h"
#include "../platform/entry_points.h"
#include "../platform/files_mappings.h"
#include "../platform/sync.h"
#include "../platform/wakeup.h"

namespace {

constexpr unsigned int POLL_READABLE = PLAT_POLLIN | PLAT_POLLRDNORM;
/* No ring behind the file: EPOLLERR, the kernel's value. */
constexpr unsigned int POLL_ERROR = 0x0008u;

/*
 * The consumer that opened `file`, found by the key the open stored. Under
 * RCU for the walk only: the consumer outlives the call because the file
 * holds one of its rings open, and only this file's release closes it.
 */
Consumer *consumer_of_open_file(const plat_file *file)
{
	const void *key = plat_file_private_data(file);
	Consumer *found = nullptr;
	plat_rcu_read_lock();
	for (ListNode *n = PLAT_LOAD_ACQUIRE(g_consumer_list.next); n != &g_consumer_list;
	     n = PLAT_LOAD_ACQUIRE(n->next)) {
		Consumer *c = consumer_of(n);
		if (c->owner_task == key) {
			found = c;
			break;
		}
	}
	plat_rcu_read_unlock();
	return found;
}

} // namespace

void ring_wake(CpuRing *ring, u64 pos)
{
	/* Disarm the arming this commit answered, not a newer one. */
	__atomic_compare_exchange_n(&ring->wake_pos, &pos, RING_WAKE_DISARMED, false, __ATOMIC_RELAXED,
				    __ATOMIC_RELAXED);
	plat_waker_raise(&ring->waker);
}

extern "C" unsigned int ppm_poll(plat_file *file, plat_poll_table *pt) noexcept
{
	const u32 minor = plat_file_minor(file);
	Consumer *c = consumer_of_open_file(file);
	if (!c || !ppm_cpu_possible(minor))
		return POLL_ERROR;
	CpuRing *ring = consumer_ring(c, minor);
	if (!ring->online || !ring->info)
		return POLL_ERROR;

	/* On the queue before arming: a wake-up after the arming finds us. */
	plat_waker_poll_wait(file, &ring->waker, pt);

	const u64 size = c->buffer_bytes_dim;
	const u32 watermark = effective_watermark(PLAT_READ_ONCE(c->wakeup_watermark), size);
	/* tail is ours (the reader's): its own latest store. A tail outside
	 * the ring (a broken reader) is for the reader to look at. */
	const u32 tail = __atomic_load_n(&ring->info->tail, __ATOMIC_RELAXED);
	if (tail >= size)
		return POLL_READABLE;
	__atomic_store_n(&ring->wake_pos, ring_wake_pos((u32)((tail + watermark) & (size - 1)), size),
			 __ATOMIC_SEQ_CST);
	const u32 head = __atomic_load_n(&ring->info->head, __ATOMIC_SEQ_CST);
	if (head >= size)
		return POLL_READABLE;
	if (((head - tail) & (size - 1)) < watermark)
		return 0;
	/* Readable now; the next wake-up is for one watermark more. */
	__atomic_store_n(&ring->wake_pos, ring_wake_pos((u32)((head + watermark) & (size - 1)), size),
			 __ATOMIC_RELAXED);
	return POLL_READABLE;
}
