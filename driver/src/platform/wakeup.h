/*
 * Readiness of a ring: the wait queue its pollers sleep on, and the
 * deferred wake-up that the producer queues for them.
 *
 * A probe may run with the scheduler's own locks held (sched_switch fires
 * with the run queue locked), so it never calls wake_up itself: it queues
 * the waker's work (irq_work in the kernel) and the work wakes the queue
 * later, from the interrupt the queueing raised on the same CPU (from the
 * irq_work thread on PREEMPT_RT, where wait-queue locks sleep). Queueing a
 * work that is already pending does nothing: one wake-up covers it.
 *
 * Storage: the waker lives inside the driver's ring record, as opaque bytes
 * whose size the Linux side checks at compile time against the kernel's
 * struct irq_work and wait_queue_head_t (both grow with lockdep).
 */
#ifndef MORVO_PLATFORM_WAKEUP_H
#define MORVO_PLATFORM_WAKEUP_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

typedef struct plat_poll_table plat_poll_table; /* struct poll_table_struct */

#define PLAT_RING_WAKER_BYTES 320u

typedef struct plat_ring_waker {
	unsigned char opaque[PLAT_RING_WAKER_BYTES];
} __attribute__((aligned(16))) plat_ring_waker;

/* Readiness bits a poll operation returns, the kernel's values. */
#define PLAT_POLLIN 0x0001u
#define PLAT_POLLRDNORM 0x0040u

/* [process] Before the waker is used: an empty queue, no work pending. */
void plat_waker_init(plat_ring_waker *w) PLAT_NOEXCEPT;

/* [probe] Queues the wake-up on the current CPU (irq_work_queue); never
 * wakes anyone inline, never sleeps or spins. */
void plat_waker_raise(plat_ring_waker *w) PLAT_NOEXCEPT;

/* [process] Waits until no wake-up of this waker is pending or running
 * (irq_work_sync); called before the memory holding it is freed, after the
 * producers that could queue one are gone. */
void plat_waker_sync(plat_ring_waker *w) PLAT_NOEXCEPT;

/* [process] poll_wait(file, queue, table): the caller of the poll
 * operation sleeps on the waker's queue until woken or its time is up. */
void plat_waker_poll_wait(plat_file *file, plat_ring_waker *w, plat_poll_table *pt) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
