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
 * Then the common fillers, the driver alone: each workload bare and with a
 * consumer selecting every system call and every tracepoint but no reader
 * (the rings hold the whole run), printing per workload
 * "filler NAME EVENTS_PER_CALL INSTRUCTIONS_PER_EVENT" and the drops (0
 * when the rings held everything).
 *
 * With --parallel, every CPU at once makes CALLS reads of 64 bytes from
 * /dev/zero, bare and then recorded with their payload (no reader), and the
 * program prints the instructions per call of all CPUs together, bare and
 * recorded ("parallel read64 CPUS BARE MORVO"): what copies into the rings
 * cost when every CPU records at once.
 *
 *   bench_guest [CALLS]      (default 200000)
 *   bench_guest --parallel [CALLS]   (default 20000 per CPU)
 *   bench_guest --exit       (exits at once: the program the exec workload runs)
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "vmbench.h"
#include "vmcapture.h"
#include "vmnet.h"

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

/* ---- The common fillers, the driver alone ---------------------------------- */

struct FillerWorkload {
	const char *name;
	const char *events; /* what one call records */
	long calls;
	void (*once)(int fd);
};

void do_open_close(int)
{
	const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		die("open of /dev/null failed");
	close(fd);
}

void do_write64(int)
{
	static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
	char buf[64] = {};
	if (write(null_fd, buf, sizeof(buf)) != (ssize_t)sizeof(buf))
		die("write to /dev/null failed");
}

void wait_child(pid_t pid)
{
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid)
		die("fork or wait failed");
}

void do_fork_wait(int)
{
	const pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	wait_child(pid);
}

void do_exec(int)
{
	const pid_t pid = fork();
	if (pid == 0) {
		execl("/proc/self/exe", "bench_guest", "--exit", (char *)nullptr);
		_exit(127);
	}
	wait_child(pid);
}

/* 1024 datagrams of 64 bytes to a loopback socket that never reads (the
 * kernel drops what its buffer cannot take; the call still sends all):
 * the longest per-message fan-out there is, 1024 events from one exit. */
void do_sendmmsg_1024(int)
{
	constexpr unsigned MSGS = 1024;
	static int tx = -1;
	static char payload[64];
	static iovec iov = {payload, sizeof(payload)};
	static mmsghdr msgs[MSGS];
	if (tx < 0) {
		const vmt::UdpPair p = vmt::udp_pair();
		tx = p.cli;
		if (connect(tx, (const sockaddr *)&p.to, sizeof(sockaddr_in)) != 0)
			die("cannot connect the UDP pair");
		for (mmsghdr &m : msgs) {
			m.msg_hdr.msg_iov = &iov;
			m.msg_hdr.msg_iovlen = 1;
		}
	}
	if (sendmmsg(tx, msgs, MSGS, 0) != (int)MSGS)
		die("sendmmsg sent fewer than 1024");
}

/* Two threads of CPU 0 handing it to each other: a switch per yield. */
std::atomic<bool> g_yield_stop{false};
void do_yield(int) { sched_yield(); }

const FillerWorkload filler_workloads[] = {
	{"getppid", "getppid exit (generic)", 20000, do_getppid},
	{"open_close", "openat enter and exit, close exit", 20000, do_open_close},
	{"read64", "read exit with 64 payload bytes", 20000, do_read64},
	{"write64", "write exit with 64 payload bytes", 20000, do_write64},
	{"sched_yield", "two yields, two switches (per call of one thread)", 10000, do_yield},
	{"fork_wait", "clone (parent and child), exit, procexit, wait4, switches, signal", 300, do_fork_wait},
	{"fork_exec_wait", "as fork_wait, plus the child's execve and its start-up calls", 100, do_exec},
	{"sendmmsg_1024", "1024 sendmmsg exits, one per message (the fan-out's longest run)", 10, do_sendmmsg_1024},
};

/* ns per call on CPU 0; the yield workload runs with its partner thread. */
double time_filler(const FillerWorkload &w, int fd)
{
	if (w.once != do_yield)
		return time_calls(Workload{w.name, 0, w.once}, fd, w.calls);
	g_yield_stop = false;
	std::thread partner([] {
		vmt::pin_to_cpu(0);
		while (!g_yield_stop.load(std::memory_order_relaxed))
			sched_yield();
	});
	const double ns = time_calls(Workload{w.name, 0, w.once}, fd, w.calls);
	g_yield_stop = true;
	partner.join();
	return ns;
}

struct FillerResult {
	double ns = 0;
	uint64_t events = 0, drops = 0;
};

/*
 * With a consumer of everything and nothing reading: the driver alone. The
 * workload runs in a process forked before the devices are opened: a fork
 * copies the page tables of the ring mappings (some 8000 entries here),
 * which would be the consumer's cost, not the recorder's.
 */
