// Tracepoint attachment: reference masks across consumers, the page-fault
// ids without probes, a failed registration, and the hit-counter reset.
#include "engine_fixture.h"

namespace {

constexpr u32 EXIT_TP = 1u << TP_SYS_EXIT;

struct AttachTest : EngineTest {
	size_t probes(const char *name) { return sim::tracepoint_probe_count(name); }
};

TEST_F(AttachTest, ReferenceCountingAcrossConsumers)
{
	// Both start with an empty tracepoint set, so the registrations counted below come from the
	// set_tp calls alone.
	Consumer *c0 = make_consumer(0);
	Consumer *c1 = make_consumer(0);
	ASSERT_EQ(c0->id, 0u);
	ASSERT_EQ(c1->id, 1u);

	set_tp(c0, EXIT_TP);
	EXPECT_EQ(probes("sys_exit"), 1u);
	EXPECT_EQ(g_tracepoints_attached, EXIT_TP);
	// The reference mask has one bit per consumer id: id 0 gives 1, adding id 1 gives 3, and after
	// id 0 leaves 2 remains.
	EXPECT_EQ(g_tracepoints_refs[1], 1u);

	set_tp(c1, EXIT_TP);
	// Still one registration, since the second consumer only adds its bit to a probe already in
	// place.
	EXPECT_EQ(sim::tracepoint_register_calls("sys_exit"), 1u);
	EXPECT_EQ(g_tracepoints_refs[1], 3u);

	sim::syscall(57, {3}, 0);
	EXPECT_EQ(drain(c0).size(), 1u) << "every consumer gets every event";
	EXPECT_EQ(drain(c1).size(), 1u);

	set_tp(c0, 0);
	EXPECT_EQ(sim::tracepoint_unregister_calls("sys_exit"), 0u);
	EXPECT_EQ(g_tracepoints_refs[1], 2u);
	sim::syscall(57, {3}, 0);
	EXPECT_TRUE(drain(c0).empty()) << "a consumer receives only what it chose";
	EXPECT_EQ(drain(c1).size(), 1u);

	// Shows the counter is nonzero first, otherwise the zero check after the detach would prove
	// nothing.
	EXPECT_GT(tracepoint_hits_on(0), 0u);
	const u64 grace = sim::rcu_grace_periods();
	set_tp(c1, 0);
	EXPECT_EQ(probes("sys_exit"), 0u);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	EXPECT_GT(sim::rcu_grace_periods(), grace) << "waits out running probes";
	EXPECT_EQ(tracepoint_hits_on(0), 0u) << "hit counters restart when nothing is attached";
}

TEST_F(AttachTest, PageFaultIdsHaveNoProbeAndSameSetIsIdempotent)
{
	Consumer *c = make_consumer(0);
	set_tp(c, 1u << TP_PAGE_FAULT_USER);
	EXPECT_EQ(g_tracepoints_attached, 1u << TP_PAGE_FAULT_USER);
	EXPECT_EQ(c->tp_set, 1u << TP_PAGE_FAULT_USER);

	// Bits 0 to 8, nine ids, of which the seven names below have probes.
	const u32 all = 0x1ff;
	set_tp(c, all);
	u64 regs = 0;
	for (const char *n : {"sys_enter", "sys_exit", "sched_process_exit", "sched_switch", "signal_deliver",
			      "sched_process_fork", "sched_process_exec"}) {
		EXPECT_EQ(probes(n), 1u) << n;
		regs += sim::tracepoint_register_calls(n);
	}
	// Register calls are cumulative, so comparing their sums also catches a detach and reattach
	// that would leave the probe counts at 1.
	set_tp(c, all);
	u64 regs_after = 0;
	for (const char *n : {"sys_enter", "sys_exit", "sched_process_exit", "sched_switch", "signal_deliver",
			      "sched_process_fork", "sched_process_exec"})
		regs_after += sim::tracepoint_register_calls(n);
	EXPECT_EQ(regs_after, regs) << "the same set twice changes nothing";

	destroy_consumer(c); /* teardown detaches what only it used */
	EXPECT_EQ(g_tracepoints_attached, 0u);
	EXPECT_EQ(probes("sched_switch"), 0u);
}

TEST_F(AttachTest, FailedRegistrationStopsAtThatId)
{
	Consumer *c = make_consumer(0);
	sim::fail_tracepoint_register("sched_switch");
	sim::clear_log();
	// sys_exit is handled before the failing id and signal_deliver after it, so the first stays
	// attached and the last is missing even from tp_set.
	set_tp(c, EXIT_TP | (1u << TP_SCHED_SWITCH) | (1u << TP_SIGNAL_DELIVER));
	EXPECT_TRUE(sim::log_contains("morvo: can't attach the sched_switch tracepoint\n"));
	EXPECT_EQ(g_tracepoints_attached, EXIT_TP) << "ids after the failure are not processed";
	EXPECT_EQ(c->tp_set, EXIT_TP | (1u << TP_SCHED_SWITCH)) << "the failed id stays requested";
	EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], 0u);

	// This set equals what tp_set already holds, yet it must register the probe: skipping work
	// because tp_set is unchanged would lose the retry.
	set_tp(c, EXIT_TP | (1u << TP_SCHED_SWITCH)); /* retried */
	EXPECT_EQ(probes("sched_switch"), 1u);
	EXPECT_EQ(g_tracepoints_refs[TP_SCHED_SWITCH], 1u);
}

} // namespace
