/*
 * The control commands against the real kernel: version queries, the
 * caller's and a namespaced thread's ids, the process list compared with
 * /proc, tracepoint hit counts, and refused arguments with their lines.
 */
#include <dirent.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "vmcapture.h"

namespace {

/* Every thread id under /proc (all tasks of all processes). */
std::set<long> proc_tids()
{
	std::set<long> out;
	DIR *d = opendir("/proc");
	if (!d)
		return out;
	while (dirent *e = readdir(d)) {
		const long pid = std::strtol(e->d_name, nullptr, 10);
		if (pid <= 0)
			continue;
		DIR *t = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
		if (!t)
			continue;
		while (dirent *te = readdir(t)) {
			const long tid = std::strtol(te->d_name, nullptr, 10);
			if (tid > 0)
				out.insert(tid);
		}
		closedir(t);
	}
	closedir(d);
	return out;
}

/* utime + stime of one thread from /proc, in clock ticks (USER_HZ 100). */
long proc_cpu_ticks(long pid, long tid)
{
	const std::string stat =
		vmt::read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
	const size_t paren = stat.rfind(')');
	if (paren == std::string::npos)
		return -1;
	std::istringstream in(stat.substr(paren + 2));
	std::string field;
	long utime = 0, stime = 0;
	/* Fields 3.. after the command; utime and stime are fields 14 and 15. */
	for (int i = 3; i <= 15 && in >> field; i++) {
		if (i == 14)
			utime = std::stol(field);
		if (i == 15)
			stime = std::stol(field);
	}
	return utime + stime;
}

/* The pid of a process whose parent is `parent`, or 0. */
long child_of(long parent)
{
	long found = 0;
	DIR *d = opendir("/proc");
	if (!d)
		return 0;
	while (dirent *e = readdir(d)) {
		const long pid = std::strtol(e->d_name, nullptr, 10);
		if (pid <= 0)
			continue;
		std::istringstream in(vmt::read_file("/proc/" + std::to_string(pid) + "/status"));
		std::string line;
		while (std::getline(in, line))
			if (line.rfind("PPid:", 0) == 0 && std::strtol(line.c_str() + 5, nullptr, 10) == parent)
				found = pid;
	}
	closedir(d);
	return found;
}

long query(int fd, unsigned long cmd, void *arg)
{
	const long r = ioctl(fd, cmd, arg);
	return r < 0 ? -errno : r;
}

long control(int fd, unsigned long cmd, unsigned long arg)
{
	const long r = ioctl(fd, cmd, arg);
	return r < 0 ? -errno : r;
}

/* The hit counters, one per possible CPU. */
std::vector<uint64_t> hits(vmt::Consumer &c)
{
	std::vector<uint64_t> h;
	CHECK_EQ(c.set().tracepoint_hits(&h), 0);
	return h;
}

} // namespace

