// Consumer sessions through the devices: creation on first open, reuse,
// ids, the consumer limit, rings that cannot be opened, the settings reset
// at every open, and removal at the last close.
#include "devices_fixture.h"

namespace {

struct SessionsTest : DeviceTest {};

TEST_F(SessionsTest, FirstOpenCreatesOneConsumerPerTask)
{
	sim::File *f0 = open_dev(2);
	EXPECT_TRUE(sim::log_contains("morvo: adding new consumer " + sim::ptr_text(proc) + "\n"));
	for (u32 cpu = 0; cpu < 4; cpu++)
		EXPECT_TRUE(sim::log_contains("morvo: initializing ring buffer for CPU " + std::to_string(cpu) + "\n"));
	EXPECT_EQ(sim::log_count("morvo: CPU buffer initialized, size=16384\n"), 4u);

	Consumer *c = consumer_of(proc);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->id, 0u);
	EXPECT_EQ(c->hotplug_cpu, -1);
	EXPECT_EQ(c->buffer_bytes_dim, DIM);
	EXPECT_EQ(c->tp_set, 0u);

	/* The same task opening another device reuses its consumer. */
	sim::clear_log();
	sim::File *f1 = open_dev(3);
	EXPECT_FALSE(sim::log_contains("adding new consumer"));
	EXPECT_EQ(live_consumers(), 1u);

	/* Another thread of the same process is another client. */
	sim::Task *thread = sim::create_thread(proc);
	{
		sim::CurrentScope as(thread);
		open_dev(2);
	}
	EXPECT_EQ(live_consumers(), 2u);
	EXPECT_EQ(consumer_of(thread)->id, 1u);

	/* A file handed to another process keeps serving its opener. */
	sim::Task *other = sim::create_process(300);
	{
		sim::CurrentScope as(other);
		EXPECT_EQ(sim::dev_ioctl(f0, PPM_IOCTL_SET_SNAPLEN, 123), 0);
	}
	EXPECT_EQ(c->settings.snaplen, 123u);
	EXPECT_EQ(consumer_of(other), nullptr);
	(void)f1;
}

TEST_F(SessionsTest, VerboseOpenLogsReuseAndRing)
{
	sim::reset();
	ASSERT_EQ(sim::load_module("verbose=1 g_buffer_bytes_dim=16384"), 0);
	sim::set_current(proc);
	open_dev(0);
	open_dev(1);
	EXPECT_TRUE(sim::log_contains("morvo: found already existent consumer " + sim::ptr_text(proc) + "\n"));
	EXPECT_TRUE(sim::log_contains("morvo: opening ring 1, consumer " + sim::ptr_text(proc) + "\n"));
}

TEST_F(SessionsTest, IdsStayDistinctAfterOneLeaves)
{
	sim::Task *a = sim::create_process(201), *b = sim::create_process(202), *c = sim::create_process(203);
	auto open_as = [&](sim::Task *t) {
		sim::CurrentScope as(t);
		sim::File *f = open_dev(0);
		/* Ids are what the tracepoint reference masks are made of. */
		EXPECT_EQ(sim::dev_ioctl(f, PPM_IOCTL_ENABLE_TP, TP_PAGE_FAULT_USER), 0);
		return f;
	};
	sim::File *fa = open_as(a);
	open_as(b);
	EXPECT_EQ(g_tracepoints_refs[TP_PAGE_FAULT_USER], 0b11u);
	EXPECT_EQ(sim::dev_release(fa), 0);
	EXPECT_EQ(g_tracepoints_refs[TP_PAGE_FAULT_USER], 0b10u) << "the leaver's bit goes";
	open_as(c);
	EXPECT_EQ(g_tracepoints_refs[TP_PAGE_FAULT_USER], 0b11u) << "the newcomer takes a free id, not 1";
	EXPECT_NE(consumer_of(c)->id, consumer_of(b)->id);
}

