// The consumer library end to end against the simulated kernel: the driver's
// own open, double mapping, control commands and recording, read back with
// the library's reader and decoder.
#include "sim_fixture.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "decoder.h"
#include "device_set.h"
#include "platform/sim/devices.h"
#include "ring_reader.h"
#include "ring_stream.h"
#include "tables/event_types.h"
#include "sim_backend.h"
#include "tables/arm64_syscalls.h"

namespace {

using namespace arm64;

constexpr u64 BUF = 0x40000;

struct CaptureLibrary : SimTest {
	sim::Task *tool = nullptr;
	std::unique_ptr<morvo::Backend> backend;

	virtual sim::Config config() const { return {}; }
	/* The consumer's process: 200 in the initial namespace. */
	virtual sim::Task *make_tool() { return sim::create_process(200, "capture"); }
	virtual const char *module_params() const { return "g_buffer_bytes_dim=16384"; }

	void SetUp() override
	{
		sim::reset(config());
		sim::set_time_ns(1000000000);
		sim::set_time_step(10);
		proc = sim::create_process(100, "writer");
		tool = make_tool();
		sim::bind_cpu(0);
		ASSERT_EQ(sim::load_module(module_params()), 0);
		backend = morvo::make_sim_backend(tool);
	}
	void TearDown() override
	{
		backend.reset();
		sim::devices_teardown();
	}

