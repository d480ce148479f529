/*
 * What waiting costs a reader, run by vm/bench after bench_guest in the
 * same boot, under qemu's instruction clock (guest ns = guest instructions).
 *
 * A producer on CPU 0 makes CALLS getppid calls at a steady rate (bursts,
 * then a short sleep); a consumer selecting getppid exits reads every event
 * on CPU 1, two ways:
 *   sleep: today's reader without readiness: when a pass finds nothing it
 *          sleeps 0.5 ms, doubling up to 50 ms, and looks again;
 *   poll:  it sleeps in poll on every device (50 ms at most) until a ring
 *          holds the watermark.
 * Per reader: its thread's CPU time per event (instructions, the syscalls
 * included), its wake-ups, how old the oldest event is when it wakes, and
 * for poll the delay from the event that reached the watermark to the
 * reader running; and the producer thread's CPU time per call, which the
 * readers must leave equal but for the wake-ups the poll reader asks for.
 *
 *   bench_readiness [CALLS [OTHER.ko]]    (default 200000)
 *
 * With another build of the module, the producer's cost alone is compared
 * first, the two modules loaded in turns.
 */
#include <linux/perf_event.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "vmcapture.h"

namespace {

constexpr uint32_t RING = 1u << 20;
constexpr uint32_t WATERMARK = 64u << 10;
constexpr int BURST = 32;
constexpr useconds_t BURST_PAUSE_US = 200;

[[noreturn]] void die(const std::string &why)
{
	fprintf(stderr, "bench_readiness: %s\n", why.c_str());
	exit(1);
}

uint64_t clock_of(clockid_t id)
{
	struct timespec ts;
	clock_gettime(id, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/*
 * What the calling thread executes from now on: its retired instructions
 * (user and kernel) when the emulated CPU counts them, else its CPU time,
 * which under the instruction clock also takes in what the other CPU runs
 * meanwhile (both CPUs share one clock).
 */
class ThreadCost {
public:
	ThreadCost()
	{
		perf_event_attr a{};
		a.size = sizeof(a);
		a.type = PERF_TYPE_HARDWARE;
		a.config = PERF_COUNT_HW_INSTRUCTIONS;
		a.exclude_hv = 1;
		m_fd = (int)syscall(SYS_perf_event_open, &a, 0, -1, -1, 0);
		m_t0 = clock_of(CLOCK_THREAD_CPUTIME_ID);
	}
	~ThreadCost()
	{
		if (m_fd >= 0)
			close(m_fd);
	}
	uint64_t so_far() const
	{
		uint64_t n = 0;
		if (m_fd >= 0 && read(m_fd, &n, sizeof(n)) == (ssize_t)sizeof(n) && n > 0)
			return n;
		return clock_of(CLOCK_THREAD_CPUTIME_ID) - m_t0;
	}
	bool counts_instructions() const
	{
		uint64_t n = 0;
		return m_fd >= 0 && read(m_fd, &n, sizeof(n)) == (ssize_t)sizeof(n) && n > 0;
	}

private:
	int m_fd = -1;
	uint64_t m_t0 = 0;
};

bool g_instructions_counted = false;

struct ReaderFigures {
	uint64_t events = 0, wakes = 0, cpu_ns = 0;
	double oldest_age_sum = 0; /* per wake that found events */
	uint64_t aged_wakes = 0;
	double crossing_delay_sum = 0; /* poll: per wake at the watermark */
	uint64_t crossings = 0;
	uint64_t producer_cpu_ns = 0, calls = 0;
};

enum class Mode { sleep, poll };

ReaderFigures run(Mode mode, long calls)
{
	ReaderFigures f;
	vmt::Consumer c;
	if (c.open() != 0)
		die("cannot open the devices");
	if (c.set().enable_tracepoint(vmt::TP_SYS_EXIT) != 0 || c.set().enable_syscall(vmt::NR_GETPPID) != 0 ||
	    c.set().set_wakeup_watermark(WATERMARK) != 0)
		die("cannot set the consumer up");
	std::atomic<bool> produced{false};
	std::thread producer([&] {
		if (vmt::pin_to_cpu(0) != 0)
			die("cannot pin to CPU 0");
		const ThreadCost cost;
		for (long i = 0; i < calls; i += BURST) {
			for (int j = 0; j < BURST; j++)
				syscall(SYS_getppid);
			usleep(BURST_PAUSE_US);
		}
		f.producer_cpu_ns = cost.so_far();
		f.calls = (uint64_t)((calls + BURST - 1) / BURST * BURST);
		produced = true;
	});

	if (vmt::pin_to_cpu(1) != 0)
		die("cannot pin to CPU 1");
	morvo::RingReader reader(c.rings());
	const ThreadCost cost;
	g_instructions_counted = cost.counts_instructions();
	auto idle = std::chrono::microseconds(500);
	bool woke = false;
	uint64_t wake_ns = 0;
	for (;;) {
		/* One pass: everything published (all of it once the producer
		 * is done). */
		const bool last = produced.load();
		uint64_t n = 0, bytes = 0;
		morvo::EventRef ev;
		while (reader.next(&ev) == 0) {
			if (woke && n == 0) {
				f.oldest_age_sum += (double)(wake_ns - ev.ts());
				f.aged_wakes++;
			}
			bytes += ev.len();
			if (woke && mode == Mode::poll && bytes >= WATERMARK && bytes - ev.len() < WATERMARK) {
				f.crossing_delay_sum += (double)(wake_ns - ev.ts());
				f.crossings++;
			}
			reader.consume();
			n++;
		}
		f.events += n;
		woke = false;
		if (n > 0) {
			idle = std::chrono::microseconds(500);
			continue;
		}
		if (last)
			break;
		if (mode == Mode::poll) {
			if (c.set().wait(50) < 0)
				die("wait failed");
		} else {
			std::this_thread::sleep_for(idle);
			idle = std::min(idle * 2, std::chrono::microseconds(50000));
		}
		f.wakes++;
		woke = true;
		wake_ns = clock_of(CLOCK_REALTIME);
	}
	f.cpu_ns = cost.so_far();
	producer.join();
	if (c.total(&RingInfo::n_drops_buffer) != 0)
		die("events were dropped: the ring is too small for the rate");
	c.close();
	return f;
}

/*
 * The producer alone: CALLS getppid calls recorded by a consumer that reads
 * nothing meanwhile (the ring holds them all) and never polls, on CPU 0
 * with CPU 1 idle, in guest instructions per call. Run for each module
 * given, in turns, so that the two builds of the driver are compared in
 * one boot.
 */
double producer_alone(const char *module, long calls)
{
	if (vmt::module_loaded() && vmt::unload_module() != 0)
		die("cannot unload the module");
	setenv("MORVO_KO", module, 1);
	if (vmt::load_module("g_buffer_bytes_dim=16777216") != 0)
		die(std::string("cannot load ") + module);
	double per_call = 0;
	{
		vmt::Consumer c;
		if (c.open() != 0 || c.set().enable_tracepoint(vmt::TP_SYS_EXIT) != 0 ||
		    c.set().enable_syscall(vmt::NR_GETPPID) != 0)
			die("cannot set the consumer up");
		if (vmt::pin_to_cpu(0) != 0)
			die("cannot pin to CPU 0");
		for (int i = 0; i < 1000; i++)
			syscall(SYS_getppid);
		const ThreadCost cost;
		for (long i = 0; i < calls; i++)
			syscall(SYS_getppid);
		per_call = (double)cost.so_far() / (double)calls;
		if (c.total(&RingInfo::n_drops_buffer) != 0)
			die("the ring overflowed");
		c.close();
	}
	if (vmt::unload_module() != 0)
		die("cannot unload the module");
	return per_call;
}

void report(const char *name, const ReaderFigures &f)
{
	printf("  %-5s reader: %7.1f instructions/event (%llu events, %llu wake-ups, %.1f events/wake-up), "
	       "oldest event at wake-up %.0f ns",
	       name, (double)f.cpu_ns / (double)f.events, (unsigned long long)f.events, (unsigned long long)f.wakes,
	       (double)f.events / (double)(f.wakes ? f.wakes : 1), f.aged_wakes ? f.oldest_age_sum / f.aged_wakes : 0.0);
	if (f.crossings)
		printf(", watermark event to reader %.0f ns (%llu)", f.crossing_delay_sum / f.crossings,
		       (unsigned long long)f.crossings);
	printf("\n         producer: %7.1f instructions/call (%llu calls)\n", (double)f.producer_cpu_ns / (double)f.calls,
	       (unsigned long long)f.calls);
}

} // namespace

int main(int argc, char **argv)
{
	setvbuf(stdout, nullptr, _IOLBF, 0);
	const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
	/* Another build of the module to compare the producer with (the one
	 * before readiness, say): bench_readiness CALLS OTHER.ko */
	const char *other = argc > 2 ? argv[2] : nullptr;
	if (vmt::possible_cpus() < 2)
		die("needs 2 CPUs");
	const std::string own = vmt::module_path();
	if (other) {
		const long n = std::min(calls, 100000L);
		double a[2], b[2];
		for (int round = 0; round < 2; round++) {
			a[round] = producer_alone(other, n);
			b[round] = producer_alone(own.c_str(), n);
		}
		printf("readiness: producer alone, getppid exits recorded, %ld calls, nobody polling\n", n);
		printf("  %-28s %8.1f %8.1f instructions/call\n", other, a[0], a[1]);
		printf("  %-28s %8.1f %8.1f instructions/call\n", own.c_str(), b[0], b[1]);
		printf("ratio producer_instructions_vs_other_module %.4f\n", (b[0] + b[1]) / (a[0] + a[1]));
		setenv("MORVO_KO", own.c_str(), 1);
	}
	if (vmt::load_module("g_buffer_bytes_dim=" + std::to_string(RING)) != 0)
		die("cannot load the module");
	printf("readiness: getppid exits, %ld calls in bursts of %d every %u us on CPU 0, reader on CPU 1, "
	       "%u KiB rings, watermark %u KiB\n",
	       calls, BURST, (unsigned)BURST_PAUSE_US, RING >> 10, WATERMARK >> 10);
	const ReaderFigures sleep = run(Mode::sleep, calls);
	const ReaderFigures poll = run(Mode::poll, calls);
	if (vmt::unload_module() != 0)
		die("cannot unload the module");
	printf("  (%s)\n", g_instructions_counted ? "retired instructions of each thread"
						   : "thread CPU time under the instruction clock: the other CPU's "
						     "instructions while the thread ran are in it");
	report("sleep", sleep);
	report("poll", poll);
	printf("ratio reader_instructions_poll_vs_sleep %.3f\n",
	       ((double)poll.cpu_ns / (double)poll.events) / ((double)sleep.cpu_ns / (double)sleep.events));
	printf("ratio producer_instructions_poll_vs_sleep %.3f\n",
	       ((double)poll.producer_cpu_ns / (double)poll.calls) / ((double)sleep.producer_cpu_ns / (double)sleep.calls));
	return 0;
}