TEST_F(SessionsTest, SameDeviceTwiceIsBusyAndTheFirstFileKeepsWorking)
{
	sim::File *f = open_dev(1);
	EXPECT_EQ(open_error(1), -EBUSY);
	EXPECT_TRUE(sim::log_contains("morvo: invalid operation: attempting to open device 1 multiple times for consumer " +
				      sim::ptr_text(proc) + "\n"));
	EXPECT_EQ(sim::dev_ioctl(f, PPM_IOCTL_SET_SNAPLEN, 500), 0);
	EXPECT_EQ(consumer_of(proc)->settings.snaplen, 500u) << "the refused open reset nothing";
	EXPECT_EQ(sim::dev_release(f), 0);
	EXPECT_EQ(live_consumers(), 0u);
}

TEST_F(SessionsTest, ConsumerLimit)
{
	std::vector<sim::Task *> tasks;
	for (int i = 0; i < 6; i++)
		tasks.push_back(sim::create_process(400 + i));
	for (int i = 0; i < 5; i++) {
		sim::CurrentScope as(tasks[i]);
		open_dev(0);
	}
	{
		sim::CurrentScope as(tasks[5]);
		EXPECT_EQ(open_error(0), -EBUSY);
		EXPECT_TRUE(sim::log_contains("morvo: maximum number of consumers reached\n"));
	}
	EXPECT_EQ(live_consumers(), 5u);
	{
		sim::CurrentScope as(tasks[2]);
		open_dev(3) /* a live consumer still opens more devices */;
	}
}

struct OfflineCpuTest : DeviceTest {
	sim::Config sim_config() const override { return {.possible_cpus = 4, .online_cpus = 3}; }
};

TEST_F(OfflineCpuTest, RingOfAnOfflineCpuCannotBeOpened)
{
	EXPECT_EQ(open_error(3), -ENODEV);
	EXPECT_EQ(sim::log_count("CPU buffer initialized"), 3u);
	EXPECT_EQ(consumer_of(proc), nullptr) << "a consumer left without any open ring is not kept";
	EXPECT_EQ(live_consumers(), 0u);
	EXPECT_TRUE(sim::log_contains("morvo: deallocating consumer"));

	sim::File *f = open_dev(0);
	EXPECT_EQ(open_error(3), -ENODEV);
	ASSERT_NE(consumer_of(proc), nullptr) << "a consumer holding another ring stays registered";
	EXPECT_EQ(live_consumers(), 1u);

	/* A CPU that comes online later gets no ring in this consumer. */
	sim::set_cpu_online(3, true);
	EXPECT_EQ(open_error(3), -ENODEV);
	EXPECT_EQ(live_consumers(), 1u);

	EXPECT_EQ(sim::dev_release(f), 0);
	EXPECT_EQ(live_consumers(), 0u) << "removed once its open ring closed";
	sim::File *g = open_dev(3);
	EXPECT_NE(g, nullptr) << "a fresh consumer has a ring for the CPU now online";
}

