/*
 * Leaks under kmemleak (the debug kernel booted with kmemleak=on, vm/faults
 * --leaks): many load/capture/unload cycles, and many open/map/close
 * sessions whose forked children inherit the descriptor and the mappings;
 * then a scan. No unreferenced object may have been allocated from the
 * module's code: a backtrace frame in any of the address ranges the module
 * occupied in the run (recorded at each load: the module is gone when the
 * scan reports, and its frames show as bare addresses) or naming [morvo].
 *
 * MORVO_LEAK_CYCLES and MORVO_LEAK_SESSIONS set the counts (default 1000
 * and 10000). Prints one STAT line per case: the count, the objects the
 * scan reported in all, and those that are the module's.
 */
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>

#include <set>

#include "morvo_ioctl.h"
#include "vmcapture.h"

namespace {

constexpr const char *KMEMLEAK = "/sys/kernel/debug/kmemleak";
constexpr unsigned RING_BYTES = 16384;
constexpr const char *SMALL_RINGS = "g_buffer_bytes_dim=16384";
/* kmemleak reports an object only once it is older than 5 s. */
constexpr unsigned KMEMLEAK_MIN_AGE_S = 5;
/* What the init sections of the module may span past their start. */
constexpr uint64_t INIT_SPAN = 64 * 1024;

unsigned count_from_env(const char *name, unsigned dflt)
{
	const char *e = getenv(name);
	const unsigned v = e ? (unsigned)strtoul(e, nullptr, 10) : 0;
	return v ? v : dflt;
}

void need_kmemleak()
{
	if (!vmt::exists(KMEMLEAK))
		mount("debugfs", "/sys/kernel/debug", "debugfs", 0, nullptr);
	if (!vmt::exists(KMEMLEAK))
		VM_SKIP("the kernel has no kmemleak");
	/* Off unless booted with kmemleak=on: then the file refuses commands. */
	if (vmt::write_file(KMEMLEAK, "clear") != 0)
		VM_SKIP("kmemleak is off (boot with kmemleak=on)");
	CHECK_EQ(vmt::write_file(KMEMLEAK, "scan=off"), 0);
}

/* The address ranges the module occupies while loaded. */
struct Ranges {
	std::set<std::pair<uint64_t, uint64_t>> spans;

	void record()
	{
		std::istringstream mods(vmt::read_file("/proc/modules"));
		for (std::string line; std::getline(mods, line);) {
			std::istringstream f(line);
			std::string name, size, refs, deps, state, addr;
			f >> name >> size >> refs >> deps >> state >> addr;
			if (name != "morvo")
				continue;
			const uint64_t base = strtoull(addr.c_str(), nullptr, 16);
			CHECK_MSG(base != 0, "no module address in /proc/modules: " + line);
			spans.insert({base, base + strtoull(size.c_str(), nullptr, 10)});
		}
		for (const char *s : {".init.text", ".exit.text"}) {
			const uint64_t a = strtoull(vmt::read_line(std::string("/sys/module/morvo/sections/") + s).c_str(),
						    nullptr, 16);
			if (a)
				spans.insert({a, a + INIT_SPAN});
		}
	}

