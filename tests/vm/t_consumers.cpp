/*
 * Several consumers in the real kernel: each receives every event it asked
 * for with its own settings, the limit of max_consumers, and load/unload
 * cycles with a consumer attached each time.
 */
#include <sys/ioctl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "vmcapture.h"

namespace {

/*
 * A thread that stays alive while the test runs, so that the task which
 * opened its devices (the consumer's identity) is not reused by a later
 * thread. Runs `fn` in that thread and waits for it.
 */
class Holder {
public:
	Holder() : m_thread([this] { loop(); }) {}
	~Holder()
	{
		run([] {}, true);
		m_thread.join();
	}
	void run(const std::function<void()> &fn, bool last = false)
	{
		std::unique_lock<std::mutex> l(m_mutex);
		m_fn = fn;
		m_last = last;
		m_pending = true;
		m_cv.notify_all();
		m_cv.wait(l, [this] { return !m_pending; });
	}

private:
	void loop()
	{
		for (;;) {
			std::unique_lock<std::mutex> l(m_mutex);
			m_cv.wait(l, [this] { return m_pending; });
			m_fn();
			m_pending = false;
			const bool last = m_last;
			m_cv.notify_all();
			if (last)
				return;
		}
	}
	std::mutex m_mutex;
	std::condition_variable m_cv;
	std::function<void()> m_fn;
	bool m_pending = false, m_last = false;
	std::thread m_thread;
};

} // namespace

VM_TEST(two_consumers_each_receive_every_event)
{
	CHECK_EQ(vmt::load_module(), 0);
	/* Read before capture starts: reading the file is a close of its own. */
	const int cpus = vmt::possible_cpus();
	Holder ta, tb;
	vmt::Consumer *a = nullptr, *b = nullptr;
	int ra = 1, rb = 1;
	ta.run([&] {
		a = new vmt::Consumer;
		ra = a->open();
	});
	tb.run([&] {
		b = new vmt::Consumer;
		rb = b->open();
	});
	CHECK_EQ(ra, 0);
	CHECK_EQ(rb, 0);
	/* Different settings: only A wants getuid, only B wants close. */
	a->enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID, vmt::NR_GETUID});
	b->enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID, vmt::NR_CLOSE});
	CHECK_EQ(b->set().set_drop_failed(true), 0);

	/* The workload runs on a third task, on every CPU. */
	for (int round = 0; round < 4; round++) {
		for (int cpu = 0; cpu < cpus; cpu++) {
			CHECK_EQ(vmt::pin_to_cpu(cpu), 0);
			for (int i = 0; i < 100; i++)
				syscall(SYS_getppid);
			for (int i = 0; i < 10; i++)
				getuid();
			close(-1);
			close(open("/", O_RDONLY | O_CLOEXEC));
		}
	}
	const long me = vmt::gettid_();
	const vmt::Events ea = vmt::of_tid(a->drain(), me), eb = vmt::of_tid(b->drain(), me);
	const size_t calls = 4u * cpus;
	CHECK_MSG(vmt::generic_of(ea, vmt::NR_GETPPID).size() == 100 * calls, vmt::summary(ea));
	CHECK_MSG(vmt::generic_of(eb, vmt::NR_GETPPID).size() == 100 * calls, vmt::summary(eb));
	CHECK_MSG(vmt::of_type(ea, PPME_GETUID_X).size() == 10 * calls && vmt::of_type(ea, PPME_CLOSE_X).empty(), vmt::summary(ea));
	CHECK_MSG(vmt::of_type(eb, PPME_GETUID_X).empty() && vmt::of_type(eb, PPME_CLOSE_X).size() == calls, vmt::summary(eb));
	/* The same events, byte for byte, in both rings. */
	const vmt::Events pa = vmt::generic_of(ea, vmt::NR_GETPPID), pb = vmt::generic_of(eb, vmt::NR_GETPPID);
	for (size_t i = 0; i < pa.size(); i++) {
		CHECK(pa[i].rec == pb[i].rec);
		CHECK_EQ(pa[i].cpu, pb[i].cpu);
	}
	/* One consumer leaving changes nothing for the other. */
	tb.run([&] { delete b; });
	for (int i = 0; i < 10; i++)
		syscall(SYS_getppid);
	CHECK_EQ(vmt::generic_of(vmt::of_tid(a->drain(), me), vmt::NR_GETPPID).size(), 10u);
	CHECK_EQ(a->total(&RingInfo::n_drops_buffer), 0u);
	ta.run([&] { delete a; });
}

VM_TEST(sixth_consumer_is_refused_with_max_consumers_5)
{
	CHECK_EQ(vmt::load_module("max_consumers=5"), 0);
	std::vector<std::unique_ptr<Holder>> holders;
	std::vector<int> fds(6, -1);
	std::vector<int> errs(6, 0);
	for (int i = 0; i < 6; i++)
		holders.push_back(std::make_unique<Holder>());
	vmt::Kmsg log;
	for (int i = 0; i < 6; i++)
		holders[i]->run([&, i] {
			fds[i] = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
			errs[i] = fds[i] < 0 ? errno : 0;
		});
	for (int i = 0; i < 5; i++)
		CHECK_MSG(fds[i] >= 0, "consumer " + std::to_string(i) + ": " + strerror(errs[i]));
	CHECK_EQ(fds[5], -1);
	CHECK_EQ(errs[5], EBUSY);
	CHECK_MSG(log.has("morvo: maximum number of consumers reached"), log.dump());
	/* The five may still open more of their devices. */
	const char *more = vmt::possible_cpus() > 1 ? "/dev/morvo1" : nullptr;
	if (more) {
		int fd = -1;
		holders[2]->run([&] { fd = open(more, O_RDWR | O_CLOEXEC); });
		CHECK(fd >= 0);
		close(fd);
	}
	/* One leaves: the sixth gets in. */
	close(fds[0]);
	int late = -1;
	holders[5]->run([&] { late = open("/dev/morvo0", O_RDWR | O_CLOEXEC); });
	CHECK(late >= 0);
	CHECK_EQ(ioctl(late, PPM_IOCTL_GET_CALLER_PID), getpid());
	close(late);
	for (int i = 1; i < 5; i++)
		close(fds[i]);
	holders.clear();
	CHECK_EQ(vmt::unload_module(), 0);
}

