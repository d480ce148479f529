// Control commands: the bounds of every setting, the queries that need no
// consumer (versions, hit counts, the process list), the namespace ids and
// the refused command numbers.
#include "devices_fixture.h"

namespace {

// Drives the driver's control commands through the simulated kernel and checks three things after
// them: the return code, the fields of the calling process's consumer, and the log. SetUp opens
// device 0 as proc and keeps both the file and the consumer that belongs to proc, so a test sends
// a command with ioctl() and reads its effect through c. The task that is current matters: tests
// needing another caller, thread or namespace switch it with a CurrentScope. ProclistTest extends
// the fixture with a fixed set of threads for the process list query.
struct IoctlTest : DeviceTest {
	sim::File *f = nullptr;
	Consumer *c = nullptr;
	void SetUp() override
	{
		DeviceTest::SetUp();
		// The open has to come before the lookup, because a consumer comes into being with its
		// process's first open file.
		f = open_dev(0);
		c = consumer_of(proc);
	}
	long ioctl(unsigned cmd, unsigned long arg = 0) { return sim::dev_ioctl(f, cmd, arg); }
};

TEST_F(IoctlTest, DroppingMode)
{
	// Each ratio is a power of two that divides 1000000000 without remainder, so the integer
	// division gives the exact interval.
	for (u32 ratio : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
		ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, ratio), 0) << ratio;
		EXPECT_EQ(c->dropping_mode, 1u);
		EXPECT_EQ(c->settings.sampling_ratio, ratio);
		EXPECT_EQ(c->sampling_interval, 1000000000u / ratio);
	}
	// Left over from the last pass: 1000000000 / 128 = 7812500.
	EXPECT_EQ(c->sampling_interval, 7812500u);

	ASSERT_EQ(ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_EQ(c->settings.sampling_ratio, 1u);
	EXPECT_EQ(c->sampling_interval, 1000000000u);

	// Enabling with 16 and disabling again leaves mode 0 and ratio 1. The first refused ratio
	// below therefore shows the mode flag changing from 0 to 1; the later ones find it already
	// set.
	ASSERT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, 16), 0);
	ASSERT_EQ(ioctl(PPM_IOCTL_DISABLE_DROPPING_MODE), 0);
	// 3 and 96 are not powers of two, 0 and 256 lie outside 1..128, and 0x100000003 is cut to its
	// low 32 bits, 3, which is also the number the log shows.
	for (unsigned long bad : {3ul, 0ul, 256ul, 96ul, 0x100000003ul}) {
		SCOPED_TRACE(bad);
		sim::clear_log();
		EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DROPPING_MODE, bad), -EINVAL);
		EXPECT_TRUE(sim::log_contains("morvo: invalid sampling ratio " + std::to_string((u32)bad) + "\n"));
		EXPECT_EQ(c->dropping_mode, 1u) << "switched on before the check";
		EXPECT_EQ(c->settings.sampling_ratio, 1u) << "ratio and interval keep their values";
		EXPECT_EQ(c->sampling_interval, 1000000000u);
	}
}

TEST_F(IoctlTest, Snaplen)
{
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 65000), 0);
	EXPECT_EQ(c->settings.snaplen, 65000u);
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 0), 0);
	EXPECT_EQ(c->settings.snaplen, 0u);
	// 65000 is the largest length accepted and 65001 the first refused; the 0 stored just before
	// must survive the refusal.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 65001), -EINVAL);
	EXPECT_TRUE(sim::log_contains("morvo: invalid snaplen 65001\n"));
	EXPECT_EQ(c->settings.snaplen, 0u);
	// 0x100000050 loses its upper half and leaves 0x50, which is 80.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SNAPLEN, 0x100000050ul), 0) << "only the low 32 bits count";
	EXPECT_EQ(c->settings.snaplen, 80u);

	// These switches take no argument: each pair sets and clears one flag, so both directions are
	// checked.
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN), 0);
	EXPECT_TRUE(c->settings.dynamic_snaplen);
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN), 0);
	EXPECT_FALSE(c->settings.dynamic_snaplen);
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_DROP_FAILED), 0);
	EXPECT_TRUE(c->drop_failed_exits);
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_DROP_FAILED), 0);
	EXPECT_FALSE(c->drop_failed_exits);
}