	bool covers(uint64_t a) const
	{
		for (const auto &s : spans)
			if (a >= s.first && a < s.second)
				return true;
		return false;
	}
};

/* Counts the reports of kmemleak's text: (all objects, the module's), with
 * the module's reports for the failure message. */
std::pair<unsigned, unsigned> count_reports(const std::string &text, const Ranges &r, std::string *module_reports)
{
	std::istringstream in(text);
	unsigned all = 0, mine = 0;
	std::string report;
	bool ours = false;
	auto close_report = [&] {
		if (!report.empty() && ours) {
			mine++;
			*module_reports += report;
		}
		report.clear();
		ours = false;
	};
	for (std::string line; std::getline(in, line);) {
		if (line.rfind("unreferenced object", 0) == 0) {
			close_report();
			all++;
		}
		report += line + "\n";
		/* A frame: "[<address>] symbol+off/size [module]", where the
		 * address may be hashed or hidden ("(____ptrval____)" while the
		 * boot has no random key); the symbol of code that is gone (the
		 * unloaded module's) is its raw address, 0x.... */
		const size_t frame = line.find(">] ");
		if (line.find("[<") != std::string::npos && frame != std::string::npos) {
			const std::string sym = line.substr(frame + 3);
			if (sym.rfind("0x", 0) == 0)
				ours |= r.covers(strtoull(sym.c_str(), nullptr, 16));
			ours |= sym.find("[morvo]") != std::string::npos;
		}
	}
	close_report();
	return {all, mine};
}

/* Scans; the reports counted. The counting is tried first on reports of
 * each form a frame of the module takes, so that a scan that finds none
 * proves something. */
std::pair<unsigned, unsigned> scan(const Ranges &r, std::string *module_reports)
{
	CHECK(!r.spans.empty());
	char inside[32];
	snprintf(inside, sizeof(inside), "0x%llx", (unsigned long long)r.spans.begin()->first + 0x10);
	const std::string sample = std::string("unreferenced object 0xffffff8001 (size 64):\n  backtrace:\n") +
				   "    [<(____ptrval____)>] __kmalloc+0x1/0x2\n    [<(____ptrval____)>] " + inside + "\n" +
				   "unreferenced object 0xffffff8002 (size 64):\n  backtrace:\n" +
				   "    [<(____ptrval____)>] ploz_open+0x1/0x2 [morvo]\n" +
				   "unreferenced object 0xffffff8003 (size 64):\n  backtrace:\n" +
				   "    [<(____ptrval____)>] kstrdup+0x1/0x2\n    [<(____ptrval____)>] 0x10\n";
	std::string ignored;
	const auto tried = count_reports(sample, r, &ignored);
	CHECK_MSG(tried.first == 3 && tried.second == 2, "the report counting is broken:\n" + sample);

	sleep(KMEMLEAK_MIN_AGE_S + 1);
	CHECK_EQ(vmt::write_file(KMEMLEAK, "scan"), 0);
	CHECK_EQ(vmt::write_file(KMEMLEAK, "scan"), 0);
	return count_reports(vmt::read_file(KMEMLEAK), r, module_reports);
}

void report(const char *what, unsigned count, std::pair<unsigned, unsigned> found, const std::string &mine)
{
	printf("STAT leaks %s=%u kmemleak-reported=%u module=%u\n", what, count, found.first, found.second);
	CHECK_MSG(found.second == 0, std::to_string(found.second) + " leaked objects from the module:\n" + mine);
}

VM_TEST(load_capture_unload_cycles)
{
	need_kmemleak();
	const unsigned cycles = count_from_env("MORVO_LEAK_CYCLES", 1000);
	Ranges ranges;
	for (unsigned i = 0; i < cycles; i++) {
		CHECK_EQ(vmt::load_module(i % 2 ? SMALL_RINGS : ""), 0);
		ranges.record();
		{
			vmt::Consumer c;
			CHECK_EQ(c.open(), 0);
			c.enable({vmt::TP_SYS_ENTER, vmt::TP_SYS_EXIT, vmt::TP_SWITCH, vmt::TP_FORK, vmt::TP_EXEC,
				  vmt::TP_PROC_EXIT},
				 {vmt::NR_GETPPID, vmt::NR_OPENAT, vmt::NR_CLOSE});
			for (int k = 0; k < 5; k++)
				syscall(SYS_getppid);
			CHECK(!c.drain().empty());
			c.close();
		}
		CHECK_EQ(vmt::unload_module(), 0);
	}
	std::string mine;
	report("cycles", cycles, scan(ranges, &mine), mine);
}

VM_TEST(sessions_with_inheriting_children)
{
	need_kmemleak();
	const unsigned sessions = count_from_env("MORVO_LEAK_SESSIONS", 10000);
	CHECK_EQ(vmt::load_module(SMALL_RINGS), 0);
	Ranges ranges;
	ranges.record();
	for (unsigned i = 0; i < sessions; i++) {
		const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
		CHECK_MSG(fd >= 0, std::string("open: ") + strerror(errno));
		void *info = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
		void *data = mmap(nullptr, 2 * RING_BYTES, PROT_READ, MAP_SHARED, fd, 0);
		CHECK(info != MAP_FAILED && data != MAP_FAILED);
		if (i % 10 == 0)
			CHECK_EQ(ioctl(fd, PPM_IOCTL_ENABLE_TP, i % 20 ? vmt::TP_SYS_ENTER : vmt::TP_FORK), 0);
		const pid_t child = fork();
		if (child == 0) {
			/* The child holds the file and both mappings until it exits;
			 * every other one closes them itself first. */
			volatile uint32_t head = ((const RingInfo *)info)->head;
			(void)head;
			if (i % 2) {
				munmap(data, 2 * RING_BYTES);
				close(fd);
			}
			_exit(0);
		}
		CHECK(child > 0);
		if (i % 3 == 0) {
			/* The parent lets go first: the child's exit is the last close. */
			munmap(info, 4096);
			munmap(data, 2 * RING_BYTES);
			close(fd);
		}
		int st = 0;
		CHECK_EQ(waitpid(child, &st, 0), child);
		if (i % 3 != 0) {
			munmap(info, 4096);
			munmap(data, 2 * RING_BYTES);
			close(fd);
		}
	}
	CHECK_EQ(vmt::unload_module(), 0);
	std::string mine;
	report("sessions", sessions, scan(ranges, &mine), mine);
}

} // namespace

VM_TEST_MAIN()