FillerResult run_filler_morvo(const FillerWorkload &w, int fd)
{
	int go[2], result[2];
	if (pipe2(go, O_CLOEXEC) != 0 || pipe2(result, O_CLOEXEC) != 0)
		die("no pipes");
	const pid_t worker = fork();
	if (worker < 0)
		die("fork failed");
	if (worker == 0) {
		char byte;
		if (read(go[0], &byte, 1) != 1)
			_exit(1);
		const double ns = time_filler(w, fd);
		_exit(write(result[1], &ns, sizeof(ns)) == (ssize_t)sizeof(ns) ? 0 : 1);
	}
	close(go[0]);
	close(result[1]);

	FillerResult r;
	vmt::Consumer c;
	if (c.open() != 0)
		die("cannot open the devices");
	for (uint32_t nr = 0; nr <= MORVO_SYSCALL_NR_MAX; nr++)
		if (c.set().enable_syscall(nr) != 0)
			die("enable_syscall failed");
	for (uint32_t tp : {vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT, vmt::TP_PROC_EXIT, vmt::TP_SWITCH, vmt::TP_SIGNAL,
			    vmt::TP_FORK, vmt::TP_EXEC})
		if (c.set().enable_tracepoint(tp) != 0)
			die("enable_tracepoint failed");
	const uint64_t before = c.total(&RingInfo::n_events), d0 = c.total(&RingInfo::n_drops_buffer);
	if (write(go[1], "g", 1) != 1 || read(result[0], &r.ns, sizeof(r.ns)) != (ssize_t)sizeof(r.ns))
		die("the worker of " + std::string(w.name) + " failed");
	r.drops = c.total(&RingInfo::n_drops_buffer) - d0;
	r.events = c.total(&RingInfo::n_events) - before;
	wait_child(worker);
	close(go[1]);
	close(result[0]);
	return r;
}

void report_fillers(const std::vector<double> &bare, const std::vector<FillerResult> &morvo)
{
	printf("fillers, the driver alone (a consumer of every call and tracepoint, no reader; events of the\n"
	       "worker process and whatever else runs meanwhile):\n");
	for (size_t i = 0; i < std::size(filler_workloads); i++) {
		const FillerWorkload &w = filler_workloads[i];
		/* The warm-up (calls / 100) records too. */
		const double calls = (double)(w.calls + w.calls / 100);
		const double per_call = (double)morvo[i].events / calls;
		const double over = morvo[i].ns - bare[i];
		printf("  %-15s %9.1f ns/call bare, %9.1f with morvo, %5.2f events/call, drops %llu: %s\n", w.name,
		       bare[i], morvo[i].ns, per_call, (unsigned long long)morvo[i].drops, w.events);
		printf("filler %s %.2f %.0f\n", w.name, per_call, per_call > 0 ? over / per_call : 0.0);
	}
}

/* ---- Every CPU at once ------------------------------------------------------ */

/* Guest ns (instructions) per call of `calls` reads on each CPU at once. */
double time_parallel(int fd, long calls)
{
	const int cpus = vmt::possible_cpus();
	std::atomic<int> ready{0};
	std::atomic<bool> go{false};
	std::vector<std::thread> threads;
	for (int cpu = 0; cpu < cpus; cpu++)
		threads.emplace_back([&, cpu] {
			vmt::pin_to_cpu(cpu);
			for (long i = 0; i < calls / 100; i++)
				do_read64(fd);
			ready++;
			while (!go.load(std::memory_order_acquire))
				;
			for (long i = 0; i < calls; i++)
				do_read64(fd);
		});
	while (ready.load() != cpus)
		usleep(1000);
	const uint64_t t0 = mono_ns();
	go.store(true, std::memory_order_release);
	for (std::thread &t : threads)
		t.join();
	return (double)(mono_ns() - t0) / (double)(calls * cpus);
}

int run_parallel(long calls)
{
	const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	if (zero < 0)
		die("cannot open /dev/zero");
	const double bare = time_parallel(zero, calls);
	if (vmt::load_module() != 0)
		die("cannot load the module");
	double recorded = 0;
	uint64_t events = 0, drops = 0;
	{
		vmt::Consumer c;
		if (c.open() != 0)
			die("cannot open the devices");
		if (c.set().enable_syscall(vmt::NR_READ) != 0 || c.set().enable_tracepoint(vmt::TP_SYS_EXIT) != 0)
			die("cannot select read");
		recorded = time_parallel(zero, calls);
		events = c.total(&RingInfo::n_events);
		drops = c.total(&RingInfo::n_drops_buffer);
	}
	if (vmt::unload_module() != 0)
		die("cannot unload the module");
	printf("%d CPUs x %ld reads of 64 bytes at once: %.1f instructions per call bare, %.1f recorded; %llu events, "
	       "%llu drops\n",
	       vmt::possible_cpus(), calls, bare, recorded, (unsigned long long)events, (unsigned long long)drops);
	printf("parallel read64 %d %.1f %.1f\n", vmt::possible_cpus(), bare, recorded);
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--exit") == 0)
		return 0;
	setvbuf(stdout, nullptr, _IOLBF, 0);
	if (argc > 1 && strcmp(argv[1], "--parallel") == 0) {
		if (vmt::module_loaded())
			die("start without the module loaded");
		return run_parallel(argc > 2 ? std::atol(argv[2]) : 20000);
	}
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
	std::vector<double> filler_bare;
	for (const FillerWorkload &w : filler_workloads)
		filler_bare.push_back(time_filler(w, zero));

	if (vmt::load_module() != 0)
		die("cannot load the module");
	g.morvo = run_morvo(getppid_w, zero, calls, true);
	g.attached = run_morvo(getppid_w, zero, calls, false);
	r.morvo = run_morvo(read_w, zero, read_calls, true);
	r.attached = run_morvo(read_w, zero, read_calls, false);
	std::vector<FillerResult> filler_morvo;
	for (const FillerWorkload &w : filler_workloads)
		filler_morvo.push_back(run_filler_morvo(w, zero));
	if (vmt::unload_module() != 0)
		die("cannot unload the module");

	report(getppid_w, calls, g, "every syscall, sys_enter + sys_exit");
	report(read_w, read_calls, r, (std::to_string(r.morvo.payload) + " payload bytes in each read event").c_str());
	report_fillers(filler_bare, filler_morvo);
	if (g.ftrace.ns <= g.bare)
		die("ftrace cost nothing measurable; no ratio");
	printf("ratio overhead_vs_ftrace %.2f\n", (g.morvo.ns - g.bare) / (g.ftrace.ns - g.bare));
	return 0;
}
