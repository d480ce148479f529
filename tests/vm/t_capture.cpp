/*
 * Events from real processes in the real kernel, read through the mapped
 * rings: the generic syscall event, the syscall exits whose fillers exist,
 * context switches, process exits, signal delivery, sampling markers and
 * failed-exit dropping.
 */
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>

#include <thread>

#include "vmcapture.h"

namespace {

uint64_t now_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_REALTIME, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/* Parameter lengths of a record, from its length array. */
std::vector<uint16_t> param_lengths(const vmt::Event &e)
{
	std::vector<uint16_t> out(e.nparams());
	memcpy(out.data(), e.rec.data() + MORVO_EVENT_HEADER_LEN, 2 * out.size());
	return out;
}

/* Waits for a child and returns its wait status. */
int reap(pid_t pid)
{
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	return st;
}

volatile sig_atomic_t g_signals_seen = 0;
void count_signal(int) { g_signals_seen = g_signals_seen + 1; }

} // namespace

VM_TEST(getppid_is_the_generic_event_on_the_cpu_that_made_it)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID, vmt::NR_GETUID});
	const int cpus = vmt::possible_cpus();
	const uint64_t t0 = now_ns();
	for (int cpu = 0; cpu < cpus; cpu++) {
		CHECK_EQ(vmt::pin_to_cpu(cpu), 0);
		for (int i = 0; i < 50; i++)
			syscall(SYS_getppid);
		/* Not enabled: never recorded. */
		for (int i = 0; i < 20; i++) {
			syscall(SYS_getpid);
			syscall(SYS_gettid);
		}
	}
	const uint64_t t1 = now_ns();
	const vmt::Events mine = vmt::of_tid(c.drain(), vmt::gettid_());

	/* Only getppid: every other call of this thread had no bit in the mask. */
	CHECK_MSG(mine.size() == 50u * cpus, vmt::summary(mine));
	std::vector<int> per_cpu(cpus, 0);
	uint64_t last_ts = 0;
	for (const vmt::Event &e : mine) {
		CHECK_EQ(e.type(), PPME_SYSCALL_X);
		CHECK_EQ(e.nparams(), 2u);
		CHECK_EQ(e.len(), 26u + 2 * 2 + 2 + 2);
		CHECK_EQ(e.u("ID"), 41u);
		CHECK_EQ(e.u("nativeID"), 173u);
		/* Wall-clock timestamps, in call order. */
		CHECK(e.ts() >= t0 && e.ts() <= t1);
		CHECK(e.ts() >= last_ts);
		last_ts = e.ts();
		per_cpu[e.cpu]++;
	}
	for (int cpu = 0; cpu < cpus; cpu++)
		CHECK_MSG(per_cpu[cpu] == 50, "CPU " + std::to_string(cpu) + ": " + std::to_string(per_cpu[cpu]));
	CHECK_EQ(c.total(&RingInfo::n_drops_buffer), 0u);
}

