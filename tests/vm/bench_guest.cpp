/*
 * The cost of capture in the real kernel, run by vm/bench in one boot.
 *
 * A workload pinned to CPU 0 makes N system calls, timed four ways:
 *   (a) bare: nothing traces them;
 *   (b) ftrace: the kernel's raw_syscalls events enabled through tracefs;
 *   (c) morvo: the module loaded and a consumer that selects every system
 *       call on sys_enter and sys_exit;
 *   (d) morvo attached, call not selected: the same consumer without the
 *       workload's call, which shows what attaching alone costs.
 * In (b), (c) and (d) a reader on CPU 1 drains the buffers the way a tool
 * does: it wakes every millisecond and takes everything published. Both
 * readers do the least a reader can, so that neither side pays for work the
 * other is spared: the ftrace reader moves every full page of every CPU's
 * binary buffer into a pipe and on to /dev/null with splice (as a recording
 * tool does, without copying), the morvo reader steps over every record of
 * every ring. (A read() of trace_pipe_raw would not do: it hands out a page
 * for however few events are there, so a reader that keeps up spins on
 * almost empty pages.)
 *
 * vm/bench runs this under qemu's instruction-counting clock, where guest
 * time is guest instructions (of both CPUs): the figures are then counts of
 * the work done, the same however busy the host is.
 *
 * First with getppid (the generic event), then with reads of 64 bytes from
 * /dev/zero whose payload is captured. Prints ns/call and the counters, and
 * ends with "ratio overhead_vs_ftrace R", R = (c - a) / (b - a) for getppid.
 *
 *   bench_guest [CALLS]      (default 200000)
 */
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>

#include <atomic>
#include <functional>
#include <thread>

#include "vmbench.h"

