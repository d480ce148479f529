// Syscall routing through the probes: which native numbers become which
// events, the enter events of the three TOCTOU calls, child-side exits,
// failed-exit dropping, and events whose fillers are not written yet.
#include "engine_fixture.h"
#include "ppm_fillers/fillers.h"
#include "tables/filler_table.h"

namespace {

struct RoutingTest : EngineTest {};

TEST_F(RoutingTest, NativeNumbersRouteToTheirEvents)
{
	Consumer *c = make_consumer();

	sim::syscall(0, {}, 0); /* no events of its own: the generic exit */
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, PPME_SYSCALL_X);
	EXPECT_EQ(ev[0].u(0), 159u) << "ID is the row's syscall code";
	EXPECT_EQ(ev[0].u(1), 0u) << "nativeID";
	EXPECT_EQ(ev[0].tid, 100);

	sim::syscall(57, {7}, -9); /* close: its own exit event, no enter event */
	ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, PPME_CLOSE_X);
	EXPECT_EQ(ev[0].s(0), -9);
	EXPECT_EQ(ev[0].s(1), 7);

	sim::syscall(204, {}, 0); /* getsockname exit has no parameters */
	ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, PPME_GETSOCKNAME_X);
	EXPECT_EQ(ev[0].len, 26u);

	const u64 events_before = info(c).n_events;
	sim::syscall(512, {}, 0); /* past the table */
	EXPECT_TRUE(drain(c).empty());
	EXPECT_EQ(info(c).n_events, events_before);
}

TEST_F(RoutingTest, OnlyOpenatConnectAndOpenat2HaveEnterEvents)
{
	Consumer *c = make_consumer();
	const u64 hits = tracepoint_hits_on(0);
	sim::syscall(63, {}, 0);   /* read: exit only */
	EXPECT_EQ(tracepoint_hits_on(0), hits + 1) << "sys_enter of read is not counted";

	for (long nr : {56L, 203L, 437L}) {
		const u64 before = info(c).n_events;
		sim::syscall(nr, {}, -1);
		EXPECT_EQ(info(c).n_events, before + 2) << "enter and exit of " << nr;
	}
	EXPECT_EQ(tracepoint_hits_on(0), hits + 1 + 6);
}

TEST_F(RoutingTest, ChildSideExitsComeFromTheSchedulerTracepoints)
{
	Consumer *c = make_consumer((1u << TP_SYS_EXIT) | (1u << TP_SCHED_PROC_FORK) | (1u << TP_SCHED_PROC_EXEC));
	for (long nr : {220L, 221L, 281L, 435L}) { /* clone, execve, execveat, clone3 */
		const u64 before = info(c).n_events;
		sim::syscall(nr, {}, 0);
		EXPECT_EQ(info(c).n_events, before) << "child-side exit of " << nr << " recorded";
		sim::syscall(nr, {}, nr == 221 ? -2 : 1234);
		EXPECT_EQ(info(c).n_events, before + 1) << "parent-side/failed exit of " << nr;
	}

	// The fork tracepoint's event is recorded in the parent but carries the child's tid.
	sim::Task *child = sim::create_process(4321, "child", proc);
	CpuRing *ring = consumer_ring(c, 0);
	const u32 head = ring->head;
	sim::fire_process_fork(proc, child);
	s64 tid;
	std::memcpy(&tid, ring->data + head + MORVO_EVENT_TID_OFFSET, 8);
	EXPECT_EQ(tid, 4321);
	u16 type;
	std::memcpy(&type, ring->data + head + MORVO_EVENT_TYPE_OFFSET, 2);
	EXPECT_EQ(type, PPME_CLONE_4_X);
}

TEST_F(RoutingTest, DropFailedExits)
{
	Consumer *c = make_consumer();
	c->drop_failed_exits = true;
	const RingInfo before = info(c);
	sim::syscall(57, {3}, -9);
	EXPECT_EQ(info(c).n_events, before.n_events) << "neither recorded nor counted";
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(drain(c).size(), 1u);
	sim::syscall(203, {}, -1); /* connect: the enter event is unaffected */
	EXPECT_EQ(info(c).n_events, before.n_events + 2);
}

TEST_F(RoutingTest, MasksAndTracepointSets)
{
	/* 32-bit tasks: compat_tasks_test.cpp. */
	Consumer *c = make_consumer();
	plat_clear_bit64(57, c->syscall_mask);
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(info(c).n_events, 0u) << "syscall not in the consumer's mask";
	set_tp(c, 1u << TP_SYS_ENTER);
	sim::syscall(174, {}, 0);
	EXPECT_EQ(info(c).n_events, 0u) << "sys_exit not in the tracepoint set";
}

