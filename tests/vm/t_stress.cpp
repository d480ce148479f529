/*
 * Robustness in the real kernel: a long stream of events over all CPUs
 * read back and accounted for, fuzzed control commands and mappings,
 * load/capture/unload cycles, readers killed in the middle of a read, and
 * garbage written into the shared info pages while the driver records, and
 * a syscall fuzzer run under full capture (and once without the module,
 * with the same seed, to tell the kernel's own complaints from ours).
 *
 * Every case runs in its short form by default (part of vm/check);
 * MORVO_STRESS_LONG=1 in the environment selects the long one (vm/stress,
 * make stress-vm). Each case prints one "STAT" line with its figures.
 * Kernel oopses and warnings fail a case through the harness.
 */
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <atomic>
#include <random>
#include <thread>

#include "vmcapture.h"

namespace {

bool long_run()
{
	const char *e = getenv("MORVO_STRESS_LONG");
	return e && strcmp(e, "1") == 0;
}

uint64_t sized(uint64_t short_form, uint64_t long_form) { return long_run() ? long_form : short_form; }

void stat(const std::string &line) { printf("STAT %s\n", line.c_str()); }

uint64_t total_drops(const vmt::Consumer &c)
{
	return c.total(&RingInfo::n_drops_buffer) + c.total(&RingInfo::n_drops_page_fault);
}

} // namespace

/*
 * One getppid worker pinned to each CPU; this thread reads every ring as
 * the calls come and checks each event against the schema. Afterwards the
 * rings account for every recording (read, or counted as a drop) and the
 * workers' calls for every event (read, dropped, or refused as nested).
 */
VM_TEST(every_event_is_read_or_counted)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=1048576"), 0);
	const int cpus = vmt::possible_cpus();
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
	const uint64_t per_worker = sized(200000, 10000000) / (uint64_t)cpus;

	std::atomic<int> running{cpus};
	std::vector<long> tids(cpus, 0);
	std::vector<std::thread> workers;
	for (int cpu = 0; cpu < cpus; cpu++)
		workers.emplace_back([&, cpu] {
			tids[cpu] = vmt::gettid_();
			if (vmt::pin_to_cpu(cpu) == 0)
				for (uint64_t i = 0; i < per_worker; i++)
					syscall(SYS_getppid);
			running--;
		});

	morvo::RingReader reader(c.rings());
	uint64_t read = 0, foreign = 0;
	auto drain = [&] {
		uint64_t n = 0;
		for (;;) {
			morvo::EventRef ref;
			const int r = reader.next(&ref);
			if (r == -EAGAIN)
				return n;
			CHECK_MSG(r == 0, std::string("ring of CPU ") + std::to_string(reader.fault().cpu) + " corrupt: " +
						  reader.fault().reason);
			morvo::DecodedEvent d;
			CHECK_MSG(morvo::decode_event(ref.bytes, &d) == 0 && !d.error,
				  "event " + std::to_string(ref.type()) + " does not decode");
			CHECK_EQ(ref.type(), 1);
			bool ours = false;
			for (long t : tids)
				ours |= t == ref.tid();
			foreign += !ours;
			reader.consume();
			n++;
		}
	};
	while (running > 0) {
		const uint64_t n = drain();
		read += n;
		if (n == 0)
			usleep(500);
	}
	for (std::thread &t : workers)
		t.join();
	read += drain();

	const uint64_t events = c.total(&RingInfo::n_events);
	const uint64_t drops = total_drops(c);
	const uint64_t preempted = c.total(&RingInfo::n_preemptions);
	const uint64_t calls = per_worker * (uint64_t)cpus;
	stat("events calls=" + std::to_string(calls) + " read=" + std::to_string(read) + " drops=" +
	     std::to_string(drops) + " preemptions=" + std::to_string(preempted));
	CHECK_EQ(foreign, 0u);
	CHECK_EQ(events, read + drops);
	CHECK_EQ(calls, read + drops + preempted);
}

