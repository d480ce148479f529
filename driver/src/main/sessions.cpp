/*
 * Opening and closing the devices: consumer creation, ring opening and
 * consumer removal.
 *
 * Process context; both operations hold g_consumer_mutex from the moment
 * the file's key is stored to the end. Probes walk g_consumer_list at the
 * same time without the mutex, so:
 *
 *   create:  allocate the record and every online CPU's ring, then link
 *            (release store of the list head): a probe that sees the
 *            consumer sees it whole;
 *   remove:  drop its tracepoints, unlink, synchronize_rcu(), then free:
 *            no probe can still be recording into it.
 *
 * The settings reset at every open is a series of word-sized stores that a
 * probe may observe half done; each field is either old or new.
 *
 * A consumer is known by its opener's task pointer, and the opener may exit
 * while other files of the consumer stay open. The consumer holds a
 * reference to that task until it is freed, so the address cannot be given
 * to a new task in the meantime: a new thread never finds, and joins, a
 * dead opener's consumer.
 */
#include "sessions.h"
#include "module.h"
#include "params.h"
#include "tracepoints.h"
#include "../platform/cpu_time.h"
#include "../platform/files_mappings.h"
#include "../platform/log.h"
#include "../platform/memory.h"
#include "../platform/sync.h"
#include "../platform/tasks.h"

namespace {

int open_locked(u32 minor, const void *task)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	Consumer *c = find_consumer(task);
	if (c) {
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: found already existent consumer %p\n", task);
	} else {
		const int err = create_consumer(task, PLAT_READ_ONCE(g_buffer_bytes_dim), &c);
		if (err)
			return err;
	}

	/* The consumer stays live when this open fails while another of its
	 * rings is open: it leaves when that one is closed. A consumer that
	 * this very open created would hold no open ring at all, and nothing
	 * would ever remove it (it would keep a consumer slot and keep
	 * recording into rings nobody reads), so it goes again at once. */
	CpuRing *ring = consumer_ring_of_cpu(c, minor);
	if (!ring || !ring->online || !ring->data) {
		check_remove_consumer(c, true);
		return -ENODEV;
	}
	if (ring->opened) {
		plat_log(PLAT_LOG_ERR,
			 "morvo: invalid operation: attempting to open device %d multiple times for consumer %p\n",
			 (int)minor, task);
		return -EBUSY;
	}
	if (verbose_on())
		plat_log(PLAT_LOG_INFO, "morvo: opening ring %d, consumer %p\n", (int)minor, task);

	consumer_reset_settings(c);
	reset_ring_buffer(ring);
	ring->opened = true;
	return 0;
}

int release_locked(u32 minor, const void *key)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	Consumer *c = find_consumer(key);
	if (!c) {
		plat_log(PLAT_LOG_ERR, "morvo: release: unknown consumer %p\n", key);
		return -EBUSY;
	}
	CpuRing *ring = consumer_ring_of_cpu(c, minor);
	if (!ring)
		return -ENODEV;
	if (!ring->opened) {
		plat_log(PLAT_LOG_ERR, "morvo: attempting to close unopened device %d for consumer %p\n",
			 (int)minor, key);
		return -EBUSY;
	}

	if (verbose_on()) {
		/* An open ring is an allocated one, so info exists. The producer
		 * may still be counting; each counter is read whole. */
		const RingInfo *i = ring->info;
		plat_log(PLAT_LOG_INFO,
			 "morvo: closing ring %d, consumer:%p evt:%llu" MORVO_RING_DROP_COUNTERS_FMT "\n",
			 (int)minor, key, (unsigned long long)ring_counter_read(&i->n_events)
			 MORVO_RING_DROP_COUNTERS_ARGS(i));
	}

	/* The memory stays until the consumer goes: its counters remain
	 * readable and a mapping of it may outlive this file's descriptor. */
	ring->opened = false;
	check_remove_consumer(c, true);
	return 0;
}

} // namespace