VM_TEST(load_and_unload_fifty_times_with_a_consumer)
{
	vmt::Kmsg log;
	const long me = vmt::gettid_();
	for (int round = 0; round < 50; round++) {
		CHECK_MSG(vmt::load_module() == 0, "round " + std::to_string(round));
		{
			vmt::Consumer c;
			CHECK_EQ(c.open(), 0);
			c.enable({vmt::TP_SYS_EXIT, vmt::TP_SWITCH}, {vmt::NR_GETPPID});
			for (int i = 0; i < 5; i++)
				syscall(SYS_getppid);
			usleep(1000);
			const vmt::Events ev = vmt::of_tid(c.drain(), me);
			std::vector<uint64_t> hits;
			uint64_t hit_sum = 0;
			if (c.set().tracepoint_hits(&hits) == 0)
				for (uint64_t h : hits)
					hit_sum += h;
			std::string attach_lines;
			for (const std::string &l : log.lines())
				if (l.find("can't") != std::string::npos || l.find("tracepoint") != std::string::npos)
					attach_lines += " [" + l + "]";
			CHECK_MSG(vmt::generic_of(ev, vmt::NR_GETPPID).size() == 5,
				  "tracepoint hits " + std::to_string(hit_sum) + attach_lines + ", " +
				  vmt::summary(ev) + " (round " + std::to_string(round) + ", ring events " +
					  std::to_string(c.total(&RingInfo::n_events)) + ", buffer drops " +
					  std::to_string(c.total(&RingInfo::n_drops_buffer)) + ", preemptions " +
					  std::to_string(c.total(&RingInfo::n_preemptions)) + ")");
			/* Unloading while the consumer is open is refused. */
			CHECK_EQ(vmt::unload_module(), -EAGAIN);
		}
		CHECK_MSG(vmt::unload_module() == 0, "round " + std::to_string(round));
	}
	int created = 0, removed = 0, unloaded = 0;
	for (const std::string &l : log.lines()) {
		created += l.rfind("morvo: adding new consumer ", 0) == 0;
		removed += l.rfind("morvo: deallocating consumer ", 0) == 0;
		unloaded += l == "morvo: driver unloading";
	}
	CHECK_EQ(created, 50);
	CHECK_EQ(removed, 50);
	CHECK_EQ(unloaded, 50);
}

VM_TEST(inherited_files_keep_serving_the_opener)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {});
	/* A child inherits the files: its commands act on our consumer, and
	 * its exit releases nothing, since we still hold the files. */
	vmt::Kmsg log;
	const pid_t child = fork();
	if (child == 0) {
		const int r = c.set().enable_syscall(vmt::NR_GETPPID);
		for (int i = 0; i < 7; i++)
			syscall(SYS_getppid);
		_exit(r == 0 ? 0 : 1);
	}
	int st = 0;
	CHECK_EQ(waitpid(child, &st, 0), child);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	CHECK_MSG(!log.contains("deallocating consumer"), log.dump());
	for (int i = 0; i < 5; i++)
		syscall(SYS_getppid);
	const vmt::Events all = c.drain();
	CHECK_EQ(vmt::generic_of(vmt::of_tid(all, child), vmt::NR_GETPPID).size(), 7u);
	CHECK_EQ(vmt::generic_of(vmt::of_tid(all, vmt::gettid_()), vmt::NR_GETPPID).size(), 5u);
}

VM_TEST(consumers_and_the_module_come_and_go_under_load)
{
	/* Threads on every CPU keep the syscall, switch and signal probes busy
	 * while consumers are created and removed (tracepoints attached and
	 * detached) and the module is unloaded and loaded again. A probe still
	 * writing into a freed ring would fault on the unmapped vmalloc pages. */
	const int cpus = vmt::possible_cpus();
	std::atomic<bool> stop{false};
	std::vector<std::thread> load;
	for (int cpu = 0; cpu < cpus; cpu++)
		load.emplace_back([&, cpu] {
			vmt::pin_to_cpu(cpu);
			char buf[64];
			const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
			while (!stop) {
				for (int i = 0; i < 50; i++) {
					syscall(SYS_getppid);
					if (read(zero, buf, sizeof(buf)) < 0)
						break;
				}
				sched_yield();
			}
			close(zero);
		});
	uint64_t seen = 0;
	for (int round = 0; round < 6; round++) {
		CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
		for (int i = 0; i < 5; i++) {
			Holder h;
			vmt::Consumer *c = nullptr;
			int r = 1;
			h.run([&] {
				c = new vmt::Consumer;
				r = c->open();
			});
			CHECK_EQ(r, 0);
			c->enable({vmt::TP_SYS_EXIT, vmt::TP_SWITCH, vmt::TP_PROC_EXIT}, {vmt::NR_GETPPID, vmt::NR_READ});
			usleep(20000);
			seen += c->drain().size();
			h.run([&] { delete c; });
		}
		CHECK_EQ(vmt::unload_module(), 0);
	}
	stop = true;
	for (std::thread &t : load)
		t.join();
	CHECK(seen > 0);
}

VM_TEST_MAIN()