TEST_F(IoctlTest, SyscallMask)
{
	// The mask holds 64 calls per word: 64 is word 1, bit 0, and 511 = 7 * 64 + 63 is the top bit
	// of word 7, the last number accepted.
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, 64), 0);
	EXPECT_EQ(c->syscall_mask[1], 1u) << "bit 0 of word 1";
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, 511), 0);
	EXPECT_EQ(c->syscall_mask[7], 1ull << 63);
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, 512), -EINVAL);
	EXPECT_TRUE(sim::log_contains("morvo: invalid syscall 512\n"));
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, 0x100000000ul + 64), 0) << "low 32 bits: 64";
	EXPECT_EQ(c->syscall_mask[1], 0u);
	// Disabling has the same upper bound as enabling, and the refusal must leave the bit of 511 in
	// place.
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, 600), -EINVAL);
	EXPECT_EQ(c->syscall_mask[7], 1ull << 63);
}

// What the probes test before any per-consumer work: the union of the live
// consumers' selections, following every command, ring open and removal.
TEST_F(IoctlTest, SelectionUnionFollowsConsumers)
{
	auto wanted = [](u32 nr) { return syscall_wanted(nr); };
	EXPECT_FALSE(wanted(64));
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, 64), 0);
	EXPECT_TRUE(wanted(64));

	sim::Task *other = sim::create_process(300);
	sim::File *g = nullptr;
	{
		// The consumer belongs to the current process, so the open has to run as the other task to
		// create a second consumer with its own mask. The scope's end makes proc current again.
		sim::CurrentScope as(other);
		g = open_dev(0);
		EXPECT_EQ(sim::dev_ioctl(g, PPM_IOCTL_ENABLE_SYSCALL, 64), 0);
		EXPECT_EQ(sim::dev_ioctl(g, PPM_IOCTL_ENABLE_SYSCALL, 511), 0);
	}
	// Only proc's bit for 64 goes away here. The union has to be computed again from the remaining
	// consumers; simply clearing the bit would lose events the other process asked for.
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, 64), 0);
	EXPECT_TRUE(wanted(64)) << "the other consumer still selects it";
	EXPECT_TRUE(wanted(511));
	{
		sim::CurrentScope as(other);
		// Closing the other process's only file removes its consumer. Nobody selects 64 or 511 any
		// more, since proc gave up 64 above.
		EXPECT_EQ(sim::dev_release(g), 0);
	}
	EXPECT_FALSE(wanted(64)) << "gone with the consumer that wanted it";
	EXPECT_FALSE(wanted(511));

	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_SYSCALL, 3), 0);
	// This is the same process opening a second ring, so no new consumer appears; the existing one
	// loses the selection of 3 made through f.
	sim::File *again = open_dev(1);
	EXPECT_FALSE(wanted(3)) << "a ring open resets the selection";
	(void)again;
}

TEST_F(IoctlTest, Tracepoints)
{
	// 9 is one past the highest tracepoint number, 8, which is the bit checked for
	// TP_SCHED_PROC_EXEC below.
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, 9), -EINVAL);
	EXPECT_TRUE(sim::log_contains("morvo: invalid tp 9\n"));
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, TP_SCHED_PROC_EXEC), 0);
	EXPECT_EQ(sim::tracepoint_probe_count("sched_process_exec"), 1u);
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_ENTER), 0);
	// Bit 8 stands for the exec tracepoint and bit 0 for syscall entry: the set adds up over
	// commands and is not replaced by the latest one.
	EXPECT_EQ(c->tp_set, (1u << 8) | 1u);
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_TP, TP_SCHED_PROC_EXEC), 0);
	// No consumer wants the tracepoint any longer, so its probe is detached at once and not only
	// when the file closes.
	EXPECT_EQ(sim::tracepoint_probe_count("sched_process_exec"), 0u);
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_TP, 9), -EINVAL);
	EXPECT_EQ(c->tp_set, 1u);

	/* A failed attachment is logged, the command still succeeds, and the
	 * next request tries again. */
	sim::fail_tracepoint_register("sys_exit");
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
	EXPECT_TRUE(sim::log_contains("morvo: can't attach the sys_exit tracepoint\n"));
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 0u);
	// The same command again, with no disable in between, is enough to retry. The injected failure
	// applies to one registration only.
	EXPECT_EQ(ioctl(PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 1u);
}

