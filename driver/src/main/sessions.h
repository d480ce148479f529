/*
 * Consumer sessions: the open and release operations of the devices
 * (ppm_open, ppm_release in platform/entry_points.h) and the removal of a
 * consumer whose last ring was closed.
 *
 * Process context, g_consumer_mutex held by every function here.
 */
#ifndef MORVO_MAIN_SESSIONS_H
#define MORVO_MAIN_SESSIONS_H

#include "consumer.h"
#include "../platform/entry_points.h"
#include "../platform/files_mappings.h"

/*
 * create_consumer - build a consumer for the key @task with one ring of
 * @buffer_bytes_dim bytes per online CPU and publish it in g_consumer_list.
 * Its settings read as zero until a ring open resets them. Returns 0 and
 * the consumer in @out, or -EBUSY (no consumer slot left) or -ENOMEM, with
 * nothing left behind.
 */
int create_consumer(const void *task, u64 buffer_bytes_dim, Consumer **out);

/*
 * check_remove_consumer - remove and free @consumer if none of its rings is
 * open. @unlink: the consumer is in g_consumer_list and must leave it (and
 * probes must be waited for) before it is freed.
 */
void check_remove_consumer(Consumer *consumer, bool unlink);

/* The consumer of an open device file: found by the key the open stored. */
inline Consumer *consumer_of_file(const plat_file *file)
{
	return find_consumer(plat_file_private_data(file));
}

/* The consumer's ring of CPU `cpu`, or none when no such slot exists. */
CpuRing *consumer_ring_of_cpu(Consumer *consumer, u32 cpu);

#endif
