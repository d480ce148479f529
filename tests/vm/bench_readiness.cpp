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
 *   bench_readiness [CALLS]    (default 200000)
 */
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
		const uint64_t t0 = clock_of(CLOCK_THREAD_CPUTIME_ID);
		for (long i = 0; i < calls; i += BURST) {
			for (int j = 0; j < BURST; j++)
				syscall(SYS_getppid);
			usleep(BURST_PAUSE_US);
		}
		f.producer_cpu_ns = clock_of(CLOCK_THREAD_CPUTIME_ID) - t0;
		f.calls = (uint64_t)((calls + BURST - 1) / BURST * BURST);
		produced = true;
	});

	if (vmt::pin_to_cpu(1) != 0)
		die("cannot pin to CPU 1");
	morvo::RingReader reader(c.rings());
	const uint64_t t0 = clock_of(CLOCK_THREAD_CPUTIME_ID);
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
	f.cpu_ns = clock_of(CLOCK_THREAD_CPUTIME_ID) - t0;
	producer.join();
	if (c.total(&RingInfo::n_drops_buffer) != 0)
		die("events were dropped: the ring is too small for the rate");
	c.close();
	return f;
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
	if (vmt::possible_cpus() < 2)
		die("needs 2 CPUs");
	if (vmt::load_module("g_buffer_bytes_dim=" + std::to_string(RING)) != 0)
		die("cannot load the module");
	printf("readiness: getppid exits, %ld calls in bursts of %d every %u us on CPU 0, reader on CPU 1, "
	       "%u KiB rings, watermark %u KiB\n",
	       calls, BURST, (unsigned)BURST_PAUSE_US, RING >> 10, WATERMARK >> 10);
	const ReaderFigures sleep = run(Mode::sleep, calls);
	const ReaderFigures poll = run(Mode::poll, calls);
	if (vmt::unload_module() != 0)
		die("cannot unload the module");
	report("sleep", sleep);
	report("poll", poll);
	printf("ratio reader_instructions_poll_vs_sleep %.3f\n",
	       ((double)poll.cpu_ns / (double)poll.events) / ((double)sleep.cpu_ns / (double)sleep.events));
	printf("ratio producer_instructions_poll_vs_sleep %.3f\n",
	       ((double)poll.producer_cpu_ns / (double)poll.calls) / ((double)sleep.producer_cpu_ns / (double)sleep.calls));
	return 0;
}
