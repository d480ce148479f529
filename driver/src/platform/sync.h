/*
 * The consumer mutex and RCU.
 *
 * g_consumer_mutex serialises every device operation and tracepoint
 * attachment (process context, may sleep). Probes never take it: they read
 * the consumer list as RCU readers, and removals wait for them with
 * plat_synchronize_rcu.
 */
#ifndef MORVO_PLATFORM_SYNC_H
#define MORVO_PLATFORM_SYNC_H

#include "types.h"

PLAT_EXTERN_C_BEGIN

/* The one sleeping lock of the driver, g_consumer_mutex [process]. */
void plat_consumer_mutex_lock(void) PLAT_NOEXCEPT;
void plat_consumer_mutex_unlock(void) PLAT_NOEXCEPT;
/* For assertions: whether current holds it (the simulator knows; the Linux
 * side answers through mutex_is_locked). */
int plat_consumer_mutex_held(void) PLAT_NOEXCEPT;
/* Called when a function that runs with the mutex held finds it is not
 * held (ASSERT_CONSUMER_MUTEX_HELD): the simulator aborts naming `func`;
 * the Linux side logs the line and warns once with a backtrace. */
void plat_consumer_mutex_assert_failed(const char *func) PLAT_NOEXCEPT;

/* First statement of every function that runs with the mutex held. */
#define ASSERT_CONSUMER_MUTEX_HELD()                                      \
	do {                                                              \
		if (__builtin_expect(!plat_consumer_mutex_held(), 0))     \
			plat_consumer_mutex_assert_failed(__func__);      \
	} while (0)

void plat_rcu_read_lock(void) PLAT_NOEXCEPT;   /* [probe] */
void plat_rcu_read_unlock(void) PLAT_NOEXCEPT; /* [probe] */

/*
 * The read side of a probe's walk of the consumer list [probe only]. The
 * module's probes run with preemption disabled (the scheduler and signal
 * tracepoints call them so, the syscall probes enter through trampolines
 * that disable it), and every RCU grace period waits for such a section:
 * in the module these are empty. The simulator registers the reader with
 * its RCU model.
 */
#if defined(MORVO_CORE_IN_MODULE)
static inline void plat_probe_rcu_read_lock(void) PLAT_NOEXCEPT {}
static inline void plat_probe_rcu_read_unlock(void) PLAT_NOEXCEPT {}
#else
void plat_probe_rcu_read_lock(void) PLAT_NOEXCEPT;
void plat_probe_rcu_read_unlock(void) PLAT_NOEXCEPT;
#endif
void plat_synchronize_rcu(void) PLAT_NOEXCEPT; /* [process] */

PLAT_EXTERN_C_END

#endif