	/* One whole write(fd, BUF, n) of the writer. */
	void write_call(u64 fd, u32 n, char fill)
	{
		sim::CurrentScope as(proc);
		sim::put_user_bytes(proc, BUF, std::string(n, fill));
		sim::syscall(NR_WRITE, {fd, BUF, n}, n);
	}
};

TEST_F(CaptureLibrary, OpensEveryDeviceMapsEveryRingAndFindsTheRingSize)
{
	morvo::DeviceSet devs(*backend);
	ASSERT_EQ(devs.open(), 0);
	EXPECT_EQ(devs.device_count(), 4u);
	EXPECT_EQ(devs.buffer_size(), 16384u);
	const std::vector<morvo::RingView> rings = devs.rings();
	ASSERT_EQ(rings.size(), 4u);
	for (u32 i = 0; i < 4; i++) {
		EXPECT_EQ(rings[i].cpu, i);
		EXPECT_EQ(rings[i].size, 16384u);
	}
	devs.close();
	EXPECT_EQ(sim::live_mappings(), 0u) << "close unmaps both mappings of every ring";
	EXPECT_EQ(sim::open_files(), 0u);
}

TEST_F(CaptureLibrary, AWrongSizeHintFallsBackToProbing)
{
	/* As when the parameter was changed after the consumer was made. */
	morvo::DeviceSet devs(*backend);
	morvo::OpenOptions o;
	o.buffer_size = 1u << 20;
	ASSERT_EQ(devs.open(o), 0);
	EXPECT_EQ(devs.buffer_size(), 16384u);
	EXPECT_EQ(devs.rings().size(), 4u);
}

TEST_F(CaptureLibrary, RingFilledAndWrappedManyTimesIsReadBackEventForEvent)
{
	morvo::DeviceSet devs(*backend);
	ASSERT_EQ(devs.open(), 0);
	ASSERT_EQ(devs.set_snaplen(1000), 0);
	ASSERT_EQ(devs.enable_syscall(NR_WRITE), 0);
	ASSERT_EQ(devs.enable_tracepoint(1), 0); /* sys_exit */
	morvo::RingReader reader(devs.rings());
	const RingInfo &info = *devs.rings()[0].info;

	/* Fill the ring until the driver drops, read it all, and again: over
	 * twenty wraps every event that was committed must come back, in
	 * order and intact, and only the dropped ones may be missing. */
	std::set<u64> dropped;
	u64 seq = 0, next_expected = 0, bytes = 0;
	u64 rounds = 0;
	while (bytes < 20ull * 16384) {
		const u64 drops_before = info.n_drops_buffer;
		for (;;) {
			const u32 n = 1 + (u32)((seq * 53) % 900);
			write_call(seq, n, (char)('a' + seq % 26));
			if (info.n_drops_buffer != drops_before) {
				dropped.insert(seq++);
				break;
			}
			seq++;
		}
		rounds++;
		morvo::EventRef ref;
		while (reader.next(&ref) == 0) {
			morvo::DecodedEvent ev;
			ASSERT_EQ(morvo::decode_event(ref.bytes, &ev), 0);
			ASSERT_EQ(ev.error, nullptr);
			ASSERT_EQ(ev.type, PPME_WRITE_X) << "write exit";
			while (dropped.count(next_expected))
				next_expected++;
			ASSERT_EQ(ev.params[2].i, (s64)next_expected) << "the descriptor carries the sequence";
			const u32 n = 1 + (u32)((next_expected * 53) % 900);
			ASSERT_EQ(ev.params[0].i, (s64)n);
			ASSERT_EQ(ev.params[1].raw.size(), n);
			for (u8 c : ev.params[1].raw)
				ASSERT_EQ(c, (u8)('a' + next_expected % 26));
			EXPECT_EQ(ev.tid, 100);
			bytes += ref.bytes.size();
			next_expected++;
			reader.consume();
		}
		ASSERT_EQ(info.tail, info.head) << "everything read was given back";
	}
	while (dropped.count(next_expected))
		next_expected++;
	EXPECT_EQ(next_expected, seq) << "every committed event was read";
	EXPECT_EQ(info.n_events - info.n_drops_buffer, reader.consumed(0));
	EXPECT_GE(rounds, 20u);
}

TEST_F(CaptureLibrary, ControlCallsReachTheConsumerAndQueriesAnswer)
{
	morvo::DeviceSet devs(*backend);
	ASSERT_EQ(devs.open(), 0);
	EXPECT_EQ(devs.set_snaplen(65000), 0);
	EXPECT_EQ(devs.set_snaplen(65001), -EINVAL);
	EXPECT_EQ(devs.enable_sampling(128), 0);
	EXPECT_EQ(devs.enable_sampling(3), -EINVAL);
	EXPECT_EQ(devs.disable_sampling(), 0);
	EXPECT_EQ(devs.enable_syscall(511), 0);
	EXPECT_EQ(devs.enable_syscall(512), -EINVAL);
	EXPECT_EQ(devs.enable_tracepoint(8), 0);
	EXPECT_EQ(devs.enable_tracepoint(9), -EINVAL);
	EXPECT_EQ(devs.set_fullcapture_port_range(80, 8080), 0);
	EXPECT_EQ(devs.set_statsd_port(8125), 0);
	EXPECT_EQ(devs.set_drop_failed(true), 0);
	EXPECT_EQ(devs.set_dynamic_snaplen(true), 0);
	EXPECT_EQ(devs.caller_tid(), 200);
	EXPECT_EQ(devs.caller_pid(), 200);
	EXPECT_EQ(devs.ns_tid(100), 100);
	EXPECT_EQ(devs.ns_tid(99999), -EINVAL);

	std::string driver;
	u64 api = 0, schema = 0;
	ASSERT_EQ(devs.driver_version(&driver), 0);
	EXPECT_EQ(driver, MORVO_DRIVER_VERSION);
	ASSERT_EQ(devs.api_version(&api), 0);
	EXPECT_EQ(api, MORVO_API_VERSION_PACKED);
	ASSERT_EQ(devs.schema_version(&schema), 0);
	EXPECT_EQ(schema, MORVO_SCHEMA_VERSION_PACKED);

	std::vector<u64> hits;
	ASSERT_EQ(devs.tracepoint_hits(&hits), 0);
	EXPECT_EQ(hits.size(), 4u);

	/* More threads than the first guess of the buffer holds. */
	for (s32 pid = 1000; pid < 1400; pid++)
		sim::create_process(pid, "many");
	std::vector<ProclistEntry> list;
	ASSERT_EQ(devs.proclist(&list), 0);
	std::set<s64> pids;
	for (const ProclistEntry &e : list)
		pids.insert(e.pid);
	EXPECT_TRUE(pids.count(100) && pids.count(200) && pids.count(1399));
	EXPECT_GE(list.size(), 402u);
}

TEST_F(CaptureLibrary, AQueryOpensOneDeviceAndMapsNothing)
{
	morvo::DeviceSet devs(*backend);
	morvo::OpenOptions o;
	o.map_rings = false;
	ASSERT_EQ(devs.open(o), 0);
	EXPECT_EQ(sim::open_files(), 1u);
	EXPECT_EQ(sim::live_mappings(), 0u);
	EXPECT_TRUE(devs.rings().empty());
	std::vector<u64> hits;
	ASSERT_EQ(devs.tracepoint_hits(&hits), 0);
	EXPECT_EQ(hits.size(), 4u) << "one slot per device node, opened or not";
}

TEST_F(CaptureLibrary, NoModuleMeansNoDevice)
{
	ASSERT_EQ(sim::unload_module(), 0);
	morvo::DeviceSet devs(*backend);
	EXPECT_EQ(devs.open(), -ENOENT);
	EXPECT_FALSE(devs.is_open());
}

TEST_F(CaptureLibrary, TheConsumerLimitIsReportedAndNothingStaysOpen)
{
	ASSERT_EQ(sim::unload_module(), 0);
	ASSERT_EQ(sim::load_module("g_buffer_bytes_dim=16384 max_consumers=1"), 0);
	morvo::DeviceSet first(*backend);
	ASSERT_EQ(first.open(), 0);
	const size_t files = sim::open_files();
	auto other = morvo::make_sim_backend(proc);
	morvo::DeviceSet second(*other);
	EXPECT_EQ(second.open(), -EBUSY);
	EXPECT_EQ(second.failed_device(), 0u);
	EXPECT_EQ(sim::open_files(), files);
}

/* Everything the stream hands out, until it has nothing ready. */
std::vector<morvo::StreamItem> take_ready(morvo::RingStream &stream)
{
	std::vector<morvo::StreamItem> out;
	morvo::StreamItem it;
	while (stream.next(&it))
		out.push_back(std::move(it));
	return out;
}

TEST_F(CaptureLibrary, SkewedCpusLeaveTheStreamInTimeOrder)
{
	morvo::DeviceSet devs(*backend);
	ASSERT_EQ(devs.open(), 0);
	ASSERT_EQ(devs.enable_syscall(NR_WRITE), 0);
	ASSERT_EQ(devs.enable_tracepoint(1), 0);
	morvo::RingReader reader(devs.rings());
	const uint64_t window = 1000000;
	morvo::RingStream stream(reader, [&] { return backend->clock_ns(); }, window);

	/* CPU 1 records at 2 ms and is read; CPU 0's events of 1 ms are
	 * committed only afterwards, as a slow probe or a preempted virtual
	 * CPU commits them. The reader must not have handed out CPU 1's. */
	sim::set_time_ns(2000000);
	{
		sim::CpuScope cpu(1);
		for (u32 i = 0; i < 5; i++)
			write_call(100 + i, 8, 'b');
	}
	stream.poll();
	EXPECT_TRUE(take_ready(stream).empty()) << "nothing is older than the window yet";
	sim::set_time_ns(1000000);
	for (u32 i = 0; i < 5; i++)
		write_call(i, 8, 'a');
	/* A pass that starts a window after the newest event releases all. */
	sim::set_time_ns(2000100 + window);
	stream.poll();
	const std::vector<morvo::StreamItem> items = take_ready(stream);
	ASSERT_EQ(items.size(), 10u);
	for (size_t i = 0; i < items.size(); i++) {
		EXPECT_EQ(items[i].kind, morvo::StreamItem::Kind::event);
		EXPECT_EQ(items[i].cpu, i < 5 ? 0u : 1u) << i;
		if (i) {
			EXPECT_LT(items[i - 1].ts, items[i].ts) << i;
		}
	}
	EXPECT_EQ(stream.late(), 0u);
}

TEST_F(CaptureLibrary, LossRecordsFollowTheLastEventBeforeTheDropsAndAddUpToTheCounters)
{
	morvo::DeviceSet devs(*backend);
	ASSERT_EQ(devs.open(), 0);
	ASSERT_EQ(devs.set_snaplen(1000), 0);
	ASSERT_EQ(devs.enable_syscall(NR_WRITE), 0);
	ASSERT_EQ(devs.enable_tracepoint(1), 0);
	morvo::RingReader reader(devs.rings());
	morvo::RingStream stream(reader, [&] { return backend->clock_ns(); }, 0);
	const RingInfo &info = *devs.rings()[0].info;

	/* Two bursts of 1000-byte writes into a 16 KiB ring, each far more
	 * than it holds, read between them. */
	std::vector<morvo::StreamItem> items;
	for (int burst = 0; burst < 2; burst++) {
		for (u32 i = 0; i < 40; i++)
			write_call(burst * 100 + i, 1000, 'x');
		stream.poll();
		const std::vector<morvo::StreamItem> got = take_ready(stream);
		items.insert(items.end(), got.begin(), got.end());
	}
	stream.finish();
	for (const morvo::StreamItem &it : take_ready(stream))
		items.push_back(it);

	ASSERT_GT(info.n_drops_buffer, 40u);
	morvo::DropCounts sum;
	size_t losses = 0, events = 0;
	uint64_t last_event_ts = 0;
	for (size_t i = 0; i < items.size(); i++) {
		const morvo::StreamItem &it = items[i];
		if (it.kind == morvo::StreamItem::Kind::event) {
			events++;
			last_event_ts = it.ts;
			continue;
		}
		losses++;
		EXPECT_EQ(it.cpu, 0u);
		EXPECT_GT(it.loss.drops.lost(), 0u);
		EXPECT_EQ(it.ts, last_event_ts) << "right after the burst's last event that made it";
		EXPECT_TRUE(i + 1 == items.size() || items[i + 1].ts > it.ts) << "before the next burst";
		sum += it.loss.drops;
	}
	EXPECT_EQ(losses, 2u) << "one per burst";
	EXPECT_EQ(sum, morvo::read_drop_counts(&info));
	EXPECT_EQ(sum, stream.accounted(0));
	EXPECT_EQ(sum.lost(), info.n_drops_buffer);
	EXPECT_EQ(events + sum.lost(), 80u) << "every write is read or counted lost";
	const auto breakdown = morvo::loss_breakdown(sum);
	ASSERT_EQ(breakdown.size(), 1u) << "a write exit has no category of its own";
	EXPECT_EQ(breakdown[0].first, morvo::DROP_UNCATEGORIZED_LABEL);
	EXPECT_EQ(breakdown[0].second, sum.lost());
}

/* The writer and a second thread of the tool, and the switches between them;
 * what the rings hold for a consumer that skips a thread group. */
struct CaptureLibrarySkip : CaptureLibrary {
	std::unique_ptr<morvo::DeviceSet> devs;
	std::unique_ptr<morvo::RingReader> reader;
	sim::Task *tool_thread = nullptr;

