/*
 * The deferred wake-up of a ring's pollers: an irq_work that wakes a wait
 * queue.
 *
 * The work is initialised without IRQ_WORK_HARD_IRQ: on most kernels it
 * runs from the self-interrupt that irq_work_queue raises as soon as the
 * probe returns and interrupts are enabled again; on PREEMPT_RT it runs in
 * the per-CPU irq_work thread, since a wait queue's spinlock_t sleeps there.
 * A CPU going offline runs its pending works before it dies.
 * irq_work_queue is safe in any context, with the scheduler's locks held
 * too, which is why the probes go through it.
 */
#include <linux/irq_work.h>
#include <linux/poll.h>
#include <linux/wait.h>

#include "shim.h"
#include "platform/wakeup.h"

struct ring_waker {
	struct irq_work work;
	wait_queue_head_t queue;
};

static_assert(sizeof(struct ring_waker) <= sizeof(plat_ring_waker), "plat_ring_waker too small");
static_assert(__alignof__(struct ring_waker) <= __alignof__(plat_ring_waker), "plat_ring_waker under-aligned");
static_assert(POLLIN == PLAT_POLLIN && POLLRDNORM == PLAT_POLLRDNORM, "poll bits differ");

#define to_waker(w) ((struct ring_waker *)(w)->opaque)

static void ring_waker_run(struct irq_work *work)
{
	struct ring_waker *w = container_of(work, struct ring_waker, work);

	wake_up_interruptible_poll(&w->queue, EPOLLIN | EPOLLRDNORM);
}

void plat_waker_init(plat_ring_waker *w)
{
	init_irq_work(&to_waker(w)->work, ring_waker_run);
	init_waitqueue_head(&to_waker(w)->queue);
}

void plat_waker_raise(plat_ring_waker *w)
{
	irq_work_queue(&to_waker(w)->work);
}

void plat_waker_sync(plat_ring_waker *w)
{
	irq_work_sync(&to_waker(w)->work);
}

void plat_waker_poll_wait(plat_file *file, plat_ring_waker *w, plat_poll_table *pt)
{
	poll_wait((struct file *)file, &to_waker(w)->queue, (struct poll_table_struct *)pt);
}