VM_TEST(syscall_exits_with_fillers)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	CHECK_EQ(vmt::pin_to_cpu(0), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_CLOSE, vmt::NR_READ, vmt::NR_WRITE, vmt::NR_GETSOCKNAME,
				      vmt::NR_CHDIR, vmt::NR_GETUID});

	const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	CHECK(zero >= 0);
	int p[2];
	CHECK(pipe(p) == 0);
	const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	CHECK(sock >= 0);
	char buf[512];
	std::string big(300, 0);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)('a' + i % 26);

	CHECK_EQ(read(zero, buf, 64), 64);                      /* 7: 64 zero bytes */
	CHECK_EQ(write(p[1], "hello morvo", 11), 11);           /* 9 */
	CHECK_EQ(read(p[0], buf, 100), 11);                     /* 7: 11 bytes of 100 */
	CHECK_EQ(write(p[1], big.data(), 200), 200);            /* 9: cut to snaplen 80 */
	CHECK_EQ(read(p[0], buf, 200), 200);                    /* 7: cut to 80 */
	CHECK_EQ(read(-1, buf, 10), -1);                        /* 7: -EBADF, no data */
	sockaddr_un addr;
	socklen_t alen = sizeof(addr);
	CHECK_EQ(getsockname(sock, (sockaddr *)&addr, &alen), 0); /* 39 */
	CHECK_EQ(chdir("/tmp"), 0);                              /* 95 */
	CHECK_EQ(chdir("/no/such/morvo/dir"), -1);               /* 95: -ENOENT */
	CHECK_EQ(getuid(), 0u);                                  /* 203 */
	CHECK_EQ(close(zero), 0);                                /* 5 */
	CHECK_EQ(close(-1), -1);                                 /* 5: -EBADF */
	/* The consumer's snaplen applies to every later payload. */
	CHECK_EQ(c.set().set_snaplen(250), 0);
	CHECK_EQ(write(p[1], big.data(), 300), 300);             /* 9: cut to 250 */

	const vmt::Events ev = vmt::of_tid(c.drain(), vmt::gettid_());
	const std::vector<uint16_t> types = {PPME_READ_X,  PPME_WRITE_X,       PPME_READ_X,  PPME_WRITE_X,  PPME_READ_X,
					     PPME_READ_X,  PPME_GETSOCKNAME_X, PPME_CHDIR_X, PPME_CHDIR_X,  PPME_GETUID_X,
					     PPME_CLOSE_X, PPME_CLOSE_X,       PPME_WRITE_X};
	std::vector<uint16_t> got;
	for (const vmt::Event &e : ev)
		got.push_back(e.type());
	CHECK_MSG(got == types, vmt::summary(ev));

	/* Every record adds up: header, length array, data. */
	for (const vmt::Event &e : ev) {
		uint32_t sum = MORVO_EVENT_HEADER_LEN + 2 * e.nparams();
		for (uint16_t l : param_lengths(e))
			sum += l;
		CHECK_EQ(e.len(), sum);
	}
	CHECK_EQ(ev[0].i("res"), 64);
	CHECK_EQ(ev[0].raw("data"), std::string(64, '\0'));
	CHECK_EQ(ev[0].i("fd"), zero);
	CHECK_EQ(ev[0].u("size"), 64u);

	CHECK_EQ(ev[1].i("res"), 11);
	CHECK_EQ(ev[1].raw("data"), std::string("hello morvo"));
	CHECK_EQ(ev[1].i("fd"), p[1]);
	CHECK_EQ(ev[1].u("size"), 11u);

	CHECK_EQ(ev[2].raw("data"), std::string("hello morvo"));
	CHECK_EQ(ev[2].u("size"), 100u);

	CHECK_EQ(ev[3].i("res"), 200);
	CHECK_EQ(ev[3].raw("data"), big.substr(0, 80));
	CHECK_EQ(ev[4].raw("data"), big.substr(0, 80));

	CHECK_EQ(ev[5].i("res"), -EBADF);
	CHECK_EQ(ev[5].raw("data"), std::string());
	CHECK_EQ(ev[5].i("fd"), -1);

	CHECK_EQ(ev[6].nparams(), 0u);
	CHECK_EQ(ev[6].len(), 26u);

	CHECK_EQ(ev[7].i("res"), 0);
	CHECK_EQ(ev[7].text("path"), std::string("/tmp"));
	CHECK_EQ(ev[8].i("res"), -ENOENT);
	CHECK_EQ(ev[8].text("path"), std::string("/no/such/morvo/dir"));

	CHECK_EQ(ev[9].u("uid"), 0u);

	CHECK_EQ(ev[10].i("res"), 0);
	CHECK_EQ(ev[10].i("fd"), zero);
	CHECK_EQ(ev[11].i("res"), -EBADF);
	CHECK_EQ(ev[11].i("fd"), -1);

	CHECK_EQ(ev[12].raw("data"), big.substr(0, 250));
	close(sock);
}

VM_TEST(payload_capped_at_65000_bytes)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_READ, vmt::NR_WRITE});
	CHECK_EQ(c.set().set_snaplen(65000), 0);
	std::string big(70000, 0);
	for (size_t i = 0; i < big.size(); i++)
		big[i] = (char)(i * 7 + i / 256);
	const int file = open("/tmp/morvo-payload", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	CHECK(file >= 0);
	CHECK_EQ(write(file, big.data(), big.size()), (ssize_t)big.size());
	std::string back(big.size(), 1);
	CHECK_EQ(pread(file, back.data(), back.size(), 0), (ssize_t)back.size()); /* pread: not enabled */
	CHECK_EQ(lseek(file, 0, SEEK_SET), 0);
	CHECK_EQ(read(file, back.data(), back.size()), (ssize_t)back.size());
	close(file);
	unlink("/tmp/morvo-payload");

	const vmt::Events ev = vmt::of_tid(c.drain(), vmt::gettid_());
	CHECK_MSG(ev.size() == 2 && ev[0].type() == PPME_WRITE_X && ev[1].type() == PPME_READ_X, vmt::summary(ev));
	for (const vmt::Event &e : ev) {
		CHECK_EQ(e.i("res"), 70000);
		CHECK_EQ(e.u("size"), 70000u);
		CHECK(e.raw("data") == big.substr(0, 65000));
	}
}