	void SetUp() override
	{
		CaptureLibrary::SetUp();
		devs = std::make_unique<morvo::DeviceSet>(*backend);
		ASSERT_EQ(devs->open(), 0);
		ASSERT_EQ(devs->enable_syscall(NR_WRITE), 0);
		ASSERT_EQ(devs->enable_tracepoint(1), 0); /* sys_exit */
		ASSERT_EQ(devs->enable_tracepoint(3), 0); /* sched_switch */
		reader = std::make_unique<morvo::RingReader>(devs->rings());
		tool_thread = sim::create_thread(tool, 201);
	}
	void TearDown() override
	{
		reader.reset();
		devs.reset();
		CaptureLibrary::TearDown();
	}

	/* The writer writes and switches to the tool's second thread, which
	 * writes and switches back: (type, tid) of what was recorded. */
	std::vector<std::pair<u16, s64>> round()
	{
		write_call(1, 4, 'w');
		sim::fire_sched_switch(proc, tool_thread);
		{
			sim::CurrentScope as(tool_thread);
			sim::put_user_bytes(tool, BUF, "tool");
			sim::syscall(NR_WRITE, {1, BUF, 4}, 4);
		}
		sim::fire_sched_switch(tool_thread, proc);
		std::vector<std::pair<u16, s64>> got;
		morvo::EventRef ref;
		while (reader->next(&ref) == 0) {
			got.emplace_back(ref.type(), ref.tid());
			reader->consume();
		}
		return got;
	}
	const std::vector<std::pair<u16, s64>> only_the_writer{{PPME_WRITE_X, 100}};
	const std::vector<std::pair<u16, s64>> everything{
		{PPME_WRITE_X, 100}, {PPME_SWITCH_2_E, 100}, {PPME_WRITE_X, 201}, {PPME_SWITCH_2_E, 201}};
};

TEST_F(CaptureLibrarySkip, TheDriverLeavesOutTheSkippedThreadGroupAndTheSwitchesIntoIt)
{
	EXPECT_EQ(backend->own_pid(), 200);
	ASSERT_EQ(devs->skip_thread_group(-1), -EINVAL);
	ASSERT_EQ(devs->skip_thread_group(backend->own_pid()), 0);
	EXPECT_EQ(round(), only_the_writer) << "the tool's write, the switch into it and the one out of it are left out";
	ASSERT_EQ(devs->skip_thread_group(0), 0);
	EXPECT_EQ(round(), everything);
}

/* The tool in a container: pid 100 there, the writer's number on the host. */
struct CaptureLibrarySkipInAPidNamespace : CaptureLibrarySkip {
	sim::Task *make_tool() override
	{
		return sim::create_task({.pid = 200, .comm = "capture", .ns = sim::create_pid_ns(), .ns_pid = 100});
	}
};

TEST_F(CaptureLibrarySkipInAPidNamespace, ThePidIsTheOneTheCallerSees)
{
	ASSERT_EQ(backend->own_pid(), 100);
	EXPECT_EQ(devs->skip_thread_group(200), -ESRCH) << "the host's number of the tool is not seen from inside";
	EXPECT_EQ(round(), everything) << "nothing skipped after the refusal";
	ASSERT_EQ(devs->skip_thread_group(backend->own_pid()), 0);
	EXPECT_EQ(round(), only_the_writer) << "the tool skipped, not the host's process 100";
	/* A thread id names its group as well: the second thread is 101 inside. */
	ASSERT_EQ(devs->skip_thread_group(0), 0);
	ASSERT_EQ(devs->skip_thread_group(101), 0);
	EXPECT_EQ(round(), only_the_writer);
}

struct CaptureLibraryOfflineCpu : CaptureLibrary {
	sim::Config config() const override
	{
		sim::Config c;
		c.possible_cpus = 4;
		c.online_cpus = 3;
		return c;
	}
};

TEST_F(CaptureLibraryOfflineCpu, ACpuWithoutARingIsSkipped)
{
	morvo::DeviceSet devs(*backend);
	ASSERT_EQ(devs.open(), 0);
	EXPECT_EQ(devs.device_count(), 4u);
	const std::vector<morvo::RingView> rings = devs.rings();
	ASSERT_EQ(rings.size(), 3u);
	EXPECT_EQ(rings.back().cpu, 2u);
}

} // namespace
