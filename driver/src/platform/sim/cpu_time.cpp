/*
 * CPUs, preemption and the wall clock.
 *
 * A host thread is bound to one simulated CPU at a time. Disabling
 * preemption holds that CPU's lock, so two host threads bound to the same
 * CPU never run probes at the same time (a real CPU runs one task at a
 * time), while threads on different CPUs share nothing. The clock is one
 * atomic read with relaxed ordering, so that it does not order CPUs against
 * each other either.
 */
#include "world.h"
#include "../cpu_time.h"

namespace sim::detail {

void reset_cpus(World &w)
{
	const u32 n = w.cfg.possible_cpus;
	w.cpu_online = std::make_unique<std::atomic<bool>[]>(n);
	w.cpu_lock = std::make_unique<std::mutex[]>(n);
	for (u32 i = 0; i < n; i++)
		w.cpu_online[i].store(i < w.cfg.online_cpus, std::memory_order_relaxed);
}

void preempt_disable()
{
	ThreadState &ts = thread_state();
	if (ts.preempt_count++ == 0) {
		std::mutex *m = &g_world->cpu_lock[ts.cpu];
		m->lock();
		ts.held_cpu_lock = m;
	}
}

void preempt_enable()
{
	ThreadState &ts = thread_state();
	if (ts.preempt_count <= 0)
		fatal("preemption enabled more often than disabled");
	if (--ts.preempt_count == 0) {
		std::mutex *m = ts.held_cpu_lock;
		ts.held_cpu_lock = nullptr;
		m->unlock();
		/* Interrupts on again: the works this CPU queued run. */
		irq_work_on_preempt_enable(ts.cpu);
	}
}

} // namespace sim::detail

namespace sim {

using namespace detail;

void set_cpu_online(u32 cpu, bool online)
{
	if (cpu >= g_world->cfg.possible_cpus)
		fatal("set_cpu_online(%u): CPU is not possible", cpu);
	g_world->cpu_online[cpu].store(online, std::memory_order_relaxed);
}

void bind_cpu(u32 cpu)
{
	ThreadState &ts = thread_state();
	if (ts.preempt_count != 0)
		fatal("bind_cpu(%u) with preemption disabled: the CPU cannot change here", cpu);
	if (cpu >= g_world->cfg.possible_cpus)
		fatal("bind_cpu(%u): CPU is not possible", cpu);
	if (!g_world->cpu_online[cpu].load(std::memory_order_relaxed))
		fatal("bind_cpu(%u): CPU is offline", cpu);
	ts.cpu = cpu;
}

u32 current_cpu() { return thread_state().cpu; }

CpuScope::CpuScope(u32 cpu) : m_prev(current_cpu()) { bind_cpu(cpu); }
CpuScope::~CpuScope()
{
	ThreadState &ts = thread_state();
	if (ts.preempt_count != 0)
		fatal("CpuScope ended with preemption disabled");
	ts.cpu = m_prev;
}

PreemptScope::PreemptScope() { preempt_disable(); }
PreemptScope::~PreemptScope() { preempt_enable(); }
bool preempt_disabled() { return thread_state().preempt_count > 0; }

void set_time_ns(u64 t) { g_world->clock_ns.store(t, std::memory_order_relaxed); }
void set_time_step(u64 ns) { g_world->clock_step.store(ns, std::memory_order_relaxed); }
u64 time_ns() { return g_world->clock_ns.load(std::memory_order_relaxed); }

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

plat_u32 plat_smp_processor_id(void) noexcept { return thread_state().cpu; }

plat_u32 plat_nr_cpu_ids(void) noexcept { return g_world->cfg.possible_cpus; }

int plat_cpu_possible(plat_u32 cpu) noexcept { return cpu < g_world->cfg.possible_cpus; }

int plat_cpu_online(plat_u32 cpu) noexcept
{
	return cpu < g_world->cfg.possible_cpus &&
	       g_world->cpu_online[cpu].load(std::memory_order_relaxed);
}

plat_u64 plat_ktime_real_ns(void) noexcept
{
	run_hook(Hook::ktime);
	const u64 step = g_world->clock_step.load(std::memory_order_relaxed);
	if (step == 0)
		return g_world->clock_ns.load(std::memory_order_relaxed);
	return g_world->clock_ns.fetch_add(step, std::memory_order_relaxed);
}

} // extern "C"
