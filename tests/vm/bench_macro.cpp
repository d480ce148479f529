/*
 * Whole workloads under capture, run by vm/bench in one boot (module
 * loaded): what a user feels, where bench_guest.cpp measures one call.
 *
 * Workloads (each in a process of its own on CPU 0; their children
 * inherit it):
 *   proc  150 rounds of fork and exec of busybox true, each waited for;
 *   file  2000 small files written in tmpfs, busybox tar c of them, tar x of
 *         the archive, rm -rf of everything;
 *   net   500 HTTP GETs of a 1 KiB page from busybox httpd on loopback (it
 *         forks a child per connection).
 * Configurations:
 *   base      the module loaded, no consumer: every overhead is over this;
 *   ftrace    the 7 kernel events that match morvo's tracepoints, and a
 *             reader on CPU 1 that moves whole pages of every CPU's binary
 *             buffer to /dev/null with splice every millisecond;
 *   ftrace-nr the same events, nobody reading (the buffer overwrites);
 *   morvo-w   morvo-capture -w to a file in tmpfs, on CPU 1: every system
 *             call and the default tracepoints;
 *   driver    a consumer with the same selection whose reader on CPU 1 only
 *             gives every ring's published bytes back each millisecond
 *             (tail = head), touching no event: the driver's own cost;
 *   morvo-txt morvo-capture's text lines to /dev/null, on CPU 1.
 * Three repetitions, interleaved (each round runs every configuration on
 * every workload); the medians are printed. A run is timed from the
 * workload's start until every event has been read (the readers drained,
 * the tool's summary printed; the tracers' teardown is left out), less the
 * same configuration's run around an empty workload.
 *
 * Under qemu's instruction-counting clock guest time is the instructions
 * of both CPUs while either runs, so a workload's time includes what the
 * reader on the other CPU spends: (morvo-w - driver) / events is the
 * reader's cost per event.
 *
 *   bench_macro [CAPTURE_TOOL]     (default ./morvo-capture)
 *
 * Prints per workload "macro_overhead WORKLOAD MORVO% FTRACE% RATIO"
 * (morvo-w and ftrace over base), then the events and drops of each
 * configuration and the instructions per event of driver and reader.
 */
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "vmbench.h"

namespace {

using vmb::ftrace_stat;
using vmb::mono_ns;
using vmb::PeriodicReader;
using vmb::TRACING;

constexpr int ROUNDS = 3;
constexpr uint16_t HTTP_PORT = 8080;
/* The ftrace events that fire where morvo's default tracepoints do. */
const char *const FTRACE_EVENTS[] = {
	"raw_syscalls/sys_enter", "raw_syscalls/sys_exit", "sched/sched_switch", "signal/signal_deliver",
	"sched/sched_process_exit", "sched/sched_process_exec", "sched/sched_process_fork",
};
const std::vector<uint32_t> MORVO_TPS = {vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT, vmt::TP_PROC_EXIT, vmt::TP_SWITCH,
					 vmt::TP_SIGNAL, vmt::TP_FORK, vmt::TP_EXEC};

std::string g_tool = "./morvo-capture";

[[noreturn]] void die(const std::string &why)
{
	fprintf(stderr, "bench_macro: %s\n", why.c_str());
	exit(1);
}

/* Runs argv (busybox applets) and waits; the exit status. */
int run(std::initializer_list<const char *> args, int out_fd = -1, int err_fd = -1, pid_t *spawned = nullptr,
	int cpu = -1)
{
	std::vector<char *> argv;
	for (const char *a : args)
		argv.push_back(const_cast<char *>(a));
	argv.push_back(nullptr);
	const pid_t pid = fork();
	if (pid < 0)
		die("fork failed");
	if (pid == 0) {
		if (cpu >= 0)
			vmt::pin_to_cpu(cpu);
		if (out_fd >= 0)
			dup2(out_fd, 1);
		if (err_fd >= 0)
			dup2(err_fd, 2);
		execv(argv[0], argv.data());
		_exit(127);
	}
	if (spawned) {
		*spawned = pid;
		return 0;
	}
	int st = 0;
	waitpid(pid, &st, 0);
	return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

void work_proc()
{
	for (int i = 0; i < 150; i++)
		if (run({"/bin/busybox", "true"}) != 0)
			die("busybox true failed");
}

void work_file()
{
	mkdir("/tmp/w", 0755);
	mkdir("/tmp/w/src", 0755);
	char data[200];
	std::memset(data, 'x', sizeof(data));
	for (int i = 0; i < 2000; i++) {
		const std::string p = "/tmp/w/src/f" + std::to_string(i);
		const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd < 0 || write(fd, data, sizeof(data)) != (ssize_t)sizeof(data))
			die("cannot write " + p);
		close(fd);
	}
	mkdir("/tmp/w/dst", 0755);
	if (run({"/bin/busybox", "tar", "-cf", "/tmp/w/a.tar", "-C", "/tmp/w", "src"}) != 0 ||
	    run({"/bin/busybox", "tar", "-xf", "/tmp/w/a.tar", "-C", "/tmp/w/dst"}) != 0 ||
	    run({"/bin/busybox", "rm", "-rf", "/tmp/w"}) != 0)
		die("tar or rm failed");
}

void work_net()
{
	const sockaddr_in sa = {AF_INET, htons(HTTP_PORT), {htonl(INADDR_LOOPBACK)}, {}};
	static const char req[] = "GET /index.html HTTP/1.0\r\n\r\n";
	char buf[4096];
	for (int i = 0; i < 500; i++) {
		const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		if (s < 0 || connect(s, (const sockaddr *)&sa, sizeof(sa)) != 0)
			die("cannot connect to httpd");
		if (write(s, req, sizeof(req) - 1) != (ssize_t)sizeof(req) - 1)
			die("cannot send the request");
		size_t got = 0;
		for (ssize_t n; (n = read(s, buf, sizeof(buf))) > 0;)
			got += (size_t)n;
		if (got < 1024)
			die("short HTTP response");
		close(s);
	}
}

void start_httpd()
{
	const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	ifreq ifr = {};
	std::strcpy(ifr.ifr_name, "lo");
	if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0)
		die("no lo");
	ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
	if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0)
		die("cannot bring lo up");
	close(s);
	mkdir("/tmp/www", 0755);
	const int page = open("/tmp/www/index.html", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	const std::string text(1024, 'h');
	if (page < 0 || write(page, text.data(), text.size()) != (ssize_t)text.size())
		die("cannot write the page");
	close(page);
	pid_t pid;
	run({"/bin/busybox", "httpd", "-f", "-p", "127.0.0.1:8080", "-h", "/tmp/www"}, -1, -1, &pid, 0);
	for (int i = 0; i < 100; i++) {
		const sockaddr_in sa = {AF_INET, htons(HTTP_PORT), {htonl(INADDR_LOOPBACK)}, {}};
		const int c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		const bool up = connect(c, (const sockaddr *)&sa, sizeof(sa)) == 0;
		close(c);
		if (up)
			return;
		usleep(20000);
	}
	die("httpd did not come up");
}