/*
 * Control commands and mappings with bad pointers, sizes, ids and flags,
 * on the consumer's own devices and on another consumer's. Every call
 * returns a result or one of the driver's errors; nothing faults.
 */
VM_TEST(fuzzed_commands_and_mappings)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	const int cpus = vmt::possible_cpus();
	std::vector<int> fds;
	for (int j = 0; j < cpus; j++) {
		fds.push_back(open(("/dev/morvo" + std::to_string(j)).c_str(), O_RDWR | O_CLOEXEC));
		CHECK(fds.back() >= 0);
	}
	int other = -1;
	std::thread([&] { other = open("/dev/morvo0", O_RDWR | O_CLOEXEC); }).join();
	CHECK(other >= 0);
	fds.push_back(other);

	/* Buffers the driver may write: scratch pages fenced by inaccessible
	 * ones, a read-only page, and addresses that are not ours at all. */
	const size_t page = (size_t)sysconf(_SC_PAGESIZE), scratch_pages = 16;
	auto *fence = (uint8_t *)mmap(nullptr, (scratch_pages + 3) * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(fence != MAP_FAILED);
	uint8_t *scratch = fence + page;
	CHECK_EQ(mprotect(scratch, scratch_pages * page, PROT_READ | PROT_WRITE), 0);
	uint8_t *readonly = scratch + (scratch_pages + 1) * page;
	CHECK_EQ(mprotect(readonly, page, PROT_READ), 0);

	std::mt19937_64 rng(0x6d6f72766fu);
	const std::vector<unsigned> cmds = {
		PPM_IOCTL_GET_PROCLIST,        PPM_IOCTL_GET_TRACEPOINT_HITS,       PPM_IOCTL_GET_DRIVER_VERSION,
		PPM_IOCTL_GET_API_VERSION,     PPM_IOCTL_GET_SCHEMA_VERSION,        PPM_IOCTL_DISABLE_DROPPING_MODE,
		PPM_IOCTL_ENABLE_DROPPING_MODE, PPM_IOCTL_SET_SNAPLEN,              PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN,
		PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, PPM_IOCTL_GET_NS_TID,             PPM_IOCTL_GET_NS_PID,
		PPM_IOCTL_GET_CALLER_TID,      PPM_IOCTL_GET_CALLER_PID,            PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE,
		PPM_IOCTL_SET_STATSD_PORT,     PPM_IOCTL_ENABLE_SYSCALL,            PPM_IOCTL_DISABLE_SYSCALL,
		PPM_IOCTL_ENABLE_TP,           PPM_IOCTL_DISABLE_TP,                PPM_IOCTL_ENABLE_DROP_FAILED,
		PPM_IOCTL_DISABLE_DROP_FAILED,
	};
	auto arg = [&]() -> unsigned long {
		switch (rng() % 9) {
		case 0: return rng() % 16;
		case 1: return rng() % 1024;
		case 2: return rng();
		case 3: return 0;
		case 4: return ~0ul - rng() % 16;
		case 5: return 0xffff000000000000ul + (rng() % 4096) * page; /* kernel half */
		case 6: return (unsigned long)fence + rng() % page;            /* inaccessible */
		case 7: return (unsigned long)readonly + rng() % page;
		default: {
			/* In the scratch pages, with a random capacity at the start
			 * for the commands that read one. */
			uint8_t *p = scratch + rng() % (scratch_pages * page - 16);
			const uint64_t cap[2] = {rng() % 4, rng() % 100000};
			memcpy(p, cap, sizeof(cap));
			return (unsigned long)p;
		}
		}
	};
	const std::vector<int> known = {EINVAL, EFAULT, ENOTTY, EBUSY, EIO, ENODEV, EPERM, ENOSPC, EACCES, ENOMEM};
	auto expected_errno = [&](int e) {
		for (int k : known)
			if (e == k)
				return true;
		return false;
	};

	const uint64_t calls = sized(20000, 100000);
	uint64_t ok = 0, refused = 0;
	for (uint64_t i = 0; i < calls; i++) {
		const int fd = fds[rng() % fds.size()];
		if (rng() % 4 == 0) {
			static const size_t lens[] = {0, 1, 4096, 8192, 16384, 32768, 49152, 65536};
			const size_t len = rng() % 8 ? lens[rng() % 8] : rng() % (1u << 20);
			const off_t off = rng() % 4 ? 0 : (off_t)(rng() % 8) * 4096;
			const int prot = (int)(rng() % 8);
			const int flags = rng() % 3 ? MAP_SHARED : MAP_PRIVATE;
			void *p = mmap(nullptr, len, prot, flags, fd, off);
			if (p != MAP_FAILED) {
				ok++;
				munmap(p, len);
			} else {
				CHECK_MSG(expected_errno(errno), "mmap: " + std::string(strerror(errno)));
				refused++;
			}
			continue;
		}
		const unsigned cmd = rng() % 8 ? cmds[rng() % cmds.size()] : (unsigned)rng();
		const long r = ioctl(fd, cmd, arg());
		if (r >= 0) {
			ok++;
		} else {
			CHECK_MSG(expected_errno(errno),
				  "ioctl " + std::to_string(cmd) + ": " + std::string(strerror(errno)));
			refused++;
		}
	}
	stat("fuzz calls=" + std::to_string(calls) + " ok=" + std::to_string(ok) + " refused=" + std::to_string(refused));
	for (int fd : fds)
		close(fd);
	CHECK_EQ(vmt::unload_module(), 0);
}

