/*
 * Readiness in the simulated kernel: the wait queue of a ring and its
 * deferred wake-up, modelled on irq_work, and the poll calls of a client.
 *
 * A waker is known by the address of its storage. Queueing it claims it
 * (a claimed waker is not queued again) and appends it to the list of the
 * CPU that queued it; nothing runs inline. The list runs when that CPU
 * enables preemption again (the probe is over and the self-interrupt comes
 * in), unless a test holds the works back to look at them pending
 * (hold_irq_work), and a plat_waker_sync runs the pending work of its
 * waker itself, as the kernel's waiter sees it complete. Freeing memory
 * that holds a pending work, or a queue somebody still sleeps on, aborts
 * (wakers_check_freed, from the per-CPU allocator).
 *
 * A poll table is a PollWaiter: poll_wait puts it on the queue, together
 * with the file it polls; a wake-up counts on every waiter of the queue
 * and notifies the threads sleeping in dev_poll_wait. A file's final
 * release takes its waiters off first, as the kernel's epoll does.
 *
 * Locking: one mutex over the registry, the CPU lists and the waiters,
 * never held while the driver runs; the counters a test reads are atomics.
 */
#include "device_objects.h"
#include "../entry_points.h"
#include "../wakeup.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace sim::detail {

namespace {

struct Registration {
	PollWaiter *waiter;
	const plat_file *file;
};

struct WakerState {
	bool pending = false;
	std::vector<Registration> waiters;
};

struct Readiness {
	u64 generation = ~0ull;
	std::map<const plat_ring_waker *, WakerState> wakers;
	std::vector<std::vector<const plat_ring_waker *>> cpu_lists;
	bool hold = false;
};

std::mutex g_lock;
std::condition_variable g_woken;
Readiness g_state;
std::atomic<u64> g_queued{0};
std::atomic<u64> g_runs{0};
std::atomic<u64> g_sync_waits{0};
std::atomic<size_t> g_pending{0};

/* The state of this world; g_lock held. */
Readiness &state()
{
	const u64 gen = g_generation.load(std::memory_order_relaxed);
	if (g_state.generation != gen) {
		g_state = Readiness{};
		g_state.generation = gen;
		g_state.cpu_lists.resize(g_world->cfg.possible_cpus);
		g_queued = 0;
		g_runs = 0;
		g_sync_waits = 0;
		g_pending = 0;
	}
	return g_state;
}

WakerState &known(Readiness &r, const plat_ring_waker *w, const char *what)
{
	auto it = r.wakers.find(w);
	if (it == r.wakers.end())
		fatal("%s(%p): the waker was never initialised", what, (const void *)w);
	return it->second;
}

/* The work of one waker: wake every waiter of its queue. g_lock held. */
void run_locked(WakerState &s)
{
	s.pending = false;
	g_pending--;
	g_runs++;
	for (const Registration &reg : s.waiters)
		reg.waiter->wakes.fetch_add(1, std::memory_order_relaxed);
	g_woken.notify_all();
}

/* A count of this world (a new world starts from zero). */
template <typename T> T counter(const std::atomic<T> &c)
{
	std::lock_guard lock(g_lock);
	state();
	return c.load();
}

size_t run_cpu_locked(Readiness &r, u32 cpu)
{
	std::vector<const plat_ring_waker *> list;
	list.swap(r.cpu_lists[cpu]);
	for (const plat_ring_waker *w : list)
		run_locked(known(r, w, "irq_work_run"));
	return list.size();
}

} // namespace

void irq_work_on_preempt_enable(u32 cpu)
{
	if (g_pending.load(std::memory_order_relaxed) == 0)
		return;
	std::lock_guard lock(g_lock);
	Readiness &r = state();
	if (!r.hold && cpu < r.cpu_lists.size())
		run_cpu_locked(r, cpu);
}

void wakers_check_freed(const void *base, size_t len)
{
	const auto *lo = static_cast<const unsigned char *>(base);
	std::lock_guard lock(g_lock);
	Readiness &r = state();
	for (auto it = r.wakers.begin(); it != r.wakers.end();) {
		const auto *at = reinterpret_cast<const unsigned char *>(it->first);
		if (at < lo || at >= lo + len) {
			++it;
			continue;
		}
		if (it->second.pending)
			fatal("memory freed with a deferred wake-up still pending in it (waker %p)",
			      (const void *)it->first);
		if (!it->second.waiters.empty())
			fatal("memory freed with a poller still on its wait queue (waker %p)", (const void *)it->first);
		it = r.wakers.erase(it);
	}
}