struct Sample {
	double ms = 0;
	uint64_t events = 0, drops = 0;
};

/* A workload by name; it runs in a process of its own (timed()). */
using Work = const char *;

std::string g_self;

void (*work_fn(const std::string &name))()
{
	if (name == "proc")
		return work_proc;
	if (name == "file")
		return work_file;
	if (name == "net")
		return work_net;
	if (name == "none")
		return [] {};
	die("no workload " + name);
}

/* Runs workload `w` on CPU 0 in a new process, exec'ed afresh: a fork of a
 * process with rings mapped copies their page tables, which no workload
 * of a traced machine pays. Its time, measured in it, in ms. */
double timed(Work w)
{
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		die("pipe failed");
	pid_t pid;
	run({g_self.c_str(), "--work", w}, ends[1], -1, &pid, 0);
	close(ends[1]);
	char buf[64] = {};
	const ssize_t n = read(ends[0], buf, sizeof(buf) - 1);
	close(ends[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	if (n <= 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0)
		die(std::string("workload ") + w + " failed");
	return std::atof(buf);
}

double since_ms(uint64_t t0) { return (double)(mono_ns() - t0) / 1e6; }

int work_main(const std::string &name)
{
	void (*fn)() = work_fn(name);
	const uint64_t t0 = mono_ns();
	fn();
	printf("%.3f\n", (double)(mono_ns() - t0) / 1e6);
	return 0;
}

void ftrace_events(const char *on)
{
	for (const char *e : FTRACE_EVENTS)
		if (vmt::write_file(TRACING + "events/" + e + "/enable", on) != 0)
			die(std::string("cannot switch the ftrace event ") + e);
}

Sample run_ftrace(Work w, bool reader)
{
	if (vmt::write_file(TRACING + "trace", "") != 0)
		die("no tracefs at " + TRACING);
	const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
	struct Pipe {
		int raw, r, w;
	};
	std::vector<Pipe> pipes;
	for (int cpu = 0; reader && cpu < vmt::possible_cpus(); cpu++) {
		const std::string path = TRACING + "per_cpu/cpu" + std::to_string(cpu) + "/trace_pipe_raw";
		int ends[2];
		const int raw = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		if (raw < 0 || pipe2(ends, O_CLOEXEC) != 0)
			die("cannot open " + path);
		pipes.push_back({raw, ends[0], ends[1]});
	}
	const uint64_t e0 = ftrace_stat("entries: ") + ftrace_stat("overrun: ") + ftrace_stat("read events: ");
	const uint64_t o0 = ftrace_stat("overrun: ");
	ftrace_events("1");
	Sample s;
	const uint64_t t0 = mono_ns();
	{
		std::unique_ptr<PeriodicReader> r;
		if (reader)
			r = std::make_unique<PeriodicReader>([&] {
				bool got = false;
				for (const Pipe &p : pipes) {
					const ssize_t n = splice(p.raw, nullptr, p.w, nullptr, 4096, SPLICE_F_NONBLOCK);
					if (n <= 0)
						continue;
					if (splice(p.r, nullptr, devnull, nullptr, (size_t)n, 0) != n)
						die("splice to /dev/null failed");
					got = true;
				}
				return got;
			});
		timed(w);
		if (r)
			r->stop();
		s.ms = since_ms(t0);
		ftrace_events("0");
	}
	/* Entries still held plus those overwritten plus those read: what was
	 * recorded. Without a reader the overwritten ones are the drops. */
	s.drops = ftrace_stat("overrun: ") - o0;
	s.events = ftrace_stat("entries: ") + ftrace_stat("overrun: ") + ftrace_stat("read events: ") - e0;
	for (const Pipe &p : pipes) {
		close(p.raw);
		close(p.r);
		close(p.w);
	}
	close(devnull);
	vmt::write_file(TRACING + "trace", "");
	return s;
}

/* The driver alone: every ring's published bytes given back untouched. */
Sample run_driver(Work w)
{
	vmt::Consumer c;
	if (c.open() != 0)
		die("cannot open the devices");
	if (c.set().skip_thread_group(getpid()) != 0)
		die("cannot leave the bench out");
	for (uint32_t nr = 0; nr <= MORVO_SYSCALL_NR_MAX; nr++)
		if (c.set().enable_syscall(nr) != 0)
			die("enable_syscall failed");
	for (uint32_t tp : MORVO_TPS)
		if (c.set().enable_tracepoint(tp) != 0)
			die("enable_tracepoint failed");
	const std::vector<morvo::RingView> rings = c.rings();
	Sample s;
	const uint64_t t0 = mono_ns();
	{
		PeriodicReader r([&] {
			for (const morvo::RingView &v : rings)
				__atomic_store_n(&v.info->tail, __atomic_load_n(&v.info->head, __ATOMIC_ACQUIRE),
						 __ATOMIC_RELEASE);
			return false;
		});
		timed(w);
		r.stop();
		s.ms = since_ms(t0);
		for (uint32_t tp : MORVO_TPS)
			(void)c.set().disable_tracepoint(tp);
	}
	s.events = c.total(&RingInfo::n_events);
	s.drops = c.total(&RingInfo::n_drops_buffer) + c.total(&RingInfo::n_drops_page_fault) +
		  c.total(&RingInfo::n_preemptions);
	return s;
}

/* morvo-capture on CPU 1: -w to tmpfs, or text to /dev/null. Timed until
 * it has stored or printed the last event: its summary line, which comes
 * after its last pass and before it closes the devices. */
Sample run_tool(Work w, bool to_file)
{
	int ends[2];
	if (pipe2(ends, O_CLOEXEC) != 0)
		die("pipe failed");
	const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
	pid_t pid;
	if (to_file)
		run({g_tool.c_str(), "-w", "/tmp/cap.morvo"}, devnull, ends[1], &pid, 1);
	else
		run({g_tool.c_str()}, devnull, ends[1], &pid, 1);
	close(ends[1]);
	/* Idle guest time is free under icount: let it set up. */
	usleep(300000);
	Sample s;
	const uint64_t t0 = mono_ns();
	timed(w);
	kill(pid, SIGINT);
	std::string out;
	char buf[4096];
	for (ssize_t n; (n = read(ends[0], buf, sizeof(buf))) > 0;) {
		out.append(buf, (size_t)n);
		const size_t at = out.find("summary: ");
		if (s.ms == 0 && at != std::string::npos && out.find('\n', at) != std::string::npos)
			s.ms = since_ms(t0);
	}
	close(ends[0]);
	int st = 0;
	waitpid(pid, &st, 0);
	close(devnull);
	unsigned long long ev = 0, lost = 0;
	const size_t at = out.find("summary: ");
	char verb[16];
	if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || at == std::string::npos ||
	    sscanf(out.c_str() + at, "summary: %llu events %15s %llu lost", &ev, verb, &lost) != 3)
		die("morvo-capture failed: " + out);
	s.events = ev;
	s.drops = lost;
	unlink("/tmp/cap.morvo");
	return s;
}

struct Config {
	const char *name;
	std::function<Sample(Work)> run;
};

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	setvbuf(stdout, nullptr, _IOLBF, 0);
	g_self = std::filesystem::read_symlink("/proc/self/exe");
	if (argc > 2 && std::strcmp(argv[1], "--work") == 0)
		return work_main(argv[2]);
	if (argc > 1)
		g_tool = argv[1];
	if (vmt::possible_cpus() < 2)
		die("needs 2 CPUs: the readers run on CPU 1");
	if (!vmt::module_loaded() && vmt::load_module() != 0)
		die("cannot load the module");
	start_httpd();

	/* "none" runs every configuration around an empty workload: what a
	 * run costs besides the workload (starting it, a tool's start and
	 * exit), taken off the others. */
	const std::vector<std::pair<const char *, Work>> work = {
		{"none", "none"}, {"proc", "proc"}, {"file", "file"}, {"net", "net"}};
	const std::vector<Config> configs = {
		{"base",
		 [](Work w) {
			 const uint64_t t0 = mono_ns();
			 timed(w);
			 return Sample{since_ms(t0), 0, 0};
		 }},
		{"ftrace", [](Work w) { return run_ftrace(w, true); }},
		{"ftrace-nr", [](Work w) { return run_ftrace(w, false); }},
		{"morvo-w", [](Work w) { return run_tool(w, true); }},
		{"driver", run_driver},
		{"morvo-txt", [](Work w) { return run_tool(w, false); }},
	};
	printf("bench_macro: workloads on CPU 0, readers on CPU 1, %d CPUs, %s, %d rounds\n", vmt::possible_cpus(),
	       vmt::read_line("/proc/sys/kernel/osrelease").c_str(), ROUNDS);
	/* [workload][config] -> samples */
	std::map<std::string, std::map<std::string, std::vector<Sample>>> got;
	for (auto &[wname, w] : work)
		timed(w); /* warm the page cache and the dentries once */
	for (int round = 0; round < ROUNDS; round++)
		for (const Config &c : configs)
			for (auto &[wname, w] : work) {
				const Sample s = c.run(w);
				printf("  round %d %-5s %-9s %9.2f ms  events %llu drops %llu\n", round, wname, c.name,
				       s.ms, (unsigned long long)s.events, (unsigned long long)s.drops);
				got[wname][c.name].push_back(s);
			}
	for (auto &[wname, w] : work) {
		(void)w;
		if (std::strcmp(wname, "none") == 0)
			continue;
		auto &g = got[wname];
		auto &none = got["none"];
		/* Medians of the rounds, each less its round's empty run. */
		auto ms = [&](const char *c) {
			std::vector<double> v;
			for (size_t i = 0; i < g[c].size(); i++)
				v.push_back(g[c][i].ms - none[c][i].ms);
			return median(v);
		};
		auto ev = [&](const char *c) {
			std::vector<double> v;
			for (size_t i = 0; i < g[c].size(); i++)
				v.push_back((double)g[c][i].events - (double)none[c][i].events);
			return median(v);
		};
		auto drops = [&](const char *c) {
			uint64_t m = 0;
			for (const Sample &s : g[c])
				m = std::max(m, s.drops);
			return m;
		};
		const double base = ms("base");
		auto over = [&](const char *c) { return 100.0 * (ms(c) - base) / base; };
		printf("%s: base %.2f ms\n", wname, base);
		for (const Config &c : configs)
			if (std::strcmp(c.name, "base") != 0)
				printf("  %-9s %9.2f ms %+7.1f%%  events %.0f  drops (most of a round) %llu\n", c.name,
				       ms(c.name), over(c.name), ev(c.name), (unsigned long long)drops(c.name));
		/* Guest time is instructions: ms x 1e6 / events. */
		auto per_event = [&](const char *a, const char *b, const char *events_of) {
			const double e = ev(events_of);
			return e > 0 ? (ms(a) - ms(b)) * 1e6 / e : 0.0;
		};
		printf("  instructions per event: driver %.0f (ftrace-nr %.0f), morvo-w reader %.0f, text reader %.0f, "
		       "splice reader %.0f\n",
		       per_event("driver", "base", "driver"), per_event("ftrace-nr", "base", "ftrace-nr"),
		       per_event("morvo-w", "driver", "morvo-w"), per_event("morvo-txt", "driver", "morvo-txt"),
		       per_event("ftrace", "ftrace-nr", "ftrace"));
		const double fo = over("ftrace"), mo = over("morvo-w");
		printf("macro_overhead %s %.1f %.1f %.2f\n", wname, mo, fo, fo > 0 ? mo / fo : 0.0);
		printf("macro_driver %s %.1f %.1f %.2f\n", wname, over("driver"), over("ftrace-nr"),
		       over("ftrace-nr") > 0 ? over("driver") / over("ftrace-nr") : 0.0);
	}
	return 0;
}
