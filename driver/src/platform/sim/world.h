/*
 * Internal state of the simulated kernel, shared by its source files.
 *
 * One World holds everything reset() replaces. It is reached through
 * g_world, a plain pointer written only by reset() while no CPU thread runs
 * (thread creation orders that write before every reader). Each host thread
 * also has a ThreadState, renewed lazily when the world generation it was
 * made for is gone.
 *
 * Rule for the probe-side functions: they take no lock that CPUs share,
 * because a shared lock would order every CPU's probes against each other
 * and hide the driver's data races from ThreadSanitizer. Only per-CPU locks
 * (held with preemption disabled, as a real CPU is), per-mm reader locks
 * and the log lock (printk has one too) appear on that path.
 */
#ifndef MORVO_SIM_WORLD_H
#define MORVO_SIM_WORLD_H

#include "sim.h"

#include <atomic>
#include <cstdarg>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sim::detail {

[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

struct Tracepoint {
	struct Probe {
		void *fn;
		void *data;
	};
	/* Published whole and never changed: firing reads it without locks,
	 * like the kernel's RCU-protected funcs array. */
	struct ProbeArray {
		std::vector<Probe> probes;
	};

	std::string name;
	std::atomic<const ProbeArray *> funcs{nullptr};
	/* Arrays replaced by later registrations; kept for the world's life
	 * because a firing may still be walking one. */
	std::vector<std::unique_ptr<ProbeArray>> arrays;
	std::atomic<u64> register_calls{0};
	std::atomic<u64> unregister_calls{0};
	int fail_times = 0;
	int fail_err = 0;
};

struct World {
	Config cfg;
	std::unique_ptr<std::atomic<bool>[]> cpu_online;
	std::unique_ptr<std::mutex[]> cpu_lock; /* held while a CPU has preemption off */

	std::atomic<u64> clock_ns{0};
	std::atomic<u64> clock_step{0};

	/* Tasks and namespaces, owned here, stable addresses. */
	std::mutex task_lock;
	std::deque<std::unique_ptr<Task>> tasks;
	std::deque<std::unique_ptr<PidNs>> namespaces;
	Task *init_task = nullptr;
	Task *init_process = nullptr;
	PidNs *init_ns = nullptr;
	s32 next_pid = 2;
	/* plat_get_task references; reaped tasks whose memory is still held;
	 * freed tasks, reused last-freed first, as a slab cache would. */
	std::unordered_map<const Task *, int> task_refs;
	std::unordered_set<const Task *> reaped;
	std::vector<Task *> free_tasks;

	std::mutex log_lock;
	std::vector<LogLine> log;

	/* Under the allocator's lock (memory.cpp), which also keeps the blocks:
	 * they outlive a reset. */
	u64 alloc_calls = 0;
	u64 fail_at_call = 0; /* the alloc_calls value that fails; 0 = none */

	std::mutex consumer_mutex;
	std::atomic<std::thread::id> consumer_owner{};
	std::atomic<u64> grace_periods{0};

	std::mutex tracepoint_lock; /* tracepoints_mutex: registration */
	std::vector<std::unique_ptr<Tracepoint>> tracepoints; /* fixed at reset */
};

extern World *g_world;
extern std::atomic<u64> g_generation;

struct ArmedHook {
	Hook point;
	int skip;
	std::function<void()> fn;
};

struct ThreadState {
	u64 generation = 0;
	u32 cpu = 0;
	Task *current = nullptr;
	int pagefault_disabled = 0;
	int preempt_count = 0;
	/* Inside sched_switch, which the scheduler fires with the CPU's run
	 * queue locked: nothing may print to the consoles then. */
	bool rq_locked = false;
	std::mutex *held_cpu_lock = nullptr;
	std::vector<ArmedHook> hooks;
};

ThreadState &thread_state();

/* The world's fixed parts, built by reset() (one per source file). */
void reset_cpus(World &w);
void reset_tasks(World &w);
void reset_tracepoints(World &w);

/* Aborts when the caller is in a context that may not sleep. */
void might_sleep(const char *what);
/* RCU and tracepoint read-side nesting of the calling thread. */
int rcu_depth();
int tracepoint_depth();
void tracepoint_read_lock();
void tracepoint_read_unlock();
/* Waits for every tracepoint read side, then every RCU read side, that
 * began before the call (sync.cpp; plat_tracepoint_synchronize). */
void tracepoint_grace_period();

void preempt_disable();
void preempt_enable();

/* Deferred wake-ups (wakeup.cpp): the CPU runs its pending works when it
 * enables preemption; freed memory must hold no pending work nor a queue
 * with a poller on it; a file's final release takes its pollers off. */
void irq_work_on_preempt_enable(u32 cpu);
void wakers_check_freed(const void *base, size_t len);
void poll_file_released(const plat_file *file);

std::string format_printk(const char *fmt, va_list ap);

/* Runs a due interrupt hook of this point, if any (hooks.cpp). */
void run_hook(Hook point);

Tracepoint *tracepoint_by_name(std::string_view name);

} // namespace sim::detail

#endif