/*
 * Load, open, capture, close, unload, again and again: every cycle's
 * capture holds exactly the calls it made.
 */
VM_TEST(load_open_capture_close_unload_cycles)
{
	const uint64_t cycles = sized(100, 1000);
	const long me = vmt::gettid_();
	for (uint64_t round = 0; round < cycles; round++) {
		vmt::Kmsg log;
		const std::string what = "cycle " + std::to_string(round);
		CHECK_MSG(vmt::load_module() == 0, what);
		{
			vmt::Consumer c;
			CHECK_MSG(c.open() == 0, what);
			c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
			for (int i = 0; i < 5; i++)
				syscall(SYS_getppid);
			const vmt::Events ev = vmt::generic_of(vmt::of_tid(c.drain(), me), vmt::NR_GETPPID);
			std::vector<uint64_t> hits;
			uint64_t hit_sum = 0;
			if (c.set().tracepoint_hits(&hits) == 0)
				for (uint64_t h : hits)
					hit_sum += h;
			std::string attach_lines;
			for (const std::string &l : log.lines())
				if (l.find("tracepoint") != std::string::npos)
					attach_lines += " [" + l + "]";
			CHECK_MSG(ev.size() == 5, what + ": " + std::to_string(ev.size()) + " events, tracepoint hits " +
							  std::to_string(hit_sum) + ", ring events " +
							  std::to_string(c.total(&RingInfo::n_events)) + attach_lines);
		}
		CHECK_MSG(vmt::unload_module() == 0, what);
	}
	stat("cycles=" + std::to_string(cycles));
}

/*
 * Readers that are killed while they read: each is a process of its own
 * (its own consumer) that maps every ring and reads; the kill releases its
 * files in the middle of whatever it did. The module unloads cleanly after.
 */
VM_TEST(readers_killed_mid_read)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=65536"), 0);
	std::atomic<bool> stop{false};
	std::thread load([&] {
		while (!stop.load(std::memory_order_relaxed)) {
			syscall(SYS_getppid);
			close(-1);
		}
	});
	std::mt19937 rng(7);
	const uint64_t kills = sized(20, 200);
	for (uint64_t i = 0; i < kills; i++) {
		const pid_t child = fork();
		if (child == 0) {
			vmt::Consumer c;
			if (c.open() != 0)
				_exit(2);
			c.enable({vmt::TP_SYS_EXIT, vmt::TP_SWITCH}, {vmt::NR_GETPPID, vmt::NR_CLOSE});
			for (;;)
				c.drain();
		}
		usleep(2000 + rng() % 30000);
		CHECK_EQ(kill(child, SIGKILL), 0);
		int st = 0;
		CHECK_EQ(waitpid(child, &st, 0), child);
		CHECK_MSG(WIFSIGNALED(st), "reader " + std::to_string(i) + " ended with " + std::to_string(st));
	}
	stop = true;
	load.join();
	int r = -1;
	for (int i = 0; i < 100 && (r = vmt::unload_module()) != 0; i++)
		usleep(20000);
	CHECK_EQ(r, 0);
	stat("killed_readers=" + std::to_string(kills));
}