VM_TEST(context_switches_of_real_processes)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	CHECK_EQ(vmt::pin_to_cpu(0), 0);
	/* A child on the same CPU that answers every byte: each round trip
	 * switches from us to it and back. */
	vmt::EchoChild echo;
	const pid_t child = echo.pid();
	c.enable({vmt::TP_SWITCH}, {});
	for (int i = 0; i < 50; i++)
		echo.round_trip();
	CHECK_EQ(c.set().disable_tracepoint(vmt::TP_SWITCH), 0);
	echo.finish();

	const vmt::Events all = c.drain();
	const vmt::Events mine = vmt::of_tid(all, vmt::gettid_());
	/* No syscall was enabled: only switches. */
	for (const vmt::Event &e : all)
		CHECK_EQ(e.type(), PPME_SWITCH_2_E);
	const vmt::Events to_child_switches =
		vmt::select(mine, [&](const vmt::Event &e) { return e.i("next") == child; });
	CHECK_MSG(to_child_switches.size() >= 45, std::to_string(to_child_switches.size()) + " of " +
							   std::to_string(mine.size()));
	const vmt::Events back = vmt::select(vmt::of_tid(all, child),
					     [&](const vmt::Event &e) { return e.i("next") == vmt::gettid_(); });
	CHECK_MSG(back.size() >= 45, std::to_string(back.size()));
	for (const vmt::Event &e : mine) {
		CHECK_EQ(e.cpu, 0u);
		/* A user process switched out: its memory is counted. */
		CHECK(e.u("vm_size") > 0);
		CHECK(e.u("vm_rss") > 0);
		CHECK(e.u("vm_size") >= e.u("vm_rss"));
		CHECK(e.u("pgft_min") > 0);
	}
	/* A kernel thread switched out (tid of a kernel task) has no memory. */
	const vmt::Events idle_out =
		vmt::select(all, [](const vmt::Event &e) { return e.tid() == 0; });
	for (const vmt::Event &e : idle_out) {
		CHECK_EQ(e.u("vm_size"), 0u);
		CHECK_EQ(e.u("vm_rss"), 0u);
		CHECK_EQ(e.u("vm_swap"), 0u);
	}
	/* Counted as context switches in the rings. */
	CHECK(c.total(&RingInfo::n_context_switches) >= all.size());
}

VM_TEST(process_exits_with_status_signal_and_reaper)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_PROC_EXIT}, {});

	const pid_t exits3 = fork();
	if (exits3 == 0)
		_exit(3);
	const pid_t killed = fork();
	if (killed == 0) {
		for (;;)
			pause();
	}
	/* A parent whose child outlives it: the child goes to pid 1. */
	int grand_pipe[2];
	CHECK(pipe(grand_pipe) == 0);
	const pid_t parent = fork();
	if (parent == 0) {
		const pid_t g = fork();
		if (g == 0) {
			for (;;)
				pause();
		}
		if (write(grand_pipe[1], &g, sizeof(g)) != sizeof(g))
			_exit(1);
		_exit(0);
	}
	pid_t grandchild = 0;
	CHECK_EQ(read(grand_pipe[0], &grandchild, sizeof(grandchild)), (ssize_t)sizeof(grandchild));
	/* A thread that forks and exits while its process lives on: its child
	 * goes to the thread group's remaining thread. */
	pid_t thread_child = 0;
	long exiting_thread = 0;
	std::thread([&] {
		exiting_thread = vmt::gettid_();
		thread_child = fork();
		if (thread_child == 0) {
			for (;;)
				pause();
		}
	}).join();

	CHECK_EQ(kill(killed, SIGKILL), 0);
	const int st3 = reap(exits3);
	const int st9 = reap(killed);
	reap(parent);
	kill(grandchild, SIGKILL);
	kill(thread_child, SIGKILL);
	reap(thread_child);
	usleep(100000); /* the grandchild is reaped by init */
	CHECK(WIFEXITED(st3) && WEXITSTATUS(st3) == 3);
	CHECK(WIFSIGNALED(st9) && WTERMSIG(st9) == SIGKILL);

	const vmt::Events all = vmt::of_type(c.drain(), PPME_PROCEXIT_2_E);
	auto exit_of = [&](long tid) {
		const vmt::Events e = vmt::of_tid(all, tid);
		CHECK_MSG(e.size() == 1, "tid " + std::to_string(tid) + ": " + std::to_string(e.size()) + " exits");
		return e[0];
	};
	const vmt::Event e3 = exit_of(exits3);
	CHECK_EQ(e3.i("status"), 768);
	CHECK_EQ(e3.i("ret"), 3);
	CHECK_EQ(e3.u("sig"), 0u);
	CHECK_EQ(e3.u("core"), 0u);
	CHECK_EQ(e3.i("reaper_tid"), 0);

	const vmt::Event e9 = exit_of(killed);
	CHECK_EQ(e9.i("status"), 9);
	CHECK_EQ(e9.i("ret"), 0);
	CHECK_EQ(e9.u("sig"), 9u);
	CHECK_EQ(e9.u("core"), 0u);

	CHECK_EQ(exit_of(parent).i("reaper_tid"), 1);
	CHECK_EQ(exit_of(exiting_thread).i("reaper_tid"), (int64_t)getpid());
	CHECK_EQ(exit_of(grandchild).u("sig"), 9u);
}

