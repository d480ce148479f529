/*
 * The cost of capture in the real kernel, run by vm/bench in one boot.
 *
 * A workload pinned to CPU 0 makes N system calls, timed three ways:
 *   (a) bare: nothing traces them;
 *   (b) ftrace: the kernel's raw_syscalls events enabled through tracefs;
 *   (c) morvo: the module loaded and a consumer that enables every system
 *       call (sys_enter and sys_exit), draining its rings on CPU 1.
 * First with getppid (the generic event), then with reads of 64 bytes from
 * /dev/zero whose payload is captured. Prints ns/call, the rings' counters,
 * and ends with "ratio overhead_vs_ftrace R", R = (c - a) / (b - a) for
 * getppid.
 *
 *   bench_guest [CALLS]      (default 1000000)
 */
#include <sys/syscall.h>
#include <time.h>

#include <atomic>
#include <thread>

#include "vmcapture.h"

namespace {

const std::string TRACING = "/sys/kernel/tracing/";

uint64_t mono_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

[[noreturn]] void die(const std::string &why)
{
	fprintf(stderr, "bench: %s\n", why.c_str());
	exit(1);
}

struct Workload {
	const char *name;
	void (*once)(int fd);
};

void do_getppid(int) { syscall(SYS_getppid); }

void do_read64(int fd)
{
	char buf[64];
	if (read(fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf))
		die("read of /dev/zero failed");
}

/* ns per call of `calls` calls on CPU 0, after a short warm-up. */
double time_calls(const Workload &w, int fd, long calls)
{
	if (vmt::pin_to_cpu(0) != 0)
		die("cannot pin to CPU 0");
	for (long i = 0; i < calls / 100; i++)
		w.once(fd);
	const uint64_t t0 = mono_ns();
	for (long i = 0; i < calls; i++)
		w.once(fd);
	return (double)(mono_ns() - t0) / (double)calls;
}

/* Entries ftrace holds over all CPUs, from per_cpu/cpuN/stats. */
uint64_t ftrace_entries(const char *what)
{
	uint64_t sum = 0;
	for (int cpu = 0; cpu < vmt::possible_cpus(); cpu++) {
		std::istringstream in(vmt::read_file(TRACING + "per_cpu/cpu" + std::to_string(cpu) + "/stats"));
		std::string line;
		while (std::getline(in, line))
			if (line.rfind(what, 0) == 0)
				sum += std::strtoull(line.c_str() + strlen(what), nullptr, 10);
	}
	return sum;
}

double run_ftrace(const Workload &w, int fd, long calls, uint64_t *entries, uint64_t *overruns)
{
	if (vmt::write_file(TRACING + "trace", "") != 0)
		die("no tracefs at " + TRACING);
	if (vmt::write_file(TRACING + "events/raw_syscalls/enable", "1") != 0)
		die("cannot enable the raw_syscalls events");
	vmt::write_file(TRACING + "tracing_on", "1");
	const double ns = time_calls(w, fd, calls);
	vmt::write_file(TRACING + "events/raw_syscalls/enable", "0");
	*entries = ftrace_entries("entries: ");
	*overruns = ftrace_entries("overrun: ");
	vmt::write_file(TRACING + "trace", "");
	return ns;
}

struct MorvoResult {
	double ns = 0;
	uint64_t events = 0, drops_buffer = 0, drops_pf = 0, preemptions = 0, consumed = 0;
	long payload = -1; /* data bytes of the first read event seen */
};

/* One consumer enabling every system call; a thread on CPU 1 drains it. */
MorvoResult run_morvo(const Workload &w, int fd, long calls)
{
	MorvoResult r;
	vmt::Consumer c;
	if (c.open() != 0)
		die("cannot open the devices");
	for (uint32_t nr = 0; nr <= MORVO_SYSCALL_NR_MAX; nr++)
		if (c.set().enable_syscall(nr) != 0)
			die("enable_syscall failed");
	for (uint32_t tp : {vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT})
		if (c.set().enable_tracepoint(tp) != 0)
			die("enable_tracepoint failed");

	std::atomic<bool> stop{false};
	std::atomic<uint64_t> consumed{0};
	long payload = -1;
	std::thread drainer([&] {
		vmt::pin_to_cpu(1);
		morvo::RingReader reader(c.rings());
		uint64_t n = 0;
		for (;;) {
			morvo::EventRef ev;
			const int rc = reader.next(&ev);
			if (rc == 0) {
				if (payload < 0 && ev.type() == PPME_READ_X) {
					morvo::DecodedEvent d;
					if (morvo::decode_event(ev.bytes, &d) == 0 && d.params.size() > 1)
						payload = (long)d.params[1].raw.size();
				}
				reader.consume();
				n++;
				continue;
			}
			if (rc != -EAGAIN)
				die("a ring is corrupt");
			if (stop)
				break;
		}
		consumed = n;
	});
	const uint64_t e0 = c.total(&RingInfo::n_events), d0 = c.total(&RingInfo::n_drops_buffer);
	const uint64_t p0 = c.total(&RingInfo::n_drops_page_fault), q0 = c.total(&RingInfo::n_preemptions);
	r.ns = time_calls(w, fd, calls);
	r.events = c.total(&RingInfo::n_events) - e0;
	r.drops_buffer = c.total(&RingInfo::n_drops_buffer) - d0;
	r.drops_pf = c.total(&RingInfo::n_drops_page_fault) - p0;
	r.preemptions = c.total(&RingInfo::n_preemptions) - q0;
	for (uint32_t tp : {vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT})
		(void)c.set().disable_tracepoint(tp);
	stop = true;
	drainer.join();
	r.consumed = consumed;
	r.payload = payload;
	return r;
}

void print_morvo(const MorvoResult &m)
{
	printf("    rings: n_events %llu, consumed %llu, n_drops_buffer %llu, n_drops_page_fault %llu, "
	       "n_preemptions %llu\n",
	       (unsigned long long)m.events, (unsigned long long)m.consumed, (unsigned long long)m.drops_buffer,
	       (unsigned long long)m.drops_pf, (unsigned long long)m.preemptions);
}

} // namespace

