/*
 * Lifetime of the simulated world and of each thread's view of it.
 *
 * reset() runs on the test's thread while no CPU thread runs. Old worlds are
 * not destroyed: a driver that kept a task, tracepoint or allocation pointer
 * across a reset (a test that failed half-way) must not crash the next test,
 * so their objects stay in memory and only the bulky user pages are freed.
 *
 * Simulator-only machinery, with no shim counterpart.
 */
#include "world.h"
#include "devices.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace sim::detail {

World *g_world = nullptr;
std::atomic<u64> g_generation{0};

namespace {

std::vector<std::unique_ptr<World>> g_retired;

thread_local ThreadState t_state;

void retire(std::unique_ptr<World> w)
{
	for (auto &t : w->tasks) {
		if (t->mm) {
			std::unique_lock lock(t->mm->space.lock);
			t->mm->space.pages.clear();
		}
	}
	g_retired.push_back(std::move(w));
}

} // namespace

void fatal(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::fputs("sim: fatal: ", stderr);
	std::vfprintf(stderr, fmt, ap);
	std::fputc('\n', stderr);
	va_end(ap);
	std::fflush(stderr);
	std::abort();
}

ThreadState &thread_state()
{
	const u64 gen = g_generation.load(std::memory_order_acquire);
	if (t_state.generation != gen) {
		if (!g_world)
			fatal("the simulator was used before sim::reset()");
		if (t_state.held_cpu_lock)
			fatal("a thread kept preemption disabled across sim::reset()");
		t_state = ThreadState{};
		t_state.generation = gen;
		t_state.current = g_world->init_task;
	}
	return t_state;
}

} // namespace sim::detail

namespace sim {

using namespace detail;

void reset(const Config &cfg)
{
	if (cfg.possible_cpus == 0 || cfg.online_cpus == 0 || cfg.online_cpus > cfg.possible_cpus)
		fatal("bad CPU configuration: %u possible, %u online", cfg.possible_cpus,
		      cfg.online_cpus);
	if (t_state.preempt_count != 0 || rcu_depth() != 0 || tracepoint_depth() != 0)
		fatal("sim::reset() called inside a probe or an RCU read-side section");

	/* The driver's consumers and devices belong to the old world; let it
	 * release them while that world still answers its calls. */
	if (g_world)
		devices_teardown();

	auto w = std::make_unique<World>();
	w->cfg = cfg;
	reset_cpus(*w);
	reset_tasks(*w);
	reset_tracepoints(*w);

	std::unique_ptr<World> old(g_world);
	g_world = w.release();
	if (old)
		retire(std::move(old));
	g_generation.fetch_add(1, std::memory_order_release);
	thread_state();
}

} // namespace sim