VM_TEST(signal_delivery)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = count_signal;
	sa.sa_flags = SA_RESTART; /* waitpid goes on after our SIGCHLD */
	sigaction(SIGCHLD, &sa, nullptr);

	int ready[2];
	CHECK(pipe(ready) == 0);
	const pid_t child = fork();
	if (child == 0) {
		sigaction(SIGUSR1, &sa, nullptr);
		sigaction(SIGTERM, &sa, nullptr);
		if (write(ready[1], "r", 1) != 1)
			_exit(1);
		while (g_signals_seen < 2)
			pause();
		_exit(0);
	}
	char r;
	CHECK_EQ(read(ready[0], &r, 1), 1);
	c.enable({vmt::TP_SIGNAL}, {});
	CHECK_EQ(kill(child, SIGUSR1), 0);
	usleep(50000);
	CHECK_EQ(kill(child, SIGTERM), 0);
	const int st = reap(child);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	while (g_signals_seen == 0)
		usleep(1000);
	CHECK_EQ(c.set().disable_tracepoint(vmt::TP_SIGNAL), 0);

	const vmt::Events all = c.drain();
	for (const vmt::Event &e : all)
		CHECK_EQ(e.type(), PPME_SIGNALDELIVER_E);
	const vmt::Events to_child = vmt::of_tid(all, child);
	CHECK_MSG(to_child.size() == 2, vmt::summary(to_child));
	/* SIGUSR1 has no sender in the event; a SIGTERM sent from user space
	 * names its sender. */
	CHECK_EQ(to_child[0].u("sig"), (uint64_t)SIGUSR1);
	CHECK_EQ(to_child[0].i("dpid"), child);
	CHECK_EQ(to_child[0].i("spid"), 0);
	CHECK_EQ(to_child[1].u("sig"), (uint64_t)SIGTERM);
	CHECK_EQ(to_child[1].i("dpid"), child);
	CHECK_EQ(to_child[1].i("spid"), (int64_t)getpid());
	/* Our SIGCHLD names the child that exited. */
	const vmt::Events chld = vmt::of_tid(all, vmt::gettid_());
	CHECK_MSG(chld.size() == 1, vmt::summary(chld));
	CHECK_EQ(chld[0].u("sig"), (uint64_t)SIGCHLD);
	CHECK_EQ(chld[0].i("spid"), child);
	CHECK_EQ(chld[0].i("dpid"), vmt::gettid_());
}