int main(int argc, char **argv)
{
	setvbuf(stdout, nullptr, _IOLBF, 0);
	const long calls = argc > 1 ? std::atol(argv[1]) : 1000000;
	if (calls < 1000)
		die("at least 1000 calls");
	if (vmt::possible_cpus() < 2)
		die("needs 2 CPUs: the consumer drains on CPU 1");
	if (vmt::module_loaded())
		die("start without the module loaded");
	const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	if (zero < 0)
		die("cannot open /dev/zero");

	const Workload getppid_w{"getppid", do_getppid};
	const Workload read_w{"read 64 bytes of /dev/zero", do_read64};
	const long read_calls = calls / 5;

	printf("bench: workload on CPU 0, %d CPUs, %s\n", vmt::possible_cpus(),
	       vmt::read_line("/proc/sys/kernel/osrelease").c_str());

	/* Bare and ftrace before the module exists. */
	const double a = time_calls(getppid_w, zero, calls);
	uint64_t fe = 0, fo = 0;
	const double b = run_ftrace(getppid_w, zero, calls, &fe, &fo);
	const double ra = time_calls(read_w, zero, read_calls);
	uint64_t rfe = 0, rfo = 0;
	const double rb = run_ftrace(read_w, zero, read_calls, &rfe, &rfo);

	if (vmt::load_module() != 0)
		die("cannot load the module");
	const MorvoResult c = run_morvo(getppid_w, zero, calls);
	const MorvoResult rc = run_morvo(read_w, zero, read_calls);
	if (vmt::unload_module() != 0)
		die("cannot unload the module");

	printf("getppid, %ld calls\n", calls);
	printf("  (a) bare            %9.1f ns/call\n", a);
	printf("  (b) ftrace          %9.1f ns/call   raw_syscalls: %llu entries kept, %llu overwritten\n", b,
	       (unsigned long long)fe, (unsigned long long)fo);
	printf("  (c) morvo           %9.1f ns/call   every syscall, sys_enter + sys_exit, drained on CPU 1\n", c.ns);
	print_morvo(c);
	printf("read of 64 bytes from /dev/zero, payload captured, %ld calls\n", read_calls);
	printf("  (a) bare            %9.1f ns/call\n", ra);
	printf("  (b) ftrace          %9.1f ns/call   raw_syscalls: %llu entries kept, %llu overwritten\n", rb,
	       (unsigned long long)rfe, (unsigned long long)rfo);
	printf("  (c) morvo           %9.1f ns/call   %ld payload bytes in each read event\n", rc.ns, rc.payload);
	print_morvo(rc);
	if (rb > ra)
		printf("  ratio (c-a)/(b-a)   %9.2f\n", (rc.ns - ra) / (rb - ra));
	if (b <= a)
		die("ftrace cost nothing measurable; no ratio");
	printf("ratio overhead_vs_ftrace %.2f\n", (c.ns - a) / (b - a));
	return 0;
}
