/*
 * The consumer record and the list of live consumers.
 *
 * g_consumer_list is RCU-published: writers (device operations) hold
 * g_consumer_mutex and publish with release ordering; probes walk it on all
 * CPUs without a lock inside an RCU read-side section, and a consumer is
 * freed only after it has been unlinked and a grace period has passed.
 * Settings are word-sized fields written with single stores, so a probe sees
 * either the old or the new value of each one.
 */
#ifndef MORVO_MAIN_CONSUMER_H
#define MORVO_MAIN_CONSUMER_H

#include "../platform/core.h"
#include "ring.h"
#include "../ppm_events/filler_args.h"
#include "../tables/syscall_table.h"
#include "../platform/log.h"
#include "../platform/memory.h"
#include "../platform/sync.h"

struct ListNode {
	ListNode *next;
	ListNode *prev;
};

constexpr u32 MAX_CONSUMER_IDS = 32;

struct Consumer {
	/* What the fillers and the snaplen rules read (FillerArgs::settings);
	 * first, so that the recorder hands it over at no cost. */
	CaptureSettings settings;
	u32 id;
	const void *owner_task; /* identity key: the opener's task */
	s16 hotplug_cpu;
	void *rings; /* per-CPU CpuRing, see consumer_ring() */
	u32 sampling_interval;
	u32 dropping_active;
	u32 dropping_mode;
	bool drop_failed_exits;
	u32 pending_drop_enter;
	u32 pending_drop_exit;
	ListNode node;
	u64 buffer_bytes_dim;
	u64 syscall_mask[SYSCALL_TABLE_SIZE / 64];
	u32 tp_set;
	s32 skip_tgid; /* global id of the thread group not recorded (PPM_IOCTL_SET_SKIP_TGID); 0: none */
	u32 wakeup_watermark; /* bytes a ring holds before its pollers wake (PPM_IOCTL_SET_WAKEUP_WATERMARK); 0: the default */
};

extern ListNode g_consumer_list;

/*
 * The system calls some live consumer selects: the union of their
 * syscall_mask words, which the syscall probes test before they take a
 * timestamp or walk the consumers, so that a call no consumer wants costs
 * a bit test. Written under g_consumer_mutex by consumer_interest_update
 * after every change of a mask and every insertion or removal, read by the
 * probes without a lock. A bit may stay set a little longer than a consumer
 * wants it (harmless: the consumer's own mask still filters), never clear
 * while a live consumer's mask has it, beyond the command that sets it.
 */
extern u64 g_syscall_interest[SYSCALL_TABLE_SIZE / 64];
void consumer_interest_update();
inline bool syscall_wanted(u32 nr) { return (PLAT_READ_ONCE(g_syscall_interest[nr / 64]) >> (nr % 64)) & 1; }

inline CpuRing *consumer_ring(const Consumer *c, u32 cpu)
{
	return (CpuRing *)plat_per_cpu_ptr(c->rings, cpu);
}

inline Consumer *consumer_of(ListNode *n)
{
	return (Consumer *)((u8 *)n - __builtin_offsetof(Consumer, node));
}

/* RCU list primitives. Writers hold g_consumer_mutex. */
void consumer_list_add(Consumer *c);
void consumer_list_del(Consumer *c);

/* First live consumer whose key is `owner`, or none. Mutex held. */
Consumer *find_consumer(const void *owner);
/* Lowest id no live consumer holds, or -EBUSY when all 32 are taken. Mutex held. */
s32 consumer_free_id();
u32 consumer_count();

/* Settings every ring open puts back to their defaults. */
void consumer_reset_settings(Consumer *c);

/*
 * Probe-side walk over the live consumers, newest first. Runs inside an
 * RCU read-side section; `fn` must not sleep.
 */
template <typename Fn> inline void for_each_consumer_rcu(Fn &&fn)
{
	plat_probe_rcu_read_lock();
	for (ListNode *n = PLAT_LOAD_ACQUIRE(g_consumer_list.next); n != &g_consumer_list;
	     n = PLAT_LOAD_ACQUIRE(n->next))
		fn(consumer_of(n));
	plat_probe_rcu_read_unlock();
}

#endif
