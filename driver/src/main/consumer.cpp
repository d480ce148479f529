/*
 * The list of live consumers, the union of their system-call selections,
 * and lookups over the list.
 *
 * Process context, g_consumer_mutex held for every function here. The list
 * is published for lock-free readers in probe context: an insertion fills
 * the new node before a release store links it, and a removal leaves the
 * removed node's `next` intact so a reader standing on it can walk on.
 */
#include "consumer.h"

constinit ListNode g_consumer_list = {&g_consumer_list, &g_consumer_list};
constinit u64 g_syscall_interest[SYSCALL_TABLE_SIZE / 64] = {};

void consumer_interest_update()
{
	ASSERT_CONSUMER_MUTEX_HELD();
	for (u32 i = 0; i < SYSCALL_TABLE_SIZE / 64; i++) {
		u64 any = 0;
		for (ListNode *n = g_consumer_list.next; n != &g_consumer_list; n = n->next)
			any |= PLAT_READ_ONCE(consumer_of(n)->syscall_mask[i]);
		PLAT_WRITE_ONCE(g_syscall_interest[i], any);
	}
}

void consumer_list_add(Consumer *c)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	ListNode *head = &g_consumer_list;
	ListNode *first = head->next;
	c->node.next = first;
	c->node.prev = head;
	PLAT_STORE_RELEASE(head->next, &c->node);
	first->prev = &c->node;
	consumer_interest_update();
}

void consumer_list_del(Consumer *c)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	ListNode *n = &c->node;
	n->next->prev = n->prev;
	PLAT_WRITE_ONCE(n->prev->next, n->next);
	n->prev = nullptr;
	consumer_interest_update();
}

Consumer *find_consumer(const void *owner)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	for (ListNode *n = g_consumer_list.next; n != &g_consumer_list; n = n->next) {
		Consumer *c = consumer_of(n);
		if (c->owner_task == owner)
			return c;
	}
	return nullptr;
}

u32 consumer_count()
{
	ASSERT_CONSUMER_MUTEX_HELD();
	u32 count = 0;
	for (ListNode *n = g_consumer_list.next; n != &g_consumer_list; n = n->next)
		count++;
	return count;
}

s32 consumer_free_id()
{
	ASSERT_CONSUMER_MUTEX_HELD();
	u32 used = 0;
	for (ListNode *n = g_consumer_list.next; n != &g_consumer_list; n = n->next) {
		const u32 id = consumer_of(n)->id;
		if (id < MAX_CONSUMER_IDS)
			used |= 1u << id;
	}
	for (u32 id = 0; id < MAX_CONSUMER_IDS; id++)
		if (!(used & (1u << id)))
			return (s32)id;
	return -EBUSY;
}

void consumer_reset_settings(Consumer *c)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	PLAT_WRITE_ONCE(c->settings.snaplen, 80u);
	PLAT_WRITE_ONCE(c->settings.sampling_ratio, 1u);
	PLAT_WRITE_ONCE(c->settings.dynamic_snaplen, false);
	PLAT_WRITE_ONCE(c->sampling_interval, 0u);
	PLAT_WRITE_ONCE(c->dropping_active, 0u);
	PLAT_WRITE_ONCE(c->dropping_mode, 0u);
	PLAT_WRITE_ONCE(c->drop_failed_exits, false);
	PLAT_WRITE_ONCE(c->pending_drop_enter, 0u);
	PLAT_WRITE_ONCE(c->pending_drop_exit, 0u);
	PLAT_WRITE_ONCE(c->settings.fullcapture_port_range_start, (u16)0);
	PLAT_WRITE_ONCE(c->settings.fullcapture_port_range_end, (u16)0);
	PLAT_WRITE_ONCE(c->settings.statsd_port, (u16)8125);
	PLAT_WRITE_ONCE(c->skip_tgid, (s32)0);
	PLAT_WRITE_ONCE(c->wakeup_watermark, 0u);
	for (u32 i = 0; i < SYSCALL_TABLE_SIZE / 64; i++)
		PLAT_WRITE_ONCE(c->syscall_mask[i], (u64)0);
	consumer_interest_update();
}
