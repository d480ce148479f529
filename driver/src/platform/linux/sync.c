/*
 * The consumer mutex and RCU.
 *
 * The mutex serialises every device operation and the attachment of
 * tracepoints (process context, may sleep). Probes never take it: they read
 * the consumer list as RCU readers, and removals wait for them with
 * synchronize_rcu.
 */
#include <linux/bug.h>
#include <linux/mutex.h>
#include <linux/printk.h>
#include <linux/rcupdate.h>

#include "shim.h"
#include "platform/sync.h"

static DEFINE_MUTEX(consumer_mutex);

void plat_consumer_mutex_lock(void)
{
	mutex_lock(&consumer_mutex);
}

void plat_consumer_mutex_unlock(void)
{
	mutex_unlock(&consumer_mutex);
}

/* Without lockdep the kernel cannot tell who holds a mutex; "locked" is the
 * closest it offers and is what an assertion of the holder can check. */
int plat_consumer_mutex_held(void)
{
#ifdef CONFIG_LOCKDEP
	return lockdep_is_held(&consumer_mutex);
#else
	return mutex_is_locked(&consumer_mutex);
#endif
}

void plat_consumer_mutex_assert_failed(const char *func)
{
	pr_err("morvo: %s called without g_consumer_mutex\n", func);
	WARN_ON_ONCE(1);
}

void plat_rcu_read_lock(void)
{
	rcu_read_lock();
}

void plat_rcu_read_unlock(void)
{
	rcu_read_unlock();
}

/* The module's core has the empty inline forms (platform/sync.h); these
 * are the general form for C callers. */
void plat_probe_rcu_read_lock(void)
{
	rcu_read_lock();
}

void plat_probe_rcu_read_unlock(void)
{
	rcu_read_unlock();
}

void plat_synchronize_rcu(void)
{
	synchronize_rcu();
}