TEST_F(RoutingTest, MissingCallbackAndWrongParameterCount)
{
	Consumer *c = make_consumer();
	u32 event = 0;
	for (u32 e = 0; e < PPM_EVENT_MAX && !event; e++)
		if (!g_ppm_events[e].callback && g_event_info[e].nparams > 0)
			event = e;
	ASSERT_NE(event, 0u);

	sim::clear_log();
	EventData ed = {};
	ed.cpu = plat_smp_processor_id();
	EXPECT_EQ(record_event_consumer(c, event, 0, 1, &ed, TP_INTERNAL), 0);
	EXPECT_TRUE(sim::log_contains("morvo: corrupted filler for event type " + std::to_string(event) +
				      ": NULL callback\n"));
	EXPECT_TRUE(sim::log_contains("morvo: corrupted filler for event type " + std::to_string(event) +
				      " (added 0 args, should have added " +
				      std::to_string(g_event_info[event].nparams) + ")\n"));
	EXPECT_EQ(info(c).n_drops_buffer, 1u);
	EXPECT_TRUE(drain(c).empty());
}

TEST_F(RoutingTest, ReadAndWritePayloadsAreCutToTheSnaplen)
{
	Consumer *c = make_consumer();
	c->settings.snaplen = 20;
	sim::put_user_bytes(proc, 0x9000, std::string(100, 'r'));
	sim::syscall(63, {4, 0x9000, 100}, 100); /* read */
	sim::syscall(63, {4, 0x9000, 100}, -11); /* a failed read carries no data */
	sim::syscall(64, {5, 0x9000, 100}, -32); /* a failed write shows what was offered */
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 3u);
	EXPECT_EQ(ev[0].type, PPME_READ_X);
	EXPECT_EQ(ev[0].s(0), 100);
	EXPECT_EQ(ev[0].params[1], std::vector<u8>(20, 'r'));
	EXPECT_EQ(ev[0].s(2), 4);
	EXPECT_EQ(ev[0].u(3), 100u);
	EXPECT_TRUE(ev[1].params[1].empty());
	EXPECT_EQ(ev[2].type, PPME_WRITE_X);
	EXPECT_EQ(ev[2].s(0), -32);
	EXPECT_EQ(ev[2].params[1].size(), 20u);
}

// The per-message fan-out of sendmmsg: one round (one timestamp) per
// message the call processed, one for a failure or a result of 0, whether or
// not a consumer's filler runs; none at all while no consumer selects the
// call.
TEST_F(RoutingTest, MultiMessageFanOut)
{
	Consumer *c = make_consumer();
	sim::set_time_step(1);
	struct Case {
		s64 res;
		u64 rounds;
	} const cases[] = {{3, 3}, {0, 1}, {-9, 1}, {1024, 1024}};
	for (const Case &k : cases) {
		for (const bool recorded : {true, false}) {
			SCOPED_TRACE(testing::Message() << "result " << k.res << (recorded ? ", recorded" : ", skipped"));
			c->skip_tgid = recorded ? 0 : proc->tgid;
			const u64 events = info(c).n_events;
			const u64 before = sim::time_ns();
			sim::syscall(269, {3, 0x1000, 3}, k.res);
			EXPECT_EQ(sim::time_ns() - before, k.rounds);
			EXPECT_EQ(info(c).n_events - events, recorded ? k.rounds : 0);
			(void)drain(c);
		}
	}
	c->skip_tgid = 0;

	plat_consumer_mutex_lock();
	plat_clear_bit64(269, c->syscall_mask);
	consumer_interest_update();
	plat_consumer_mutex_unlock();
	const u64 before = sim::time_ns();
	sim::syscall(269, {3, 0x1000, 3}, 3);
	EXPECT_EQ(sim::time_ns() - before, 0u) << "not selected: no timestamp";
}

TEST_F(RoutingTest, AutofilledUserPath)
{
	Consumer *c = make_consumer();
	sim::put_user_bytes(proc, 0x7000, std::string("/tmp/dir\0", 9));
	sim::syscall(49, {0x7000}, 0); /* chdir */
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, PPME_CHDIR_X);
	EXPECT_EQ(ev[0].s(0), 0);
	EXPECT_EQ(std::string((const char *)ev[0].params[1].data()), "/tmp/dir");
}

} // namespace