TEST_F(SessionsTest, EveryOpenResetsTheSettings)
{
	sim::File *f = open_dev(0);
	capture_close(f);
	const MappedRing ring = MappedRing::map(f, DIM);
	close_syscall();
	EXPECT_EQ(ring.drain().size(), 1u);

	for (auto [cmd, arg] : std::initializer_list<std::pair<unsigned, unsigned long>>{
		     {PPM_IOCTL_SET_SNAPLEN, 1000},
		     {PPM_IOCTL_ENABLE_SYSCALL, 300},
		     {PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0},
		     {PPM_IOCTL_ENABLE_DROPPING_MODE, 4},
		     {PPM_IOCTL_ENABLE_DROP_FAILED, 0},
		     {PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x00640050},
		     {PPM_IOCTL_SET_STATSD_PORT, 9999},
		     {PPM_IOCTL_SET_SKIP_TGID, 100},
	     })
		ASSERT_EQ(sim::dev_ioctl(f, cmd, arg), 0) << std::hex << cmd;
	Consumer *c = consumer_of(proc);
	c->hotplug_cpu = 2;

	open_dev(1);
	EXPECT_EQ(c->settings.snaplen, 80u);
	EXPECT_EQ(c->settings.sampling_ratio, 1u);
	EXPECT_EQ(c->sampling_interval, 0u);
	EXPECT_EQ(c->dropping_mode, 0u);
	EXPECT_FALSE(c->settings.dynamic_snaplen);
	EXPECT_FALSE(c->drop_failed_exits);
	EXPECT_EQ(c->settings.fullcapture_port_range_start, 0);
	EXPECT_EQ(c->settings.fullcapture_port_range_end, 0);
	EXPECT_EQ(c->settings.statsd_port, 8125);
	EXPECT_EQ(c->skip_tgid, 0);
	for (u64 w : c->syscall_mask)
		EXPECT_EQ(w, 0u);
	EXPECT_EQ(c->tp_set, 1u << TP_SYS_EXIT) << "the tracepoint set survives";
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 1u);
	EXPECT_EQ(c->hotplug_cpu, 2) << "not a setting";

	close_syscall();
	EXPECT_TRUE(ring.drain().empty()) << "the cleared syscall mask stops the capture";
	EXPECT_EQ(ring.info()->n_events, 1u) << "only the ring being opened is reset";
}

// A consumer outlives its opener while another of its files is open. The
// kernel hands a freed task's memory to the next new task, so a new thread
// could come up at the dead opener's address: it must get a consumer of its
// own, never the old one.
TEST_F(SessionsTest, ATaskAtADeadOpenersAddressGetsItsOwnConsumer)
{
	sim::Task *opener = sim::create_process(400, "opener");
	sim::File *f = nullptr;
	{
		sim::CurrentScope as(opener);
		f = open_dev(0);
	}
	Consumer *old = consumer_of(opener);
	ASSERT_NE(old, nullptr);
	capture_close(f);
	EXPECT_EQ(sim::task_refs(opener), 1) << "the consumer holds its opener";

	sim::reap_task(opener); /* f stays open, handed on before the exit */
	sim::Task *next = sim::create_process(401, "next");
	EXPECT_NE(next, opener) << "held memory is not reused";
	{
		sim::CurrentScope as(next);
		sim::File *g = open_dev(0);
		EXPECT_NE(consumer_of(next), old);
		EXPECT_EQ(old->settings.snaplen, 80u);
		EXPECT_EQ(sim::dev_ioctl(g, PPM_IOCTL_SET_SNAPLEN, 500), 0);
		EXPECT_EQ(old->settings.snaplen, 80u) << "the old consumer's settings are its own";
		EXPECT_EQ(sim::dev_release(g), 0);
	}

	/* Its last file gone, the consumer lets go of the task, whose memory
	 * the next task then gets; that task starts a fresh consumer. */
	EXPECT_EQ(sim::dev_release(f), 0);
	EXPECT_EQ(sim::task_refs(opener), 0);
	sim::Task *reused = sim::create_process(402, "reused");
	EXPECT_EQ(reused, opener);
	sim::clear_log();
	{
		sim::CurrentScope as(reused);
		open_dev(0);
	}
	EXPECT_TRUE(sim::log_contains("morvo: adding new consumer " + sim::ptr_text(reused) + "\n"));
	EXPECT_EQ(consumer_of(reused)->settings.snaplen, 80u);
}