void poll_file_released(const plat_file *file)
{
	std::lock_guard lock(g_lock);
	for (auto &[w, s] : state().wakers)
		std::erase_if(s.waiters, [file](const Registration &reg) { return reg.file == file; });
}

} // namespace sim::detail

using namespace sim::detail;

void plat_waker_init(plat_ring_waker *w) noexcept
{
	might_sleep("plat_waker_init");
	std::lock_guard lock(g_lock);
	Readiness &r = state();
	if (auto it = r.wakers.find(w); it != r.wakers.end() && it->second.pending)
		fatal("plat_waker_init(%p): its work is pending", (void *)w);
	r.wakers[w] = WakerState{};
}

void plat_waker_raise(plat_ring_waker *w) noexcept
{
	const sim::u32 cpu = thread_state().cpu;
	std::lock_guard lock(g_lock);
	Readiness &r = state();
	WakerState &s = known(r, w, "plat_waker_raise");
	if (s.pending)
		return; /* claimed already: that work's run covers this one */
	s.pending = true;
	g_pending++;
	g_queued++;
	r.cpu_lists[cpu].push_back(w);
}

void plat_waker_sync(plat_ring_waker *w) noexcept
{
	might_sleep("plat_waker_sync");
	std::lock_guard lock(g_lock);
	Readiness &r = state();
	WakerState &s = known(r, w, "plat_waker_sync");
	if (!s.pending)
		return;
	/* The CPU that queued it runs it while we wait; here, now. */
	g_sync_waits++;
	for (auto &list : r.cpu_lists)
		std::erase(list, w);
	run_locked(s);
}

void plat_waker_poll_wait(plat_file *file, plat_ring_waker *w, plat_poll_table *pt) noexcept
{
	might_sleep("poll");
	if (!pt)
		return; /* a poll that does not wait: the kernel's NULL table */
	auto *waiter = reinterpret_cast<sim::PollWaiter *>(pt);
	std::lock_guard lock(g_lock);
	WakerState &s = known(state(), w, "plat_waker_poll_wait");
	s.waiters.push_back({waiter, file});
	waiter->queues.push_back(w);
}

namespace sim {

u32 dev_poll(File *f, PollWaiter *waiter)
{
	might_sleep("poll");
	if (!f || f->dead)
		fatal("dev_poll on a file that was already released");
	return ppm_poll(reinterpret_cast<plat_file *>(f), reinterpret_cast<plat_poll_table *>(waiter));
}

void poll_unwait(PollWaiter *waiter)
{
	std::lock_guard lock(g_lock);
	Readiness &r = state();
	for (const void *q : waiter->queues)
		if (auto it = r.wakers.find(static_cast<const plat_ring_waker *>(q)); it != r.wakers.end())
			std::erase_if(it->second.waiters,
				      [waiter](const Registration &reg) { return reg.waiter == waiter; });
	waiter->queues.clear();
}

u32 dev_poll_wait(File *f, int timeout_ms)
{
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	PollWaiter waiter;
	u32 mask = dev_poll(f, &waiter);
	while (mask == 0) {
		const u32 seen = waiter.wakes.load(std::memory_order_relaxed);
		{
			std::unique_lock lock(g_lock);
			if (!g_woken.wait_until(lock, deadline, [&] {
				    return waiter.wakes.load(std::memory_order_relaxed) != seen;
			    }))
				break;
		}
		/* Woken: ask again, without queueing twice. */
		mask = dev_poll(f, nullptr);
	}
	poll_unwait(&waiter);
	return mask;
}

void hold_irq_work(bool hold)
{
	std::lock_guard lock(g_lock);
	state().hold = hold;
}

size_t run_irq_work()
{
	std::lock_guard lock(g_lock);
	Readiness &r = state();
	size_t n = 0;
	for (u32 cpu = 0; cpu < r.cpu_lists.size(); cpu++)
		n += run_cpu_locked(r, cpu);
	return n;
}

size_t irq_work_pending() { return counter(g_pending); }
u64 irq_work_queued() { return counter(g_queued); }
u64 irq_work_runs() { return counter(g_runs); }
u64 irq_work_sync_waits() { return counter(g_sync_waits); }

} // namespace sim