VM_TEST(version_queries)
{
	CHECK_EQ(vmt::load_module(), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	unsigned char text[32];
	memset(text, 0xaa, sizeof(text));
	CHECK_EQ(query(fd, PPM_IOCTL_GET_DRIVER_VERSION, text), 0);
	/* Exactly the 14 bytes of the text and its NUL. */
	CHECK(memcmp(text, "10.1.0+driver", 14) == 0);
	CHECK_EQ((int)text[14], 0xaa);
	uint64_t v = 0;
	CHECK_EQ(query(fd, PPM_IOCTL_GET_API_VERSION, &v), 0);
	CHECK_EQ(v, 0x0000A00000000000ull);
	CHECK_EQ(query(fd, PPM_IOCTL_GET_SCHEMA_VERSION, &v), 0);
	CHECK_EQ(v, 0x0000400005000000ull);
	/* Bad user pointers: refused, not an oops. */
	for (unsigned long cmd : {PPM_IOCTL_GET_DRIVER_VERSION, PPM_IOCTL_GET_API_VERSION, PPM_IOCTL_GET_SCHEMA_VERSION,
				  PPM_IOCTL_GET_TRACEPOINT_HITS, PPM_IOCTL_GET_PROCLIST}) {
		CHECK_EQ(query(fd, cmd, nullptr), -EINVAL);
		CHECK_EQ(query(fd, cmd, (void *)0xffff800000000000ul), -EINVAL); /* kernel space */
	}
	close(fd);
}

VM_TEST(caller_ids_come_from_the_calling_thread)
{
	CHECK_EQ(vmt::load_module(), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	CHECK_EQ(control(fd, PPM_IOCTL_GET_CALLER_TID, 0), vmt::gettid_());
	CHECK_EQ(control(fd, PPM_IOCTL_GET_CALLER_PID, 0), (long)getpid());
	/* The ids are the caller's, not the opener's. */
	long tid = 0, pid = 0, thread_tid = 0;
	std::thread([&] {
		thread_tid = vmt::gettid_();
		tid = control(fd, PPM_IOCTL_GET_CALLER_TID, 0);
		pid = control(fd, PPM_IOCTL_GET_CALLER_PID, 0);
	}).join();
	CHECK(thread_tid != vmt::gettid_());
	CHECK_EQ(tid, thread_tid);
	CHECK_EQ(pid, (long)getpid());
	close(fd);
}

VM_TEST(ns_ids_in_a_new_pid_namespace)
{
	CHECK_EQ(vmt::load_module(), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	/* A thread of the initial namespace is itself. */
	CHECK_EQ(control(fd, PPM_IOCTL_GET_NS_TID, (unsigned long)vmt::gettid_()), vmt::gettid_());
	CHECK_EQ(control(fd, PPM_IOCTL_GET_NS_PID, (unsigned long)vmt::gettid_()), (long)getpid());
	CHECK_EQ(control(fd, PPM_IOCTL_GET_NS_TID, 4000000), -EINVAL);
	CHECK_EQ(control(fd, PPM_IOCTL_GET_NS_PID, 4000000), -EINVAL);

	/* What "unshare -p -f" does: the next child is pid 1 of a new namespace.
	 * It starts a thread and reports that thread's id as it sees it. */
	int ready[2], done[2];
	CHECK(pipe(ready) == 0 && pipe(done) == 0);
	const pid_t child = fork();
	if (child == 0) {
		if (unshare(CLONE_NEWPID) != 0)
			_exit(10);
		const pid_t inner = fork();
		if (inner < 0)
			_exit(11);
		if (inner > 0) {
			int st = 0;
			waitpid(inner, &st, 0);
			_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 12);
		}
		std::thread t([&] {
			const long tids[2] = {(long)getpid(), vmt::gettid_()};
			if (write(ready[1], tids, sizeof(tids)) != sizeof(tids))
				_exit(13);
			char c;
			if (read(done[0], &c, 1) != 1)
				_exit(14);
		});
		t.join();
		_exit(0);
	}
	long inner_ids[2] = {0, 0};
	CHECK_EQ(read(ready[0], inner_ids, sizeof(inner_ids)), (ssize_t)sizeof(inner_ids));
	CHECK_EQ(inner_ids[0], 1L);
	/* The inner process in the initial namespace: the only child of `child`. */
	const long inner_global = child_of(child);
	CHECK(inner_global > 0);
	long thread_global = 0;
	for (const std::string &name : {std::string("/proc/") + std::to_string(inner_global) + "/task"}) {
		DIR *d = opendir(name.c_str());
		CHECK(d);
		while (dirent *e = readdir(d)) {
			const long t = std::strtol(e->d_name, nullptr, 10);
			if (t > 0 && t != inner_global)
				thread_global = t;
		}
		closedir(d);
	}
	CHECK(thread_global > 0);

	const long ns_tid = control(fd, PPM_IOCTL_GET_NS_TID, (unsigned long)inner_global);
	const long ns_pid = control(fd, PPM_IOCTL_GET_NS_PID, (unsigned long)inner_global);
	const long thread_ns_tid = control(fd, PPM_IOCTL_GET_NS_TID, (unsigned long)thread_global);
	const long thread_ns_pid = control(fd, PPM_IOCTL_GET_NS_PID, (unsigned long)thread_global);
	/* The parent that made the namespace stays in the initial one. */
	const long parent_ns_tid = control(fd, PPM_IOCTL_GET_NS_TID, (unsigned long)child);

	CHECK(write(done[1], "x", 1) == 1);
	int st = 0;
	waitpid(child, &st, 0);
	CHECK(WIFEXITED(st));
	CHECK_EQ(WEXITSTATUS(st), 0);

	CHECK_EQ(ns_tid, 1L);
	CHECK_EQ(ns_pid, 1L);
	CHECK_EQ(thread_ns_tid, inner_ids[1]);
	CHECK(thread_ns_tid != thread_global);
	CHECK_EQ(thread_ns_pid, 1L);
	CHECK_EQ(parent_ns_tid, (long)child);
	close(fd);
}

VM_TEST(proclist_matches_proc)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);

	/* A thread that burns CPU, so that its times are not all zero, and then
	 * only sleeps: the snapshot and the /proc read below must see the same
	 * times, so nothing may still be spinning between them (a fixed wait
	 * for the spin to end was too short on a loaded host, where the guest's
	 * clock runs on while its vCPU does not). */
	std::atomic<bool> stop{false};
	std::atomic<bool> spun{false};
	std::atomic<long> busy_tid{0};
	std::thread busy([&] {
		busy_tid = vmt::gettid_();
		volatile uint64_t x = 0;
		const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
		while (std::chrono::steady_clock::now() < end)
			x = x + 1;
		spun = true;
		while (!stop)
			usleep(1000);
	});
	while (!spun)
		usleep(1000);

	const std::set<long> before = proc_tids();
	std::vector<ProclistEntry> list;
	CHECK_EQ(c.set().proclist(&list), 0);
	const std::set<long> after = proc_tids();
	const long proc_ticks = proc_cpu_ticks(getpid(), busy_tid);
	stop = true;
	busy.join();

	std::set<long> listed;
	for (const ProclistEntry &e : list)
		listed.insert((long)e.pid);
	CHECK_EQ(listed.size(), list.size()); /* no thread twice */
	/* Threads present before and after the snapshot are in it; nothing in
	 * it was unknown to /proc at both times. The idle task is not listed. */
	for (long t : before)
		if (after.count(t))
			CHECK_MSG(listed.count(t), "thread " + std::to_string(t) + " missing");
	for (long t : listed)
		CHECK_MSG(before.count(t) || after.count(t), "thread " + std::to_string(t) + " unknown to /proc");
	CHECK(!listed.count(0));
	CHECK(listed.count(1));
	CHECK(listed.count(vmt::gettid_()));

	/* CPU times in 100 Hz ticks, as /proc counts them. */
	long driver_ticks = -1;
	for (const ProclistEntry &e : list)
		if ((long)e.pid == busy_tid)
			driver_ticks = (long)(e.utime + e.stime);
	CHECK_MSG(driver_ticks >= 20, std::to_string(driver_ticks));
	CHECK_MSG(labs(driver_ticks - proc_ticks) <= 5,
		  std::to_string(driver_ticks) + " vs /proc " + std::to_string(proc_ticks));
}