TEST_F(IoctlTest, PortsAreLoggedEvenWithoutVerbose)
{
	// Both ports travel in one argument: the low 16 bits are the start, 0x0050 = 80, and the high
	// 16 bits the end, 0x1F90 = 8080.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1F900050), 0);
	EXPECT_EQ(c->settings.fullcapture_port_range_start, 80);
	EXPECT_EQ(c->settings.fullcapture_port_range_end, 8080);
	EXPECT_TRUE(sim::log_contains("morvo: new fullcapture_port_range_start: 80\n"));
	EXPECT_TRUE(sim::log_contains("morvo: new fullcapture_port_range_end: 8080\n"));
	// A port keeps 16 bits, so 0x12345 becomes 0x2345, which is 9029, without an error.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_STATSD_PORT, 0x12345), 0);
	EXPECT_EQ(c->settings.statsd_port, 0x2345);
	EXPECT_TRUE(sim::log_contains("morvo: new statsd_port: 9029\n"));
}

TEST_F(IoctlTest, SkipTgidNamesTheGroupOfAPidAsTheCallerSeesIt)
{
	/* The caller in the initial namespace: a thread names its group, only
	 * the low 32 bits count, 0 clears. */
	sim::create_thread(proc, 150);
	// 150 is a thread of proc, and the stored value is the id of its group, 100, not the number
	// passed in.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SKIP_TGID, 150), 0);
	EXPECT_EQ(c->skip_tgid, 100);
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SKIP_TGID, 0), 0);
	EXPECT_EQ(c->skip_tgid, 0);
	// The low half of 0x100000064 is 0x64, which is 100.
	EXPECT_EQ(ioctl(PPM_IOCTL_SET_SKIP_TGID, 0x100000064ull), 0);
	EXPECT_EQ(c->skip_tgid, 100);
	/* Refused, the setting unchanged: negative, no such task. */
	for (auto [arg, err] : std::initializer_list<std::pair<unsigned long, long>>{
		     {0x80000000u, -EINVAL}, {0xffffffffu, -EINVAL}, {99999, -ESRCH}, {0x100000000ull + 99999, -ESRCH}}) {
		// 0x80000000 and 0xffffffff are negative as signed 32-bit numbers and give -EINVAL. 99999
		// is a valid number without a task and gives -ESRCH, also when bits above the low 32 are
		// set.
		EXPECT_EQ(ioctl(PPM_IOCTL_SET_SKIP_TGID, arg), err) << std::hex << arg;
		EXPECT_EQ(c->skip_tgid, 100);
	}

	/* A caller in a container: its numbers are resolved in its namespace,
	 * and the global thread-group id is stored. The host's 100 (proc) and
	 * 700 (the container's own global number) are not seen from inside. */
	sim::PidNs *ns = sim::create_pid_ns();
	// The same task is 700 for the host and 1 inside its namespace, so the two ways of resolving a
	// number give different answers.
	sim::Task *box = sim::create_task({.pid = 700, .comm = "box", .ns = ns, .ns_pid = 1});
	// Its number inside, 100, deliberately equals proc's number on the host. Resolving it in the
	// wrong namespace would store 100 in place of 700.
	sim::create_task({.pid = 701, .thread_of = box, .ns_pid = 100});
	sim::File *inside = nullptr;
	{
		sim::CurrentScope as(box);
		inside = open_dev(0);
	}
	Consumer *box_consumer = consumer_of(box);
	ASSERT_NE(box_consumer, nullptr);
	// This scope lasts to the end of the test, so every command below is resolved as seen by box.
	sim::CurrentScope as(box);
	EXPECT_EQ(sim::dev_ioctl(inside, PPM_IOCTL_SET_SKIP_TGID, 1), 0);
	EXPECT_EQ(box_consumer->skip_tgid, 700);
	EXPECT_EQ(sim::dev_ioctl(inside, PPM_IOCTL_SET_SKIP_TGID, 0), 0);
	EXPECT_EQ(sim::dev_ioctl(inside, PPM_IOCTL_SET_SKIP_TGID, 100), 0) << "its thread 100, not the host's 100";
	EXPECT_EQ(box_consumer->skip_tgid, 700);
	EXPECT_EQ(sim::dev_ioctl(inside, PPM_IOCTL_SET_SKIP_TGID, 700), -ESRCH);
	// No task has the number 2 in this namespace.
	EXPECT_EQ(sim::dev_ioctl(inside, PPM_IOCTL_SET_SKIP_TGID, 2), -ESRCH);
	EXPECT_EQ(box_consumer->skip_tgid, 700);
	EXPECT_EQ(c->skip_tgid, 100) << "the other consumer keeps its own";
}