TEST_F(SessionsTest, LastCloseRemovesTheConsumer)
{
	const u64 before = sim::live_allocations();
	sim::File *f0 = open_dev(0);
	sim::File *f1 = open_dev(1);
	capture_close(f0);
	ASSERT_EQ(sim::dev_ioctl(f0, PPM_IOCTL_ENABLE_TP, TP_SCHED_SWITCH), 0);
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 1u);

	EXPECT_EQ(sim::dev_release(f0), 0);
	EXPECT_FALSE(sim::log_contains("deallocating consumer")) << "ring 1 is still open";
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 1u);

	const u64 grace = sim::rcu_grace_periods();
	EXPECT_EQ(sim::dev_release(f1), 0);
	EXPECT_TRUE(sim::log_contains("morvo: deallocating consumer " + sim::ptr_text(proc) + "\n"));
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 0u);
	EXPECT_EQ(sim::tracepoint_probe_count("sched_switch"), 0u);
	EXPECT_EQ(g_tracepoints_attached, 0u);
	EXPECT_GT(sim::rcu_grace_periods(), grace) << "probes are waited for before the free";
	EXPECT_EQ(live_consumers(), 0u);
	EXPECT_EQ(sim::live_allocations(), before) << "the consumer and all its rings are freed";

	/* Probes find nothing to record into now. */
	close_syscall();

	sim::clear_log();
	open_dev(0);
	EXPECT_TRUE(sim::log_contains("adding new consumer")) << "the same task starts afresh";
}

TEST_F(SessionsTest, VerboseCloseReportsTheRingCounters)
{
	sim::reset();
	ASSERT_EQ(sim::load_module("verbose=Y g_buffer_bytes_dim=16384"), 0);
	sim::set_current(proc);
	sim::File *f = open_dev(0);
	capture_close(f);
	close_syscall();
	close_syscall();
	EXPECT_EQ(sim::dev_release(f), 0);
	EXPECT_TRUE(sim::log_contains("morvo: closing ring 0, consumer:" + sim::ptr_text(proc) +
				      " evt:2, dr_buf:0, dr_buf_clone_fork_x:0, dr_buf_execve_x:0, "
				      "dr_buf_connect_e:0, dr_buf_connect_x:0, dr_buf_open_e:0, dr_buf_open_x:0, "
				      "dr_buf_dir_file_x:0, dr_buf_other_x:0, dr_buf_close_exit:0, dr_buf_proc_exit:0, "
				      "dr_pf:0, pr:0, cs:0\n"));
}

TEST_F(SessionsTest, RingAllocationFailureLeavesNoTrace)
{
	/* Fail each allocation of a consumer's creation in turn: the record,
	 * the ring array, then every CPU's scratch page, data and info. */
	const u64 before = sim::live_allocations();
	int failures = 0;
	for (u64 n = 1;; n++) {
		SCOPED_TRACE(n);
		sim::clear_log();
		sim::fail_nth_allocation(n);
		int err = 0;
		sim::File *f = sim::dev_open(0, &err);
		if (f) {
			sim::fail_nth_allocation(0);
			break;
		}
		failures++;
		EXPECT_EQ(err, -ENOMEM);
		EXPECT_EQ(live_consumers(), 0u);
		EXPECT_EQ(sim::live_allocations(), before);
		if (n >= 3) {
			EXPECT_TRUE(sim::log_contains("morvo: can't initialize the ring buffer for CPU " +
						      std::to_string((n - 3) / 3) + "\n"));
		}
	}
	EXPECT_EQ(failures, 2 + 3 * 4);
	EXPECT_TRUE(sim::log_contains("morvo: adding new consumer"));
	EXPECT_EQ(consumer_of(proc)->id, 0u) << "nothing of the failed attempts holds an id";
}

using SessionsDeathTest = SessionsTest;

// The functions that run with g_consumer_mutex held stop a caller without it.
TEST_F(SessionsDeathTest, MutexHoldersAbortWithoutTheMutex)
{
	open_dev(0);
	Consumer *c = consumer_of(proc);
	ASSERT_NE(c, nullptr);
	EXPECT_DEATH(find_consumer(proc), "find_consumer called without g_consumer_mutex");
	EXPECT_DEATH(consumer_ring_of_cpu(c, 0), "consumer_ring_of_cpu called without g_consumer_mutex");
	EXPECT_DEATH(reset_ring_buffer(consumer_ring(c, 0)), "reset_ring_buffer called without g_consumer_mutex");
	EXPECT_DEATH(check_remove_consumer(c, true), "check_remove_consumer called without g_consumer_mutex");
}

} // namespace