VM_TEST(sampling_mode_markers)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	const int zero = open("/dev/zero", O_RDONLY | O_CLOEXEC);
	CHECK(zero >= 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_READ, vmt::NR_GETPPID});
	/* Ratio 2: the second half of every second is dropped. */
	CHECK_EQ(c.set().enable_sampling(2), 0);
	char b;
	const uint64_t end = now_ns() + 2300000000ull;
	int reads = 0;
	while (now_ns() < end) {
		CHECK_EQ(read(zero, &b, 1), 1);
		syscall(SYS_getppid); /* dropped whenever sampling is on */
		reads++;
		usleep(2000);
	}
	const uint64_t disabling = now_ns();
	CHECK_EQ(c.set().disable_sampling(), 0);
	for (int i = 0; i < 5; i++)
		syscall(SYS_getppid);

	const vmt::Events all = c.drain();
	const vmt::Events mine = vmt::of_tid(all, vmt::gettid_());
	const vmt::Events recorded_reads = vmt::of_type(mine, PPME_READ_X);
	/* The markers belong to the consumer, whichever task's event moved it. */
	const vmt::Events markers =
		vmt::select(all, [](const vmt::Event &e) { return e.type() == PPME_DROP_E || e.type() == PPME_DROP_X; });
	/* Should it ever fail, say what the rings saw, not only what we got. */
	const std::string rings = " (all events " + std::to_string(all.size()) + ", loop reads " +
				  std::to_string(reads) + ", ring events " +
				  std::to_string(c.total(&RingInfo::n_events)) + ", buffer drops " +
				  std::to_string(c.total(&RingInfo::n_drops_buffer)) + ", preemptions " +
				  std::to_string(c.total(&RingInfo::n_preemptions)) + ")";
	CHECK_MSG(recorded_reads.size() > 50 && recorded_reads.size() < (size_t)reads, vmt::summary(mine) + rings);
	for (const vmt::Event &e : recorded_reads)
		CHECK_MSG(e.ts() % 1000000000ull < 500000000ull, std::to_string(e.ts() % 1000000000ull));
	/* 2.3 s cross at least two windows: enter and exit markers alternate,
	 * carry the ratio, and sit on the window's edges. The disabling
	 * command sets ratio 1 and the full-second interval before it turns
	 * dropping mode off, and a marker reads them when it is written: one
	 * that another task's event (the test runner polls its pipe with
	 * reads) writes while the command runs may close the window anywhere
	 * in the second, or carry ratio 1, as the settings allow. */
	CHECK_MSG(markers.size() >= 3, vmt::summary(mine));
	for (size_t i = 0; i < markers.size(); i++) {
		const vmt::Event &m = markers[i];
		CHECK_EQ(m.type(), i % 2 == 0 ? PPME_DROP_E : PPME_DROP_X);
		if (m.ts() >= disabling) {
			CHECK_MSG(m.u("ratio") == 2u || m.u("ratio") == 1u,
				  "marker after disabling with ratio " + std::to_string(m.u("ratio")));
			continue;
		}
		CHECK_EQ(m.u("ratio"), 2u);
		const uint64_t in_second = m.ts() % 1000000000ull;
		if (m.type() == PPME_DROP_E)
			CHECK(in_second >= 500000000ull);
		else
			CHECK(in_second < 500000000ull);
	}
	/* getppid is dropped whenever sampling is on, and recorded again
	 * after it is switched off. */
	const vmt::Events ppid = vmt::generic_of(mine, vmt::NR_GETPPID);
	CHECK_MSG(ppid.size() == 5, vmt::summary(mine));
	CHECK(ppid[0].ts() > markers.back().ts());
	close(zero);
}

VM_TEST(drop_failed_exits)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_CLOSE, vmt::NR_CHDIR});
	for (bool drop : {true, false}) {
		CHECK_EQ(c.set().set_drop_failed(drop), 0);
		for (int i = 0; i < 5; i++)
			CHECK_EQ(close(-1), -1);
		CHECK_EQ(chdir("/no/such/dir"), -1);
		CHECK_EQ(chdir("/"), 0);
		CHECK_EQ(close(open("/", O_RDONLY | O_CLOEXEC)), 0);
		const vmt::Events mine = vmt::of_tid(c.drain(), vmt::gettid_());
		const vmt::Events failed = vmt::select(mine, [](const vmt::Event &e) { return e.i("res") < 0; });
		CHECK_MSG(mine.size() == (drop ? 2u : 8u), vmt::summary(mine));
		CHECK_EQ(failed.size(), drop ? 0u : 6u);
	}
	/* Dropped exits are filtered, not lost: no counter moved. */
	CHECK_EQ(c.total(&RingInfo::n_drops_buffer), 0u);
	CHECK_EQ(c.total(&RingInfo::n_drops_page_fault), 0u);
}

VM_TEST_MAIN()