TEST_F(IoctlTest, RefusedNumbers)
{
	for (unsigned cmd : {0x7305u, 0x7306u, 0x7307u, 0x730eu, 0x730fu, 0x7311u, 0x7312u, 0x7313u, 0x731au,
			     0x731bu, 0x731cu, 0x7301u, 0x7325u, 0x7402u, 0x0u, 0xc0087302u}) {
		EXPECT_EQ(ioctl(cmd), -ENOTTY) << std::hex << cmd;
	}
}

TEST_F(IoctlTest, Versions)
{
	map_buf(64);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_API_VERSION, USER_BUF), 0);
	// The packed form carries the major number from bit 44 and the minor from bit 24. Version
	// 10.0.0 is 0xA << 44, and the schema's 4.5.0 is 4 << 44 | 5 << 24.
	EXPECT_EQ(read_u64(USER_BUF), 0x0000A00000000000ull);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_SCHEMA_VERSION, USER_BUF), 0);
	EXPECT_EQ(read_u64(USER_BUF), 0x0000400005000000ull);

	// The filler makes an excess write visible: the 13 characters and their terminator end at byte
	// 13, so byte 14 must still be 'x'.
	sim::write_user(proc, USER_BUF, std::string(32, 'x'));
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_DRIVER_VERSION, USER_BUF), 0);
	const std::vector<u8> v = read_buf(32);
	EXPECT_EQ(std::string((const char *)v.data()), "10.1.0+driver");
	EXPECT_EQ(v[13], 0);
	EXPECT_EQ(v[14], 'x') << "exactly 14 bytes";

	for (unsigned cmd : {PPM_IOCTL_GET_API_VERSION, PPM_IOCTL_GET_SCHEMA_VERSION, PPM_IOCTL_GET_DRIVER_VERSION}) {
		EXPECT_EQ(ioctl(cmd, 0x20000000), -EINVAL) << "unmapped, " << std::hex << cmd;
		EXPECT_EQ(ioctl(cmd, 1ull << 60), -EINVAL) << "not a user address";
	}
	/* The driver version straddling into an unmapped page. */
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_DRIVER_VERSION, USER_BUF + 4096 - 8), -EINVAL);
}

