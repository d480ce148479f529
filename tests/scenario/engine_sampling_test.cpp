// Dropping mode: the drop window, the markers, pending markers that did not
// fit, the sampling exemptions, and the CPU-hotplug replacement.
#include "engine_fixture.h"
#include "main/params.h"
#include "tables/arm64_syscalls.h"

namespace {

using namespace arm64; /* NR_GETUID: flags U only, subject to sampling */

constexpr u64 SEC = 1000000000ull;

struct SamplingTest : ConsumerTest {
	void dropping(u32 ratio)
	{
		c->settings.sampling_ratio = ratio;
		c->sampling_interval = (u32)(SEC / ratio);
		c->dropping_mode = 1;
	}
	std::vector<u16> types()
	{
		std::vector<u16> out;
		for (const Event &e : drain(c))
			out.push_back(e.type);
		return out;
	}
	void getuid_at(u64 ts)
	{
		sim::set_time_ns(ts);
		sim::syscall(NR_GETUID, {}, 1000);
	}
};

TEST_F(SamplingTest, Timeline)
{
	dropping(2);
	getuid_at(3 * SEC + 400000000);
	EXPECT_EQ(types(), (std::vector<u16>{203}));

	getuid_at(3 * SEC + 600000000); /* opens the window: marker only */
	auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, PPME_DROP_E);
	EXPECT_EQ(ev[0].u(0), 2u) << "the marker carries the sampling ratio";

	getuid_at(3 * SEC + 800000000);
	EXPECT_TRUE(types().empty());

	getuid_at(4 * SEC + 100000000); /* leaves it: marker, then the event */
	EXPECT_EQ(types(), (std::vector<u16>{149, 203}));
}

TEST_F(SamplingTest, RatioOneNeverEntersTheWindow)
{
	dropping(1);
	for (u64 ms : {0, 300, 999})
		getuid_at(5 * SEC + ms * 1000000);
	EXPECT_EQ(types(), (std::vector<u16>{203, 203, 203}));
}

TEST_F(SamplingTest, ExemptionsAndForcedDrops)
{
	dropping(2);
	sim::set_time_ns(7 * SEC + 100000000); /* outside the window */
	sim::syscall(57, {3}, -9);              /* close carries KEEP, but failed */
	sim::syscall(57, {3}, 0);
	sim::syscall(0, {}, 0);                 /* the generic event is always dropped */
	EXPECT_EQ(types(), (std::vector<u16>{5}));

	sim::set_time_ns(7 * SEC + 900000000); /* inside: KEEP still passes */
	sim::syscall(57, {3}, 0);
	EXPECT_EQ(types(), (std::vector<u16>{5}));
	EXPECT_EQ(c->dropping_active, 0u) << "exempt events do not move the state machine";
}

TEST_F(SamplingTest, PendingMarkerIsRetriedWhenRoomReturns)
{
	verbose = true;
	// Fill the ring with 26-byte events until a 32-byte marker no longer fits.
	const u32 size = (u32)c->buffer_bytes_dim;
	while (ring_free_space(consumer_ring(c, 0)->head, info(c).tail, size) >= 32)
		sim::syscall(204, {}, 0);

	dropping(2);
	getuid_at(9 * SEC + 700000000);
	EXPECT_EQ(c->pending_drop_enter, 1u);
	EXPECT_EQ(c->dropping_active, 1u);

	drain(c);
	sim::clear_log();
	getuid_at(9 * SEC + 800000000); /* retried first, then sampled out */
	EXPECT_EQ(types(), (std::vector<u16>{148}));
	EXPECT_EQ(c->pending_drop_enter, 0u);
	EXPECT_TRUE(sim::log_contains("morvo: consumer:" + sim::ptr_text(c->owner_task) +
				      " drop enter event delayed insert\n"));
}

struct HotplugTest : EngineTest {
	sim::Config sim_config() const override { return {.possible_cpus = 4, .online_cpus = 2}; }
	void TearDown() override
	{
		verbose = false;
		EngineTest::TearDown();
	}
};

// sched_switch fires with the run queue locked, and the simulator aborts on
// a plain print there. Its own event is silent, but a pending marker and
// the hotplug notice it turns into are recorded without UF_SILENT, so their
// statistics reports come from inside the scheduler.
TEST_F(HotplugTest, ReportsFromInsideTheSchedulerUseTheDeferredLog)
{
	verbose = true;
	sim::set_time_ns(10 * SEC);
	Consumer *c = make_consumer((1u << TP_SYS_EXIT) | (1u << TP_SCHED_SWITCH));
	sim::Task *other = sim::create_process(200, "other");
	const std::string report = "morvo: consumer:" + sim::ptr_text(c->owner_task) + " CPU:0, use:";

	c->pending_drop_enter = 1;
	sim::set_time_ns(12 * SEC);
	sim::fire_sched_switch(proc, other);
	EXPECT_EQ(c->pending_drop_enter, 0u);
	EXPECT_EQ(sim::log_count(report), 1u);

	sim::set_cpu_online(3, true);
	{
		sim::CpuScope on3(3);
		sim::syscall(57, {3}, 0);
	}
	sim::set_time_ns(14 * SEC);
	sim::fire_sched_switch(other, proc);
	EXPECT_EQ(sim::log_count(report), 2u);

	std::vector<u16> types;
	for (const Event &e : drain(c, 0))
		types.push_back(e.type);
	EXPECT_EQ(types, (std::vector<u16>{PPME_DROP_E, PPME_SWITCH_2_E, PPME_CPU_HOTPLUG_E}));
}

TEST_F(HotplugTest, EventsOnCpuZeroBecomeTheHotplugNotice)
{
	Consumer *c = make_consumer();
	EXPECT_FALSE(consumer_ring(c, 3)->online);

	sim::set_cpu_online(3, true);
	{
		sim::CpuScope on3(3);
		sim::syscall(57, {3}, 0);
	}
	EXPECT_EQ(c->hotplug_cpu, 3);

	{
		sim::CpuScope on1(1);
		sim::syscall(57, {3}, 0);
	}
	EXPECT_EQ(drain(c, 1).at(0).type, 5) << "other CPUs are unaffected";

	for (int i = 0; i < 2; i++)
		sim::syscall(57, {3}, 0);
	auto ev = drain(c, 0);
	ASSERT_EQ(ev.size(), 2u) << "every later event on CPU 0 is replaced";
	for (const Event &e : ev) {
		EXPECT_EQ(e.type, PPME_CPU_HOTPLUG_E);
		EXPECT_EQ(e.u(0), 3u);
		EXPECT_EQ(e.u(1), 0u);
	}
}

} // namespace
