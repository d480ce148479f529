/*
 * Readiness in the real kernel: poll and epoll on the devices wake at the
 * consumer's watermark or at their timeout, a steady stream wakes a reader
 * about once per watermark of data (counted in user space and in the
 * kernel's irq_work interrupts), the library's wait sleeps in poll, and
 * pollers blocked when the devices go away leave nothing behind.
 *
 * Events: getppid exits, made by a thread pinned to the CPU whose ring is
 * polled; the reader runs on the other CPU.
 */
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "vmcapture.h"

namespace {

constexpr uint32_t DIM = 65536;

int load() { return vmt::load_module("g_buffer_bytes_dim=" + std::to_string(DIM)); }

/* A device with its RingInfo page mapped: enough to see the fill and to
 * consume (tail = head) without decoding. */
struct Ring {
	int fd = -1;
	RingInfo *info = nullptr;

	uint32_t fill() const
	{
		return (__atomic_load_n(&info->head, __ATOMIC_ACQUIRE) - info->tail) & (DIM - 1);
	}
	/* Consumes everything; returns the bytes consumed. */
	uint32_t drain()
	{
		const uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
		const uint32_t n = (head - info->tail) & (DIM - 1);
		__atomic_store_n(&info->tail, head, __ATOMIC_RELEASE);
		return n;
	}
	void close_ring()
	{
		munmap(info, 4096);
		close(fd);
		fd = -1;
	}
};

Ring open_ring(int cpu)
{
	Ring r;
	r.fd = open(("/dev/morvo" + std::to_string(cpu)).c_str(), O_RDWR | O_CLOEXEC);
	CHECK_MSG(r.fd >= 0, strerror(errno));
	void *info = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
	CHECK(info != MAP_FAILED);
	r.info = (RingInfo *)info;
	return r;
}

/* The consumer's getppid exits, and its watermark (commands of any of its
 * devices, after all of them are open). */
void capture_getppid(const Ring &r, unsigned long watermark)
{
	CHECK_EQ(ioctl(r.fd, PPM_IOCTL_ENABLE_TP, vmt::TP_SYS_EXIT), 0);
	CHECK_EQ(ioctl(r.fd, PPM_IOCTL_ENABLE_SYSCALL, vmt::NR_GETPPID), 0);
	CHECK_EQ(ioctl(r.fd, PPM_IOCTL_SET_WAKEUP_WATERMARK, watermark), 0);
}

/* getppid on `cpu` until stopped, `burst` calls then a pause of
 * `pause_us`: a steady stream of events into that CPU's rings. */
class Generator {
public:
	Generator(int cpu, int burst, int pause_us)
	    : m_thread([this, cpu, burst, pause_us] {
		      if (vmt::pin_to_cpu(cpu) != 0)
			      return;
		      while (!m_stop.load(std::memory_order_relaxed)) {
			      for (int i = 0; i < burst; i++)
				      syscall(SYS_getppid);
			      m_calls.fetch_add(burst, std::memory_order_relaxed);
			      if (pause_us)
				      usleep(pause_us);
		      }
	      })
	{
	}
	~Generator() { stop(); }
	void stop()
	{
		m_stop = true;
		if (m_thread.joinable())
			m_thread.join();
	}
	uint64_t calls() const { return m_calls.load(); }

private:
	std::atomic<bool> m_stop{false};
	std::atomic<uint64_t> m_calls{0};
	std::thread m_thread;
};

double ms_since(std::chrono::steady_clock::time_point t)
{
	return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

/* The kernel's irq_work interrupts on `cpu` so far ("IRQ work interrupts"
 * in /proc/interrupts), or -1 when the architecture shows none. */
long long irq_work_interrupts(int cpu)
{
	std::ifstream in("/proc/interrupts");
	std::string line;
	while (std::getline(in, line)) {
		if (line.find("IRQ work interrupts") == std::string::npos)
			continue;
		std::istringstream s(line);
		std::string label;
		s >> label;
		long long v = -1;
		for (int i = 0; i <= cpu; i++)
			s >> v;
		return v;
	}
	return -1;
}

VM_TEST(poll_wakes_at_the_watermark_and_again_after_reading)
{
	CHECK_EQ(load(), 0);
	CHECK_EQ(vmt::pin_to_cpu(1), 0);
	Ring r = open_ring(0);
	capture_getppid(r, 4096);
	pollfd p = {r.fd, POLLIN, 0};
	CHECK_EQ(poll(&p, 1, 0), 0);
	Generator gen(0, 8, 500);
	for (int round = 0; round < 3; round++) {
		p.revents = 0;
		CHECK_EQ(poll(&p, 1, 20000), 1);
		CHECK_EQ(p.revents, POLLIN);
		CHECK_MSG(r.fill() >= 4096, "round " + std::to_string(round) + ": " + std::to_string(r.fill()));
		r.drain();
	}
	gen.stop();
	r.close_ring();
}

VM_TEST(poll_times_out_below_the_watermark)
{
	CHECK_EQ(load(), 0);
	Ring r = open_ring(0);
	capture_getppid(r, DIM - 1);
	CHECK_EQ(vmt::pin_to_cpu(0), 0);
	for (int i = 0; i < 20; i++)
		syscall(SYS_getppid);
	CHECK(r.fill() > 0);
	pollfd p = {r.fd, POLLIN, 0};
	const auto start = std::chrono::steady_clock::now();
	CHECK_EQ(poll(&p, 1, 300), 0);
	CHECK_MSG(ms_since(start) >= 290, std::to_string(ms_since(start)));
	/* Lowered below what the ring holds: readable at once. */
	CHECK_EQ(ioctl(r.fd, PPM_IOCTL_SET_WAKEUP_WATERMARK, 1), 0);
	CHECK_EQ(poll(&p, 1, 0), 1);
	r.close_ring();
}

VM_TEST(epoll_level_and_edge_triggered)
{
	CHECK_EQ(load(), 0);
	Ring r0 = open_ring(0), r1 = open_ring(1);
	capture_getppid(r0, 2048);
	const int level = epoll_create1(EPOLL_CLOEXEC), edge = epoll_create1(EPOLL_CLOEXEC);
	CHECK(level >= 0 && edge >= 0);
	for (uint32_t cpu : {0u, 1u}) {
		epoll_event ev = {EPOLLIN, {}};
		ev.data.u32 = cpu;
		CHECK_EQ(epoll_ctl(level, EPOLL_CTL_ADD, cpu ? r1.fd : r0.fd, &ev), 0);
	}
	epoll_event ev = {EPOLLIN | EPOLLET, {}};
	ev.data.u32 = 1;
	CHECK_EQ(epoll_ctl(edge, EPOLL_CTL_ADD, r1.fd, &ev), 0);
	CHECK_EQ(vmt::pin_to_cpu(0), 0);

	epoll_event got[2];
	CHECK_EQ(epoll_wait(level, got, 2, 0), 0);
	for (int round = 0; round < 2; round++) {
		/* Slow enough that the next watermark of data is far off when the
		 * stream stops. */
		Generator gen(1, 8, 2000);
		CHECK_EQ(epoll_wait(edge, got, 2, 20000), 1);
		CHECK_EQ(got[0].data.u32, 1u);
		gen.stop();
		CHECK(r1.fill() >= 2048);
		/* Level-triggered: ring 1 alone, for as long as it holds that much. */
		CHECK_EQ(epoll_wait(level, got, 2, 0), 1);
		CHECK_EQ(got[0].data.u32, 1u);
		CHECK_EQ(epoll_wait(level, got, 2, 0), 1);
		/* Edge-triggered: reported once; drained, it waits for new data. */
		CHECK_EQ(epoll_wait(edge, got, 2, 0), 0);
		r1.drain();
		CHECK_EQ(epoll_wait(level, got, 2, 0), 0);
	}
	close(level);
	close(edge);
	r0.close_ring();
	r1.close_ring();
}

/* A steady stream: the reader wakes about once per watermark of data, and
 * the producer's CPU takes about one irq_work interrupt per wake-up. */
VM_TEST(no_wake_up_storm_under_a_steady_rate)
{
	CHECK_EQ(load(), 0);
	CHECK_EQ(vmt::pin_to_cpu(1), 0);
	constexpr uint32_t WATERMARK = 4096;
	Ring r = open_ring(0);
	capture_getppid(r, WATERMARK);
	const long long irq_before = irq_work_interrupts(0);
	uint64_t wakes = 0, timeouts = 0, bytes = 0;
	{
		Generator gen(0, 4, 200);
		const auto start = std::chrono::steady_clock::now();
		while (ms_since(start) < 1500) {
			pollfd p = {r.fd, POLLIN, 0};
			const int n = poll(&p, 1, 1000);
			if (n == 0) {
				timeouts++;
				continue;
			}
			CHECK_EQ(n, 1);
			wakes++;
			CHECK_MSG(r.fill() >= WATERMARK, std::to_string(r.fill()));
			bytes += r.drain();
		}
	}
	const long long irq_after = irq_work_interrupts(0);
	const std::string figures = std::to_string(wakes) + " wake-ups, " + std::to_string(timeouts) +
				    " timeouts, " + std::to_string(bytes) + " bytes, irq_work interrupts " +
				    std::to_string(irq_before) + " -> " + std::to_string(irq_after);
	printf("  %s\n", figures.c_str());
	CHECK_MSG(wakes >= 3 && timeouts == 0, figures);
	/* Other users of irq_work are rare on an idle guest; a wake-up per
	 * event would be thousands. */
	if (irq_before >= 0)
		CHECK_MSG(irq_after - irq_before <= (long long)wakes * 2 + 20, figures);
	r.close_ring();
}

VM_TEST(library_waits_in_poll)
{
	CHECK_EQ(load(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
	CHECK_EQ(c.set().set_wakeup_watermark(DIM), -EINVAL);
	CHECK_EQ(c.set().set_wakeup_watermark(1024), 0);
	CHECK_EQ(vmt::pin_to_cpu(1), 0);
	c.drain();
	const auto start = std::chrono::steady_clock::now();
	CHECK_EQ(c.set().wait(200), 0);
	CHECK_MSG(ms_since(start) >= 190, std::to_string(ms_since(start)));
	Generator gen(0, 8, 500);
	CHECK(c.set().wait(20000) >= 1);
	gen.stop();
	CHECK(!c.drain().empty());
	c.close();
}

/* A process killed while one thread sleeps in poll and another in
 * epoll_wait on its devices, without a timeout; a device closed under a
 * thread's poll and under an epoll set; and the last close while the
 * producer keeps queueing wake-ups. Each time the consumer goes and the
 * module unloads. */
VM_TEST(teardown_with_pollers_blocked)
{
	auto unloads = [] {
		for (int i = 0; i < 100; i++) {
			if (vmt::unload_module() == 0)
				return true;
			usleep(20000);
		}
		return false;
	};

	CHECK_EQ(load(), 0);
	int ready[2];
	CHECK_EQ(pipe(ready), 0);
	const pid_t child = fork();
	CHECK(child >= 0);
	if (child == 0) {
		Ring r0 = open_ring(0), r1 = open_ring(1);
		capture_getppid(r0, DIM - 1);
		const int ep = epoll_create1(0);
		epoll_event ev = {EPOLLIN, {}};
		if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, r1.fd, &ev) != 0)
			_exit(1);
		std::thread([ep] {
			epoll_event got;
			epoll_wait(ep, &got, 1, -1);
		}).detach();
		pollfd p = {r0.fd, POLLIN, 0};
		if (write(ready[1], "x", 1) != 1)
			_exit(1);
		poll(&p, 1, -1);
		_exit(2);
	}
	char x;
	CHECK_EQ(read(ready[0], &x, 1), 1);
	usleep(300000); /* both asleep */
	CHECK_EQ(kill(child, SIGKILL), 0);
	int status = 0;
	CHECK_EQ(waitpid(child, &status, 0), child);
	CHECK(WIFSIGNALED(status));
	CHECK(unloads());

	CHECK_EQ(load(), 0);
	{
		Ring r = open_ring(0);
		capture_getppid(r, DIM - 1);
		const int ep = epoll_create1(EPOLL_CLOEXEC);
		epoll_event ev = {EPOLLIN, {}};
		CHECK_EQ(epoll_ctl(ep, EPOLL_CTL_ADD, r.fd, &ev), 0);
		int polled = -2;
		short revents = 0;
		std::thread poller([&, fd = r.fd] {
			pollfd p = {fd, POLLIN, 0};
			polled = poll(&p, 1, 500);
			revents = p.revents;
		});
		usleep(100000);
		/* The poll's wait entry holds the file until its timeout; its
		 * last pass then finds the descriptor closed. */
		r.close_ring();
		poller.join();
		CHECK_EQ(polled, 1);
		CHECK_EQ(revents, POLLNVAL);
		epoll_event got;
		CHECK_EQ(epoll_wait(ep, &got, 1, 100), 0);
		close(ep);
	}
	CHECK(unloads());

	CHECK_EQ(load(), 0);
	{
		/* Every poll finds the ring readable and arms it again, so each
		 * event queues a wake-up; the release comes from the reader's
		 * last poll, with the producer still going. */
		Ring r = open_ring(0);
		capture_getppid(r, 1);
		Generator gen(0, 1, 0);
		std::thread reader([fd = r.fd] {
			vmt::pin_to_cpu(1);
			for (;;) {
				pollfd p = {fd, POLLIN, 0};
				if (poll(&p, 1, 50) < 0 || (p.revents & POLLNVAL))
					return;
			}
		});
		usleep(300000);
		r.close_ring();
		reader.join();
		gen.stop();
		CHECK(gen.calls() > 0);
	}
	CHECK(unloads());
}

} // namespace

VM_TEST_MAIN()
