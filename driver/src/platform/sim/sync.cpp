/*
 * The consumer mutex, RCU and the tracepoint read side (whose grace period
 * plat_tracepoint_synchronize, in tracepoints.cpp, waits for).
 *
 * Both read sides (RCU, and the tracepoint domain that stands for
 * tracepoint_srcu) use the same grace-period scheme. Each host thread has a
 * reader record per domain; entering an outermost read-side section stores
 * the domain's current epoch in it, leaving stores 0. A grace period bumps
 * the epoch to E and waits until every record is 0 or at least E: a reader
 * that was inside a section when the wait began has a smaller epoch and is
 * waited for, one that entered later is not, so a stream of new readers
 * cannot starve the writer.
 *
 * Ordering: the reader's store of its epoch is a full barrier before its
 * section, and the writer's bump is a full barrier before it scans, so
 * either the writer sees the reader (and waits) or the reader sees what the
 * writer unpublished before the wait. Leaving a section is a release store
 * that the scanning acquire load pairs with: everything a reader did in its
 * section happens before the writer returns, which is what lets
 * ThreadSanitizer accept a free after the grace period. Readers never order
 * each other.
 */
#include "world.h"
#include "../sync.h"

#include <chrono>

namespace sim::detail {

namespace {

struct ReaderRecord {
	std::atomic<u64> epoch{0};
};

class Domain {
public:
	std::shared_ptr<ReaderRecord> enroll()
	{
		auto rec = std::make_shared<ReaderRecord>();
		std::lock_guard lock(m_lock);
		m_readers.push_back(rec);
		return rec;
	}

	void leave(const std::shared_ptr<ReaderRecord> &rec)
	{
		std::lock_guard lock(m_lock);
		std::erase(m_readers, rec);
	}

	void enter(ReaderRecord &rec)
	{
		rec.epoch.exchange(m_epoch.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
		full_fence();
	}

	static void exit(ReaderRecord &rec) { rec.epoch.store(0, std::memory_order_release); }

	void synchronize()
	{
		const u64 target = m_epoch.fetch_add(1, std::memory_order_seq_cst) + 1;
		full_fence();
		std::vector<std::shared_ptr<ReaderRecord>> readers;
		{
			std::lock_guard lock(m_lock);
			readers = m_readers;
		}
		for (const auto &rec : readers) {
			for (unsigned spins = 0;; spins++) {
				const u64 e = rec->epoch.load(std::memory_order_acquire);
				if (e == 0 || e >= target)
					break;
				if (spins < 1000)
					std::this_thread::yield();
				else
					std::this_thread::sleep_for(std::chrono::microseconds(20));
			}
		}
	}

private:
	static void full_fence()
	{
#ifndef __SANITIZE_THREAD__
		/* ThreadSanitizer does not model fences, and the host (x86-64)
		 * already orders the locked RMW before later loads. */
		std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
	}

	std::atomic<u64> m_epoch{1};
	std::mutex m_lock;
	std::vector<std::shared_ptr<ReaderRecord>> m_readers;
};

/* Never destroyed: threads may leave their read sides during exit. */
Domain &rcu_domain()
{
	static Domain *d = new Domain;
	return *d;
}

Domain &tracepoint_domain()
{
	static Domain *d = new Domain;
	return *d;
}

struct ThreadReader {
	Domain &(*domain)();
	const char *name;
	int depth = 0;
	std::shared_ptr<ReaderRecord> rec;

	~ThreadReader()
	{
		if (depth != 0)
			fatal("a thread ended inside a %s read-side section", name);
		if (rec)
			domain().leave(rec);
	}

	void lock()
	{
		if (depth++ == 0) {
			if (!rec)
				rec = domain().enroll();
			domain().enter(*rec);
		}
	}

	void unlock()
	{
		if (depth <= 0)
			fatal("%s read-side unlock without a lock", name);
		if (--depth == 0)
			Domain::exit(*rec);
	}
};

thread_local ThreadReader t_rcu{rcu_domain, "RCU"};
thread_local ThreadReader t_tracepoint{tracepoint_domain, "tracepoint"};

void count_grace_period()
{
	g_world->grace_periods.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

int rcu_depth() { return t_rcu.depth; }
int tracepoint_depth() { return t_tracepoint.depth; }
void tracepoint_read_lock() { t_tracepoint.lock(); }
void tracepoint_read_unlock() { t_tracepoint.unlock(); }

void tracepoint_grace_period()
{
	tracepoint_domain().synchronize();
	rcu_domain().synchronize();
	count_grace_period();
}

void might_sleep(const char *what)
{
	if (thread_state().preempt_count > 0)
		fatal("%s called with preemption disabled (probe context may not sleep)", what);
	if (t_rcu.depth > 0 || t_tracepoint.depth > 0)
		fatal("%s called inside a read-side critical section (may not sleep)", what);
}

} // namespace sim::detail

namespace sim {

using namespace detail;

int rcu_read_depth() { return t_rcu.depth; }
u64 rcu_grace_periods() { return g_world->grace_periods.load(std::memory_order_relaxed); }

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

void plat_consumer_mutex_lock(void) noexcept
{
	might_sleep("plat_consumer_mutex_lock");
	World &w = *g_world;
	if (w.consumer_owner.load(std::memory_order_relaxed) == std::this_thread::get_id())
		fatal("plat_consumer_mutex_lock: the mutex is already held by this thread");
	w.consumer_mutex.lock();
	w.consumer_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void plat_consumer_mutex_unlock(void) noexcept
{
	World &w = *g_world;
	if (w.consumer_owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
		fatal("plat_consumer_mutex_unlock: the mutex is not held by this thread");
	w.consumer_owner.store(std::thread::id{}, std::memory_order_relaxed);
	w.consumer_mutex.unlock();
}

int plat_consumer_mutex_held(void) noexcept
{
	return g_world->consumer_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void plat_consumer_mutex_assert_failed(const char *func) noexcept
{
	fatal("%s called without g_consumer_mutex", func);
}

void plat_rcu_read_lock(void) noexcept { t_rcu.lock(); }
void plat_rcu_read_unlock(void) noexcept { t_rcu.unlock(); }

/* The simulator's probes are RCU readers like any other. */
void plat_probe_rcu_read_lock(void) noexcept { t_rcu.lock(); }
void plat_probe_rcu_read_unlock(void) noexcept { t_rcu.unlock(); }

void plat_synchronize_rcu(void) noexcept
{
	might_sleep("plat_synchronize_rcu");
	rcu_domain().synchronize();
	count_grace_period();
}

} // extern "C"