VM_TEST(proclist_capacity_rules)
{
	CHECK_EQ(vmt::load_module(), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	std::vector<uint8_t> buf(MORVO_PROCLIST_HEADER_LEN + 4096 * MORVO_PROCLIST_ENTRY_LEN, 0xee);
	auto *hdr = (ProclistInfo *)buf.data();

	hdr->n_entries = 12345;
	hdr->max_entries = 0;
	CHECK_EQ(query(fd, PPM_IOCTL_GET_PROCLIST, buf.data()), -ENOSPC);
	const uint64_t threads = hdr->n_entries;
	CHECK(threads > 10 && threads < 4096);
	/* Only the header went out. */
	CHECK_EQ((int)buf[MORVO_PROCLIST_HEADER_LEN], 0xee);

	hdr->max_entries = threads;
	CHECK_EQ(query(fd, PPM_IOCTL_GET_PROCLIST, buf.data()), -ENOSPC);
	CHECK_EQ(hdr->n_entries, threads);

	hdr->max_entries = threads + 1;
	CHECK_EQ(query(fd, PPM_IOCTL_GET_PROCLIST, buf.data()), 0);
	CHECK_EQ(hdr->n_entries, threads);
	CHECK_EQ((int)buf[MORVO_PROCLIST_HEADER_LEN + threads * MORVO_PROCLIST_ENTRY_LEN], 0xee);

	hdr->max_entries = 1000001;
	CHECK_EQ(query(fd, PPM_IOCTL_GET_PROCLIST, buf.data()), -EINVAL);

	/* A header at the end of a page whose successor is not mapped: the
	 * header is read and written back, the entries' copy faults. */
	const size_t page = (size_t)sysconf(_SC_PAGESIZE);
	auto *pages = (uint8_t *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	CHECK(pages != MAP_FAILED);
	CHECK(munmap(pages + page, page) == 0);
	auto *edge = (ProclistInfo *)(pages + page - MORVO_PROCLIST_HEADER_LEN);
	edge->n_entries = 0;
	edge->max_entries = 100000;
	CHECK_EQ(query(fd, PPM_IOCTL_GET_PROCLIST, edge), -EINVAL);
	edge->max_entries = 0;
	CHECK_EQ(query(fd, PPM_IOCTL_GET_PROCLIST, edge), -ENOSPC);
	CHECK_EQ(edge->n_entries, threads);
	/* A header that itself straddles into the hole. */
	CHECK_EQ(query(fd, PPM_IOCTL_GET_PROCLIST, pages + page - 8), -EINVAL);
	munmap(pages, page);
	close(fd);
}

VM_TEST(tracepoint_hit_counts)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	const int cpus = vmt::possible_cpus();
	CHECK_EQ((int)hits(c).size(), cpus);
	for (uint64_t h : hits(c))
		CHECK_EQ(h, 0u);

	/* sys_exit counts every native exit on the CPU that made it. */
	c.enable({vmt::TP_SYS_EXIT}, {});
	for (int cpu = 0; cpu < cpus; cpu++) {
		CHECK_EQ(vmt::pin_to_cpu(cpu), 0);
		const std::vector<uint64_t> h0 = hits(c);
		for (int i = 0; i < 1000; i++)
			syscall(SYS_getppid);
		const std::vector<uint64_t> h1 = hits(c);
		CHECK_MSG(h1[cpu] - h0[cpu] >= 1001, std::to_string(h1[cpu] - h0[cpu]));
		CHECK_MSG(h1[cpu] - h0[cpu] < 1200, std::to_string(h1[cpu] - h0[cpu]));
	}

	/* sys_enter alone counts only the calls that have an enter event. */
	CHECK_EQ(c.set().disable_tracepoint(vmt::TP_SYS_EXIT), 0);
	for (uint64_t h : hits(c))
		CHECK_EQ(h, 0u); /* nothing attached: the counters restart */
	c.enable({vmt::TP_SYS_ENTER}, {});
	CHECK_EQ(vmt::pin_to_cpu(0), 0);
	const uint64_t before = hits(c)[0];
	for (int i = 0; i < 500; i++)
		syscall(SYS_getppid);
	const uint64_t after_getppid = hits(c)[0];
	for (int i = 0; i < 100; i++)
		close(open("/", O_RDONLY | O_CLOEXEC));
	const uint64_t after_open = hits(c)[0];
	CHECK_MSG(after_getppid - before < 20, std::to_string(after_getppid - before));
	CHECK_MSG(after_open - after_getppid >= 100 && after_open - after_getppid < 120,
		  std::to_string(after_open - after_getppid));
}

VM_TEST(refused_arguments_and_their_lines)
{
	CHECK_EQ(vmt::load_module(), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	struct {
		unsigned long cmd;
		unsigned long arg;
		long result;
		const char *line; /* exact line, or nullptr */
	} const cases[] = {
		{PPM_IOCTL_ENABLE_DROPPING_MODE, 3, -EINVAL, "morvo: invalid sampling ratio 3"},
		{PPM_IOCTL_ENABLE_DROPPING_MODE, 0, -EINVAL, "morvo: invalid sampling ratio 0"},
		{PPM_IOCTL_ENABLE_DROPPING_MODE, 128, 0, nullptr},
		{PPM_IOCTL_DISABLE_DROPPING_MODE, 0, 0, nullptr},
		{PPM_IOCTL_SET_SNAPLEN, 65001, -EINVAL, "morvo: invalid snaplen 65001"},
		{PPM_IOCTL_SET_SNAPLEN, 65000, 0, nullptr},
		{PPM_IOCTL_SET_SNAPLEN, 0x100000050ul, 0, nullptr},
		{PPM_IOCTL_ENABLE_SYSCALL, 512, -EINVAL, "morvo: invalid syscall 512"},
		{PPM_IOCTL_DISABLE_SYSCALL, 512, -EINVAL, "morvo: invalid syscall 512"},
		{PPM_IOCTL_ENABLE_SYSCALL, 511, 0, nullptr},
		{PPM_IOCTL_ENABLE_TP, 9, -EINVAL, "morvo: invalid tp 9"},
		{PPM_IOCTL_DISABLE_TP, 9, -EINVAL, "morvo: invalid tp 9"},
		{PPM_IOCTL_ENABLE_TP, 4, 0, nullptr},
		{PPM_IOCTL_DISABLE_TP, 4, 0, nullptr},
		{PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1F900050, 0, "morvo: new fullcapture_port_range_end: 8080"},
		{PPM_IOCTL_SET_STATSD_PORT, 8126, 0, "morvo: new statsd_port: 8126"},
		{0x7305, 0, -ENOTTY, nullptr},
		{0x7301, 0, -ENOTTY, nullptr},
		{0x7325, 0, -ENOTTY, nullptr},
		/* The default ring: 8 MiB holds at most one byte less. */
		{PPM_IOCTL_SET_WAKEUP_WATERMARK, 0, -EINVAL, "morvo: invalid wakeup watermark 0"},
		{PPM_IOCTL_SET_WAKEUP_WATERMARK, 8388608, -EINVAL, "morvo: invalid wakeup watermark 8388608"},
		{PPM_IOCTL_SET_WAKEUP_WATERMARK, 8388607, 0, nullptr},
		{PPM_IOCTL_SET_WAKEUP_WATERMARK, 1, 0, nullptr},
		{PPM_IOCTL_SET_SKIP_TGID, 0x80000000u, -EINVAL, nullptr},
		{PPM_IOCTL_SET_SKIP_TGID, 0x7fffffff, -ESRCH, nullptr}, /* above any pid_max */
		{0x731a, 0, -ENOTTY, nullptr},
	};
	for (const auto &c : cases) {
		vmt::Kmsg log;
		char what[64];
		snprintf(what, sizeof(what), "cmd %#lx arg %#lx", c.cmd, c.arg);
		CHECK_MSG(control(fd, c.cmd, c.arg) == c.result, what);
		if (c.line)
			CHECK_MSG(log.has(c.line), std::string(what) + log.dump());
	}
	/* The port range logs both ends even without verbose. */
	vmt::Kmsg log;
	CHECK_EQ(control(fd, PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, 0x1F900050), 0);
	CHECK_MSG(log.has("morvo: new fullcapture_port_range_start: 80"), log.dump());
	close(fd);
}

VM_TEST_MAIN()