TEST_F(IoctlTest, TracepointHitsPerCpu)
{
	// Loading the module attaches no probe, so close has to be selected first; otherwise the calls
	// below would not be counted.
	capture_close(f);
	// CPU 1 runs twice and CPU 2 not at all, which gives the counts 1, 2, 0, 1. Distinct values
	// expose a counter written to the wrong slot.
	for (u32 cpu : {0u, 1u, 1u, 3u}) {
		sim::CpuScope on(cpu);
		close_syscall();
	}
	map_buf(4096);
	// Four counters of 8 bytes fill 32 of these 64 bytes, so the fifth word must keep the pattern.
	sim::write_user(proc, USER_BUF, std::string(64, '\xee'));
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, USER_BUF), 0);
	EXPECT_EQ(read_u64(USER_BUF + 0), 1u);
	EXPECT_EQ(read_u64(USER_BUF + 8), 2u);
	EXPECT_EQ(read_u64(USER_BUF + 16), 0u);
	EXPECT_EQ(read_u64(USER_BUF + 24), 1u);
	EXPECT_EQ(read_u64(USER_BUF + 32), 0xeeeeeeeeeeeeeeeeull) << "no element past the possible CPUs";

	/* Room for two elements only: the first two are written, then EINVAL. */
	sim::write_user(proc, USER_BUF, std::string(32, '\0'));
	// The counters are copied one after another, so -EINVAL does not mean that the buffer is
	// untouched.
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_TRACEPOINT_HITS, USER_BUF + 4096 - 16), -EINVAL);
	EXPECT_EQ(read_u64(USER_BUF + 4096 - 16), 1u);
	EXPECT_EQ(read_u64(USER_BUF + 4096 - 8), 2u);
}

TEST_F(IoctlTest, CallerAndNamespaceIds)
{
	sim::Task *thread = sim::create_thread(proc, 150);
	{
		// The file was opened by proc's main thread, yet the answer is about the task that makes
		// the call: thread 150 of group 100.
		sim::CurrentScope as(thread);
		EXPECT_EQ(ioctl(PPM_IOCTL_GET_CALLER_TID), 150);
		EXPECT_EQ(ioctl(PPM_IOCTL_GET_CALLER_PID), 100);
	}
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_TID, 150), 150) << "the initial namespace sees the id itself";
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_PID, 150), 100);

	sim::PidNs *ns = sim::create_pid_ns();
	sim::Task *box = sim::create_task({.pid = 700, .comm = "box", .ns = ns, .ns_pid = 1});
	sim::Task *worker = sim::create_task({.pid = 701, .thread_of = box, .ns_pid = 5});
	// For thread 701 the TID query gives its own number inside, 5, while the PID query gives that
	// of its group leader, 1.
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_TID, 701), 5);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_PID, 701), 1);
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_TID, 700), 1);
	(void)worker;

	// A number without a task gives -EINVAL here, where PPM_IOCTL_SET_SKIP_TGID answers -ESRCH.
	for (unsigned long nr : {0ul, 99999ul, 0xfffffffful}) {
		EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_TID, nr), -EINVAL) << nr;
		EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_PID, nr), -EINVAL) << nr;
	}
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_NS_TID, (1ul << 32) + 700), 1) << "low 32 bits";
}

// Adds threads with known CPU times to the open device, and helpers that lay out the request: a
// 16-byte header with count and capacity, followed by 24-byte entries of three 64-bit fields.
struct ProclistTest : IoctlTest {
	/* Threads of the system: init, the client, and what a test adds. */
	void SetUp() override
	{
		IoctlTest::SetUp();
		sim::Task *t = sim::create_thread(proc, 101);
		// Times go in as nanoseconds and come out in units of 10 ms, rounded down: 35000000 gives
		// 3 and 120000000 gives 12.
		sim::set_cputime(proc, 35000000, 120000000);
		// The two sides of one unit: 9999999 gives 0 and 10000000 gives 1.
		sim::set_cputime(t, 9999999, 10000000);
		sim::create_kthread(2, "kthreadd");
	}
	static constexpr u64 THREADS = 4; /* init, proc and its thread, kthreadd */

	long proclist(u64 max_entries, u64 stale_count = 77)
	{
		// The mapping is sized for at most 100 entries even if the header claims a million. That
		// suffices because only the threads that exist are copied out.
		map_buf(16 + 24 * (max_entries < 100 ? max_entries : 100) + 4096);
		// The count is filled with a stale value, 77 by default, so a test can tell a header
		// written back from one left alone.
		ProclistInfo hdr{stale_count, max_entries};
		sim::write_user(proc, USER_BUF, &hdr, sizeof(hdr));
		return ioctl(PPM_IOCTL_GET_PROCLIST, USER_BUF);
	}
	// Field 2 of entry 1, for example, is read at USER_BUF + 16 + 24 + 16.
	u64 entry(u64 i, u32 field) { return read_u64(USER_BUF + 16 + 24 * i + 8 * field); }
};