namespace {

using vmb::ftrace_stat;
using vmb::mono_ns;
using vmb::PeriodicReader;
using vmb::TRACING;

[[noreturn]] void die(const std::string &why)
{
	fprintf(stderr, "bench: %s\n", why.c_str());
	exit(1);
}

struct Workload {
	const char *name;
	uint32_t nr;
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

struct FtraceResult {
	double ns = 0;
	uint64_t bytes_read = 0, overruns = 0;
};

/* One CPU's binary buffer, moved page by page through a pipe. */
struct FtracePipe {
	int raw = -1, pipe_r = -1, pipe_w = -1;
};

FtraceResult run_ftrace(const Workload &w, int fd, long calls)
{
	FtraceResult r;
	if (vmt::write_file(TRACING + "trace", "") != 0)
		die("no tracefs at " + TRACING);
	const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
	if (devnull < 0)
		die("cannot open /dev/null");
	std::vector<FtracePipe> pipes;
	for (int cpu = 0; cpu < vmt::possible_cpus(); cpu++) {
		const std::string path = TRACING + "per_cpu/cpu" + std::to_string(cpu) + "/trace_pipe_raw";
		FtracePipe p;
		int ends[2];
		p.raw = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (p.raw < 0 || pipe2(ends, O_CLOEXEC) != 0)
			die("cannot open " + path + " and a pipe for it");
		p.pipe_r = ends[0];
		p.pipe_w = ends[1];
		pipes.push_back(p);
	}
	if (vmt::write_file(TRACING + "events/raw_syscalls/enable", "1") != 0)
		die("cannot enable the raw_syscalls events");
	vmt::write_file(TRACING + "tracing_on", "1");
	const uint64_t o0 = ftrace_stat("overrun: ");
	{
		uint64_t bytes = 0;
		PeriodicReader reader([&] {
			bool got = false;
			for (const FtracePipe &p : pipes) {
				/* Only full pages come out of a splice. */
				const ssize_t n = splice(p.raw, nullptr, p.pipe_w, nullptr, 4096, SPLICE_F_NONBLOCK);
				if (n <= 0)
					continue;
				if (splice(p.pipe_r, nullptr, devnull, nullptr, (size_t)n, 0) != n)
					die("splice to /dev/null failed");
				bytes += (uint64_t)n;
				got = true;
			}
			return got;
		});
		r.ns = time_calls(w, fd, calls);
		vmt::write_file(TRACING + "events/raw_syscalls/enable", "0");
		reader.stop();
		r.bytes_read = bytes;
	}
	r.overruns = ftrace_stat("overrun: ") - o0;
	for (const FtracePipe &p : pipes) {
		close(p.raw);
		close(p.pipe_r);
		close(p.pipe_w);
	}
	close(devnull);
	vmt::write_file(TRACING + "trace", "");
	return r;
}

struct MorvoResult {
	double ns = 0;
	uint64_t events = 0, drops_buffer = 0, drops_pf = 0, preemptions = 0, consumed = 0;
	long payload = -1; /* data bytes of the first read event seen */
};

/* One consumer selecting every system call (but the workload's, unless
 * `select_workload`), drained by a reader on CPU 1. */
MorvoResult run_morvo(const Workload &w, int fd, long calls, bool select_workload)
{
	MorvoResult r;
	vmt::Consumer c;
	if (c.open() != 0)
		die("cannot open the devices");
	for (uint32_t nr = 0; nr <= MORVO_SYSCALL_NR_MAX; nr++)
		if ((select_workload || nr != w.nr) && c.set().enable_syscall(nr) != 0)
			die("enable_syscall failed");
	for (uint32_t tp : {vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT})
		if (c.set().enable_tracepoint(tp) != 0)
			die("enable_tracepoint failed");

	const uint64_t e0 = c.total(&RingInfo::n_events), d0 = c.total(&RingInfo::n_drops_buffer);
	const uint64_t p0 = c.total(&RingInfo::n_drops_page_fault), q0 = c.total(&RingInfo::n_preemptions);
	{
		morvo::RingReader ring_reader(c.rings());
		uint64_t consumed = 0;
		long payload = -1;
		PeriodicReader reader([&] {
			morvo::EventRef ev;
			const int rc = ring_reader.next(&ev);
			if (rc == -EAGAIN)
				return false;
			if (rc != 0)
				die("a ring is corrupt");
			if (payload < 0 && ev.type() == 7) {
				morvo::DecodedEvent d;
				if (morvo::decode_event(ev.bytes, &d) == 0 && d.params.size() > 1)
					payload = (long)d.params[1].raw.size();
			}
			ring_reader.consume();
			consumed++;
			return true;
		});
		r.ns = time_calls(w, fd, calls);
		r.events = c.total(&RingInfo::n_events) - e0;
		r.drops_buffer = c.total(&RingInfo::n_drops_buffer) - d0;
		r.drops_pf = c.total(&RingInfo::n_drops_page_fault) - p0;
		r.preemptions = c.total(&RingInfo::n_preemptions) - q0;
		for (uint32_t tp : {vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT})
			(void)c.set().disable_tracepoint(tp);
		reader.stop();
		r.consumed = consumed;
		r.payload = payload;
	}
	return r;
}

void print_morvo(const char *label, const MorvoResult &m, const char *what)
{
	printf("  %-19s %9.1f ns/call   %s\n", label, m.ns, what);
	printf("    rings: n_events %llu, consumed %llu, n_drops_buffer %llu, n_drops_page_fault %llu, "
	       "n_preemptions %llu\n",
	       (unsigned long long)m.events, (unsigned long long)m.consumed, (unsigned long long)m.drops_buffer,
	       (unsigned long long)m.drops_pf, (unsigned long long)m.preemptions);
}

void print_ftrace(const FtraceResult &f)
{
	printf("  (b) ftrace          %9.1f ns/call   raw_syscalls: %llu bytes read live, %llu entries overwritten\n",
	       f.ns, (unsigned long long)f.bytes_read, (unsigned long long)f.overruns);
}

struct Figures {
	double bare = 0;
	FtraceResult ftrace;
	MorvoResult morvo, attached;
};

void report(const Workload &w, long calls, const Figures &f, const char *morvo_what)
{
	printf("%s, %ld calls\n", w.name, calls);
	printf("  (a) bare            %9.1f ns/call\n", f.bare);
	print_ftrace(f.ftrace);
	print_morvo("(c) morvo", f.morvo, morvo_what);
	print_morvo("(d) morvo, not sel.", f.attached, "tracepoints attached, this call not selected");
	const double ftrace_cost = f.ftrace.ns - f.bare;
	if (ftrace_cost > 0)
		printf("  over ftrace's cost: selected %.2f, attached only %.2f\n", (f.morvo.ns - f.bare) / ftrace_cost,
		       (f.attached.ns - f.bare) / ftrace_cost);
}

} // namespace

int main(int argc, char **argv)
{
	setvbuf(stdout, nullptr, _IOLBF, 0);
	const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
	if (calls < 1000)
		die("at least 1000 calls");
	if (vmt::possible_cpus() < 2)
		die("needs 2 CPUs: the readers drain on CPU 1");
	if (vmt::module_loaded())
		die("start without the module loaded");
	const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	if (zero < 0)
		die("cannot open /dev/zero");

	const Workload getppid_w{"getppid", vmt::NR_GETPPID, do_getppid};
	const Workload read_w{"read of 64 bytes from /dev/zero, payload captured", vmt::NR_READ, do_read64};
	const long read_calls = calls / 2;

	printf("bench: workload on CPU 0, readers on CPU 1, %d CPUs, %s\n", vmt::possible_cpus(),
	       vmt::read_line("/proc/sys/kernel/osrelease").c_str());

	/* Bare and ftrace before the module exists. */
	Figures g, r;
	g.bare = time_calls(getppid_w, zero, calls);
	g.ftrace = run_ftrace(getppid_w, zero, calls);
	r.bare = time_calls(read_w, zero, read_calls);
	r.ftrace = run_ftrace(read_w, zero, read_calls);

	if (vmt::load_module() != 0)
		die("cannot load the module");
	g.morvo = run_morvo(getppid_w, zero, calls, true);
	g.attached = run_morvo(getppid_w, zero, calls, false);
	r.morvo = run_morvo(read_w, zero, read_calls, true);
	r.attached = run_morvo(read_w, zero, read_calls, false);
	if (vmt::unload_module() != 0)
		die("cannot unload the module");

	report(getppid_w, calls, g, "every syscall, sys_enter + sys_exit");
	report(read_w, read_calls, r, (std::to_string(r.morvo.payload) + " payload bytes in each read event").c_str());
	if (g.ftrace.ns <= g.bare)
		die("ftrace cost nothing measurable; no ratio");
	printf("ratio overhead_vs_ftrace %.2f\n", (g.morvo.ns - g.bare) / (g.ftrace.ns - g.bare));
	return 0;
}