/*
 * User space owns the info pages: garbage in head, tail and the counters,
 * written while every CPU records, must neither crash the driver nor make
 * it write outside its ring. A new consumer afterwards captures cleanly.
 */
VM_TEST(garbage_in_the_info_pages_while_recording)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	const int cpus = vmt::possible_cpus();
	std::atomic<bool> stop{false};
	std::vector<std::thread> load;
	for (int cpu = 0; cpu < cpus; cpu++)
		load.emplace_back([&, cpu] {
			if (vmt::pin_to_cpu(cpu) != 0)
				return;
			while (!stop.load(std::memory_order_relaxed)) {
				syscall(SYS_getppid);
				close(-1);
			}
		});
	uint64_t writes = 0;
	{
		vmt::Consumer c;
		CHECK_EQ(c.open(), 0);
		c.enable({vmt::TP_SYS_EXIT, vmt::TP_SWITCH}, {vmt::NR_GETPPID, vmt::NR_CLOSE});
		std::mt19937_64 rng(11);
		const std::vector<morvo::RingView> rings = c.rings();
		const uint64_t end_writes = sized(200000, 2000000);
		for (; writes < end_writes; writes++) {
			const morvo::RingView &r = rings[rng() % rings.size()];
			auto *words = (uint32_t *)r.info;
			const uint32_t v = rng() % 3 == 0 ? (uint32_t)rng() : (uint32_t)(rng() % 20000);
			__atomic_store_n(&words[rng() % 32], v, __ATOMIC_RELAXED);
		}
	}
	stop = true;
	for (std::thread &t : load)
		t.join();

	/* A fresh consumer captures exactly what it asked for. */
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
	for (int i = 0; i < 7; i++)
		syscall(SYS_getppid);
	CHECK_EQ(vmt::generic_of(vmt::of_tid(c.drain(), vmt::gettid_()), vmt::NR_GETPPID).size(), 7u);
	stat("info_page_writes=" + std::to_string(writes));
}

