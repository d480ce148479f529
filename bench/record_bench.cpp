// Cost of recording one event, against a bare baseline that reserves the
// same bytes, copies them and commits with the same barrier. Runs on the
// simulated kernel, so both sides pay the same simulated platform calls
// (current task, clock, user copy); the ratio is the recorder's own cost.
#include <benchmark/benchmark.h>

#include "main/consumer.h"
#include "main/probes.h"
#include "main/recorder.h"
#include "main/ring.h"
#include "main/tracepoints.h"
#include "platform/sim/sim.h"
#include "tables/event_info.h"
#include "tables/syscall_table.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr u64 RING_BYTES = 1u << 22;
constexpr u64 USER_BUF = 0x100000;

struct World {
	Consumer *c = nullptr;
	sim::Task *task = nullptr;
	sim::Regs generic_regs;
	sim::Regs read_regs;

	World()
	{
		sim::reset({.possible_cpus = 1, .online_cpus = 1});
		task = sim::create_process(100, "bench");
		sim::set_current(task);
		sim::put_user_bytes(task, USER_BUF, std::string(64, 'z'));
		(void)capture_engine_init();
		plat_consumer_mutex_lock();
		c = (Consumer *)plat_vmalloc(sizeof(Consumer));
		std::memset(c, 0, sizeof(*c));
		c->owner_task = c;
		c->hotplug_cpu = -1;
		c->buffer_bytes_dim = RING_BYTES;
		c->rings = plat_alloc_percpu(sizeof(CpuRing), 8);
		(void)init_ring_buffer(consumer_ring(c, 0), 0, RING_BYTES);
		consumer_reset_settings(c);
		for (auto &w : c->syscall_mask)
			w = ~0ull;
		c->tp_set = 1u << TP_SYS_EXIT;
		c->snaplen = 80;
		consumer_list_add(c);
		plat_consumer_mutex_unlock();

		generic_regs = sim::make_syscall_regs(0, {});
		read_regs = sim::make_syscall_regs(63, {3, USER_BUF, 64});
		read_regs.regs[0] = 64;
	}
	CpuRing *ring() { return consumer_ring(c, 0); }
	/* The reader keeps up: everything published is consumed at once. */
	void consume() { ring()->info->tail = ring()->info->head; }
};

World &world()
{
	static World w;
	return w;
}

void record(benchmark::State &state, u32 event, sim::Regs &regs, s64 nr)
{
	World &w = world();
	sim::PreemptScope preempt;
	EventData ed = {};
	ed.kind = EVKIND_SYSCALL;
	ed.syscall.regs = as_plat(&regs);
	ed.syscall.id = nr;
	u64 ts = 1;
	for (auto _ : state) {
		if (record_event_consumer(w.c, event, g_syscall_table[nr].flags | UF_SILENT, ts++, &ed, TP_SYS_EXIT) != 1)
			state.SkipWithError("event not committed");
		w.consume();
	}
}

/* Reserve, write a header and `user` bytes from user memory, commit. */
void baseline(benchmark::State &state, u32 nparams, u32 kernel_bytes, u32 user_bytes)
{
	World &w = world();
	sim::PreemptScope preempt;
	CpuRing *r = w.ring();
	u8 scratch[64] = {};
	u64 ts = 1;
	for (auto _ : state) {
		plat_atomic_inc_return(&r->busy);
		const u32 head = r->head;
		const u32 tail = __atomic_load_n(&r->info->tail, __ATOMIC_ACQUIRE);
		const u32 len = MORVO_EVENT_HEADER_LEN + 2 * nparams + kernel_bytes + user_bytes;
		if (ring_free_space(head, tail, (u32)RING_BYTES) < len)
			state.SkipWithError("ring full");
		u8 *p = r->data + head;
		const s64 tid = plat_task_pid(plat_current());
		std::memcpy(p + MORVO_EVENT_TS_OFFSET, &ts, 8);
		std::memcpy(p + MORVO_EVENT_TID_OFFSET, &tid, 8);
		std::memcpy(p + MORVO_EVENT_LEN_OFFSET, &len, 4);
		std::memcpy(p + MORVO_EVENT_HEADER_LEN, scratch, 2 * nparams + kernel_bytes);
		if (user_bytes) {
			plat_pagefault_disable();
			if (plat_copy_from_user_inatomic(p + MORVO_EVENT_HEADER_LEN + 2 * nparams + kernel_bytes, USER_BUF,
							 user_bytes))
				state.SkipWithError("copy");
			plat_pagefault_enable();
		}
		ring_commit(r, len, RING_BYTES);
		plat_atomic_dec(&r->busy);
		w.consume();
		ts++;
	}
}

void BM_generic_exit(benchmark::State &s) { record(s, 1, world().generic_regs, 0); }
void BM_generic_exit_baseline(benchmark::State &s) { baseline(s, 2, 2 + 2, 0); }
void BM_user_buffer_64(benchmark::State &s) { record(s, 7, world().read_regs, 63); }
void BM_user_buffer_64_baseline(benchmark::State &s) { baseline(s, 4, 8 + 8 + 4, 64); }

BENCHMARK(BM_generic_exit);
BENCHMARK(BM_generic_exit_baseline);
BENCHMARK(BM_user_buffer_64);
BENCHMARK(BM_user_buffer_64_baseline);

/* Collects ns/iteration per benchmark for the closing ratio lines. */
struct RatioReporter : benchmark::ConsoleReporter {
	std::map<std::string, double> ns;
	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &r : runs)
			if (!r.error_occurred)
				ns[r.benchmark_name()] = r.GetAdjustedRealTime();
	}
};

} // namespace

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	RatioReporter rep;
	benchmark::RunSpecifiedBenchmarks(&rep);
	auto ratio = [&](const char *name) {
		const std::string base = std::string("BM_") + name + "_baseline";
		const std::string rec = std::string("BM_") + name;
		if (!rep.ns.count(base) || !rep.ns.count(rec) || rep.ns[base] <= 0)
			return -1.0;
		std::printf("%s: recorder %.1f ns/event, baseline %.1f ns/event\n", name, rep.ns[rec], rep.ns[base]);
		return rep.ns[rec] / rep.ns[base];
	};
	const double g = ratio("generic_exit");
	const double u = ratio("user_buffer_64");
	std::printf("ratio generic_exit %.2f\n", g);
	std::printf("ratio user_buffer_64 %.2f\n", u);
	return 0;
}