int create_consumer(const void *task, u64 buffer_bytes_dim, Consumer **out)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	const s32 id = consumer_free_id();
	if (consumer_count() >= max_consumers || id < 0) {
		plat_log(PLAT_LOG_ERR, "morvo: maximum number of consumers reached\n");
		return -EBUSY;
	}

	plat_log(PLAT_LOG_INFO, "morvo: adding new consumer %p\n", task);
	Consumer *c = (Consumer *)plat_vmalloc(sizeof(Consumer));
	if (!c) {
		plat_log(PLAT_LOG_ERR, "morvo: can't allocate consumer\n");
		return -ENOMEM;
	}
	/* The settings get their values at the ring open that follows; until
	 * then (and for good if that open fails) they read as zero, not as
	 * whatever the allocation held. */
	core_memset(c, 0, sizeof(*c));
	c->id = (u32)id;
	c->owner_task = task;
	c->hotplug_cpu = -1;
	c->buffer_bytes_dim = buffer_bytes_dim;
	c->tp_set = 0;

	c->rings = plat_alloc_percpu(sizeof(CpuRing), alignof(CpuRing));
	if (!c->rings) {
		plat_log(PLAT_LOG_ERR, "morvo: can't allocate the ring buffer array\n");
		plat_vfree(c);
		return -ENOMEM;
	}
	for (u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++) {
		if (!plat_cpu_possible(cpu))
			continue;
		CpuRing *ring = consumer_ring(c, cpu);
		ring->online = false;
		ring->info = nullptr;
		ring->data = nullptr;
		ring->string_storage = nullptr;
	}
	/* Dropped by check_remove_consumer, on every path from here on. */
	plat_get_task((plat_task *)task);

	for (u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++) {
		if (!plat_cpu_possible(cpu) || !plat_cpu_online(cpu))
			continue;
		CpuRing *ring = consumer_ring(c, cpu);
		if (init_ring_buffer(ring, cpu, c->buffer_bytes_dim) != 0) {
			free_ring_buffer(ring);
			plat_log(PLAT_LOG_ERR, "morvo: can't initialize the ring buffer for CPU %u\n", cpu);
			check_remove_consumer(c, false);
			return -ENOMEM;
		}
	}

	consumer_list_add(c);
	*out = c;
	return 0;
}

CpuRing *consumer_ring_of_cpu(Consumer *consumer, u32 cpu)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	return ppm_cpu_possible(cpu) ? consumer_ring(consumer, cpu) : nullptr;
}

void check_remove_consumer(Consumer *consumer, bool unlink)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	u32 open_rings = 0;
	for (u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++)
		if (plat_cpu_possible(cpu) && consumer_ring(consumer, cpu)->opened)
			open_rings++;
	if (open_rings != 0)
		return;

	plat_log(PLAT_LOG_INFO, "morvo: deallocating consumer %p\n", consumer->owner_task);
	set_consumer_tracepoints(consumer, 0);
	if (unlink) {
		consumer_list_del(consumer);
		plat_synchronize_rcu();
	}
	for (u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++)
		if (plat_cpu_possible(cpu))
			free_ring_buffer(consumer_ring(consumer, cpu));
	plat_free_percpu(consumer->rings);
	/* No file carries this key any more: every one that opened a ring has
	 * been released, and a failed open leaves no file behind. */
	plat_put_task((plat_task *)consumer->owner_task);
	plat_vfree(consumer);
}

extern "C" int ppm_open(plat_inode *inode, plat_file *file) noexcept
{
	const u32 minor = plat_iminor(inode);
	/* The key goes into the file first and on every path: release, mmap
	 * and ioctl find the consumer through it, whoever calls them. */
	const void *task = plat_current();
	plat_file_set_private_data(file, (void *)task);

	plat_consumer_mutex_lock();
	const int err = open_locked(minor, task);
	plat_consumer_mutex_unlock();
	return err;
}

extern "C" int ppm_release(plat_inode *inode, plat_file *file) noexcept
{
	const u32 minor = plat_iminor(inode);
	const void *key = plat_file_private_data(file);

	plat_consumer_mutex_lock();
	const int err = release_locked(minor, key);
	plat_consumer_mutex_unlock();
	return err;
}