namespace {

/* Where vm/ puts the fuzzer: the program, and lib/ with its loader and C
 * library, which it is started through. */
constexpr const char *FUZZER_DIR = "/extra/fuzzer";
constexpr uid_t NOBODY = 65534;

/* Runs the fuzzer as nobody with a fixed seed, in a scratch folder of its
 * own; returns its wait status. Its output goes to a file, not ours. */
int run_fuzzer(uint64_t ops, unsigned seed)
{
	const std::string work = "/tmp/fuzz-" + std::to_string(seed);
	mkdir(work.c_str(), 0700);
	CHECK_EQ(chown(work.c_str(), NOBODY, NOBODY), 0);
	const pid_t pid = fork();
	if (pid == 0) {
		const int out = open((work + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
		if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(work.c_str()) != 0)
			_exit(120);
		if (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)
			_exit(121);
		const std::string dir = FUZZER_DIR, lib = dir + "/lib", n = std::to_string(ops), s = std::to_string(seed);
		const std::string loader = lib + "/ld-linux-aarch64.so.1", prog = dir + "/trinity";
		/* DIE, WARN and BAD_PAGE taints stop it; fanotify_init is left out
		 * because using it taints the Debian kernels. Its own socket pool
		 * crashes while it is built in this guest (most address families
		 * are missing); the fuzzed calls still make sockets of their own. */
		const char *argv[] = {loader.c_str(), "--library-path", lib.c_str(), prog.c_str(), "-q", "-l", "off",
				      "-C", "2", "-N", n.c_str(), "-s", s.c_str(), "-T", "DIE,WARN,BAD_PAGE",
				      "-x", "fanotify_init", "--disable-fds=sockets", nullptr};
		execv(loader.c_str(), (char **)argv);
		_exit(122);
	}
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	return st;
}

std::string joined(const std::vector<std::string> &lines)
{
	std::string s;
	for (const std::string &l : lines)
		s += "\n    | " + l;
	return s;
}

} // namespace

/*
 * The syscall fuzzer while every syscall and tracepoint is captured and a
 * reader drains the rings, after a run with the same seed without the
 * module: a kernel complaint that only the captured run shows is ours.
 */
VM_TEST(syscall_fuzzer_under_capture)
{
	CHECK_MSG(vmt::exists(std::string(FUZZER_DIR) + "/trinity"), "the syscall fuzzer is not in the guest");
	const uint64_t ops = sized(4000, 50000);
	const unsigned seed = 4242;

	vmt::Kmsg bare_log;
	const int bare = run_fuzzer(ops, seed);
	const std::vector<std::string> kernel_own = bare_log.faults();
	/* Made without the module: the kernel's own, not a failure of ours. */
	vmt::accept_kernel_own_faults(kernel_own);

	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=1048576"), 0);
	vmt::Kmsg log;
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	for (uint32_t tp : {vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT, vmt::TP_PROC_EXIT, vmt::TP_SWITCH, vmt::TP_SIGNAL,
			    vmt::TP_FORK, vmt::TP_EXEC})
		CHECK_EQ(c.set().enable_tracepoint(tp), 0);
	for (uint32_t nr = 0; nr <= MORVO_SYSCALL_NR_MAX; nr++)
		CHECK_EQ(c.set().enable_syscall(nr), 0);

	std::atomic<bool> stop{false};
	uint64_t read = 0;
	std::string corrupt;
	std::thread reader([&] {
		morvo::RingReader r(c.rings());
		for (;;) {
			morvo::EventRef ref;
			const int res = r.next(&ref);
			if (res == -EAGAIN) {
				if (stop.load(std::memory_order_relaxed))
					return;
				usleep(1000);
				continue;
			}
			if (res != 0) {
				corrupt = std::string("ring of CPU ") + std::to_string(r.fault().cpu) + ": " + r.fault().reason;
				return;
			}
			morvo::DecodedEvent d;
			if (morvo::decode_event(ref.bytes, &d) != 0 || d.error) {
				corrupt = "event " + std::to_string(ref.type()) + " does not decode";
				return;
			}
			r.consume();
			read++;
		}
	});
	const int captured = run_fuzzer(ops, seed);
	stop = true;
	reader.join();
	const std::vector<std::string> with_module = log.faults();

	stat("fuzzer ops=" + std::to_string(ops) + " events=" + std::to_string(c.total(&RingInfo::n_events)) +
	     " read=" + std::to_string(read) + " drops=" + std::to_string(total_drops(c)) +
	     " kernel_complaints_bare=" + std::to_string(kernel_own.size()) +
	     " kernel_complaints_captured=" + std::to_string(with_module.size()));
	CHECK_MSG(corrupt.empty(), corrupt);
	CHECK_MSG(WIFEXITED(bare) && WEXITSTATUS(bare) < 120, "bare run: status " + std::to_string(bare));
	CHECK_MSG(WIFEXITED(captured) && WEXITSTATUS(captured) < 120, "captured run: status " + std::to_string(captured));
	CHECK(read > 0);
	std::vector<std::string> ours;
	for (const std::string &f : with_module) {
		bool known = false;
		for (const std::string &k : kernel_own)
			known |= k == f;
		if (!known)
			ours.push_back(f);
	}
	CHECK_MSG(ours.empty(), "only with the module:" + joined(ours) + "\n  without it:" + joined(kernel_own));
}

VM_TEST_MAIN()