TEST_F(ProclistTest, CapacityRules)
{
	EXPECT_EQ(proclist(0), -ENOSPC);
	EXPECT_EQ(read_u64(USER_BUF), THREADS) << "the count comes back even when nothing fits";
	EXPECT_EQ(proclist(THREADS), -ENOSPC) << "a capacity equal to the count is refused too";
	EXPECT_EQ(read_u64(USER_BUF), THREADS);
	EXPECT_EQ(read_u64(USER_BUF + 16), 0u) << "no entry is written on ENOSPC";

	ASSERT_EQ(proclist(THREADS + 1), 0);
	EXPECT_EQ(read_u64(USER_BUF), THREADS);
	EXPECT_EQ(read_u64(USER_BUF + 8), THREADS + 1);
	// Each row is the thread id followed by its two scaled times. The order is that of the thread
	// groups, each with its threads behind it, not that of the ids: kthreadd was created last and
	// comes last.
	const u64 want[THREADS][3] = {{1, 0, 0}, {100, 3, 12}, {101, 0, 1}, {2, 0, 0}};
	for (u64 i = 0; i < THREADS; i++)
		for (u32 k = 0; k < 3; k++)
			EXPECT_EQ(entry(i, k), want[i][k]) << "entry " << i << " field " << k;

	// One above the limit is refused before the header is written back, so the stale 77 remains.
	EXPECT_EQ(proclist(1000001), -EINVAL);
	EXPECT_EQ(read_u64(USER_BUF), 77u) << "nothing written";
	EXPECT_EQ(proclist(1000000), 0) << "the largest capacity is served";
}

TEST_F(ProclistTest, BadBuffers)
{
	const u64 before = sim::live_allocations();
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, 0x30000000), -EINVAL) << "header unreadable";
	/* Header readable, but no room behind it for the entries. */
	map_buf(4096);
	ProclistInfo hdr{0, 50};
	// The header takes the last 16 bytes of the page, so the first entry would start on the
	// unmapped one. Capacity 50 is above the four threads, which gets the request past the
	// capacity check and on to that copy.
	const u64 at = USER_BUF + 4096 - 16;
	sim::write_user(proc, at, &hdr, sizeof(hdr));
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, at), -EINVAL);
	/* The header fits but the capacity is too small: only it is copied. */
	hdr = {0, 1};
	// With capacity 1 the answer is -ENOSPC and only the count has to be written, which succeeds
	// in the same place.
	sim::write_user(proc, at, &hdr, sizeof(hdr));
	EXPECT_EQ(ioctl(PPM_IOCTL_GET_PROCLIST, at), -ENOSPC);
	EXPECT_EQ(read_u64(at), THREADS);
	EXPECT_EQ(sim::live_allocations(), before) << "the snapshot buffer is freed on every path";
}

TEST_F(IoctlTest, SettingsActOnTheWholeConsumer)
{
	// A second file of the same process shares the consumer c, so what is set through g shows up
	// there.
	sim::File *g = open_dev(2);
	EXPECT_EQ(sim::dev_ioctl(g, PPM_IOCTL_SET_SNAPLEN, 321), 0);
	EXPECT_EQ(c->settings.snaplen, 321u);
	EXPECT_EQ(sim::dev_ioctl(g, PPM_IOCTL_ENABLE_SYSCALL, 57), 0);
	// Enabled through one file and disabled through the other: both commands change the same mask,
	// and word 0 ends up empty.
	EXPECT_EQ(ioctl(PPM_IOCTL_DISABLE_SYSCALL, 57), 0);
	EXPECT_EQ(c->syscall_mask[0], 0u);
}

} // namespace
