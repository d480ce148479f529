/*
 * Injected faults under the module in the real kernel (the debug kernel's
 * fault injection, vm/kernel-debug.config): for module init, a device open,
 * each mapping, each control command and the release of the last file,
 * every allocation and user copy the operation makes is made to fail in
 * turn, one per attempt, with the task's fail-nth file: attempt N fails the
 * Nth fault site the calling thread reaches, and the walk ends at the first
 * N the operation completes without reaching (fail-nth still pending).
 *
 * After each attempt: the operation failed with one of its documented
 * errors or succeeded (a fault the kernel recovers from); nothing of a
 * failed load is left (module, devices, device numbers); a failed open or
 * release leaves no module reference; the device still answers; and the
 * kernel log holds no report but the allocator's own notice of the failed
 * allocation (a "vmalloc error"/"page allocation failure" line and its
 * stack). After each walk a normal load, capture and unload work.
 *
 * Runs in a boot of its own (vm/faults): the allocator's stacks are
 * accepted for the rest of that boot once the walk has checked each of
 * them. Prints one STAT line per walk: attempts (faults injected), failed,
 * recovered, and the errors seen.
 */
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>

#include <map>

#include "morvo_ioctl.h"
#include "vmcapture.h"

namespace {

constexpr const char *DEBUGFS = "/sys/kernel/debug";
/* The smallest ring: a walk over a ring allocation fails each of its pages. */
constexpr const char *SMALL_RINGS = "g_buffer_bytes_dim=16384";
constexpr unsigned RING_BYTES = 16384;
/* A walk longer than this is a loop, not an operation. */
constexpr unsigned MAX_ATTEMPTS = 20000;

void write_knob(const std::string &path, const std::string &value)
{
	CHECK_MSG(vmt::write_file(path, value) == 0, "cannot write " + value + " to " + path);
}

/*
 * Arms the fault sites for fail-nth: probability 0 (nothing fails unless a
 * task's fail-nth says so), no reports of their own, and every allocation
 * counted: sleeping ones, highmem ones (vmalloc's pages) and single pages.
 */
void arm_fault_sites()
{
	if (!vmt::exists("/proc/thread-self/fail-nth"))
		VM_SKIP("the kernel has no per-task fault injection (fail-nth)");
	if (!vmt::exists(std::string(DEBUGFS) + "/failslab"))
		mount("debugfs", DEBUGFS, "debugfs", 0, nullptr);
	for (const char *site : {"failslab", "fail_page_alloc", "fail_usercopy"}) {
		const std::string dir = std::string(DEBUGFS) + "/" + site + "/";
		CHECK_MSG(vmt::exists(dir), std::string("no debugfs controls for ") + site);
		write_knob(dir + "probability", "0");
		write_knob(dir + "verbose", "0");
	}
	write_knob(std::string(DEBUGFS) + "/failslab/ignore-gfp-wait", "N");
	write_knob(std::string(DEBUGFS) + "/fail_page_alloc/ignore-gfp-wait", "N");
	write_knob(std::string(DEBUGFS) + "/fail_page_alloc/ignore-gfp-highmem", "N");
	write_knob(std::string(DEBUGFS) + "/fail_page_alloc/min-order", "0");
}

/*
 * The calling thread's fail-nth, opened before the walk so that opening it
 * is not a fault site of the operation. Reading and writing the file are
 * fault sites themselves (the user copies), which the reading allows for.
 */
class FailNth {
public:
	FailNth() : m_fd(open("/proc/thread-self/fail-nth", O_RDWR | O_CLOEXEC))
	{
		CHECK_MSG(m_fd >= 0, "cannot open fail-nth");
	}
	~FailNth() { close(m_fd); }
	/* The next operation's Nth fault site fails (the write copies the
	 * number in before it sets it: the copy is not counted). */
	void arm(unsigned n)
	{
		const std::string s = std::to_string(n);
		CHECK(pwrite(m_fd, s.data(), s.size(), 0) == (ssize_t)s.size());
	}
	/*
	 * Whether the armed fault was injected by the operation; disarms. The
	 * count is taken before the read copies it out, so "0" means the
	 * operation met the fault. Otherwise the read's copy counts one more
	 * site (and fails with EFAULT when it is the armed one), and the
	 * disarming write's copy may be the armed one too: either way nothing
	 * is armed once the write has returned.
	 */
	bool injected()
	{
		char buf[32] = {};
		const ssize_t n = pread(m_fd, buf, sizeof(buf) - 1, 0);
		const bool fired = n > 0 && strtoul(buf, nullptr, 10) == 0;
		(void)!pwrite(m_fd, "0", 1, 0);
		return fired;
	}

private:
	int m_fd;
};

/* The last lines of the kernel log, for a failure message. */
std::string log_tail(vmt::Kmsg &klog, size_t n = 40)
{
	const std::vector<std::string> l = klog.lines();
	std::string s;
	for (size_t i = l.size() > n ? l.size() - n : 0; i < l.size(); i++)
		s += "\n    | " + l[i];
	return s;
}

/* The allocator's notice of an allocation that failed: it prints the
 * failing call's stack, which is the injection's doing, not a fault. */
bool allocation_notice(const std::string &line)
{
	for (const char *head : {"vmalloc error:", "page allocation failure:", "percpu: allocation failed",
				 "SLUB: Unable to allocate"})
		if (line.find(head) != std::string::npos)
			return true;
	return false;
}

/*
 * Checks the kernel log since the last call: every fault marker must be the
 * one stack of an allocation notice. Returns the number of notices.
 */
size_t check_log(vmt::Kmsg &klog, size_t *seen, const std::string &step)
{
	const std::vector<std::string> lines = klog.lines();
	const std::vector<std::string> &markers = vmt::fault_markers();
	size_t notices = 0;
	unsigned stacks_allowed = 0;
	for (size_t i = *seen; i < lines.size(); i++) {
		const std::string &l = lines[i];
		if (allocation_notice(l)) {
			notices++;
			stacks_allowed = 1;
			continue;
		}
		bool fault = false;
		for (const std::string &m : markers)
			fault |= l.find(m) != std::string::npos;
		if (!fault)
			continue;
		if (l.find("Call trace") != std::string::npos && stacks_allowed) {
			stacks_allowed--;
			continue;
		}
		vmt::fail(__FILE__, __LINE__, step + ": kernel log: " + l);
	}
	*seen = lines.size();
	if (notices)
		vmt::accept_kernel_own_faults({"Call trace:"});
	return notices;
}

struct WalkStats {
	unsigned attempts = 0;  /* faults injected */
	unsigned failed = 0;    /* the operation failed */
	unsigned recovered = 0; /* it succeeded despite the fault */
	unsigned notices = 0;
	std::map<int, unsigned> errors;

	std::string line(const std::string &path) const
	{
		std::string s = "STAT fault-walk path=" + path + " injected=" + std::to_string(attempts) +
				" failed=" + std::to_string(failed) + " recovered=" + std::to_string(recovered) +
				" alloc-notices=" + std::to_string(notices) + " errors=";
		for (auto &e : errors)
			s += std::string(strerrorname_np(e.first) ? strerrorname_np(e.first) : "?") + ":" +
			     std::to_string(e.second) + ",";
		return s;
	}
};

bool allowed(int err, const std::vector<int> &ok)
{
	for (int e : ok)
		if (e == err)
			return true;
	return false;
}

/*
 * Walks one operation. `op` runs it once and returns 0 or -errno; `after`
 * checks the state an attempt left (given the result) and restores what
 * the next attempt needs. The documented errors of the operation are `ok`.
 */
WalkStats walk(const std::string &path, const std::vector<int> &ok, const std::function<int()> &op,
	       const std::function<void(int)> &after)
{
	WalkStats st;
	FailNth nth;
	vmt::Kmsg klog;
	size_t seen = 0;
	for (unsigned n = 1;; n++) {
		CHECK_MSG(n <= MAX_ATTEMPTS, path + ": more than " + std::to_string(MAX_ATTEMPTS) + " fault sites");
		nth.arm(n);
		const int r = op();
		const bool fired = nth.injected();
		const std::string step = path + " fault " + std::to_string(n);
		if (!fired) {
			CHECK_MSG(r == 0, path + " without a fault failed: " + std::to_string(r) + log_tail(klog));
			after(r);
			check_log(klog, &seen, path + " without a fault");
			break;
		}
		st.attempts++;
		if (r == 0) {
			st.recovered++;
		} else {
			st.failed++;
			st.errors[-r]++;
			CHECK_MSG(allowed(-r, ok), step + ": undocumented error " + std::to_string(r) + log_tail(klog));
		}
		try {
			after(r);
		} catch (const vmt::Failure &f) {
			throw vmt::Failure{step + " (result " + std::to_string(r) + "): " + f.what + log_tail(klog)};
		}
		st.notices += check_log(klog, &seen, step);
	}
	printf("%s\n", st.line(path).c_str());
	return st;
}

/* Nothing of a failed load is left. */
void check_nothing_loaded(const std::string &step)
{
	CHECK_MSG(!vmt::module_loaded(), step + ": the module stayed");
	CHECK_MSG(!vmt::exists("/dev/morvo0"), step + ": a device node stayed");
	CHECK_MSG(!vmt::exists("/sys/class/morvo"), step + ": the device class stayed");
	CHECK_MSG(vmt::read_file("/proc/devices").find(" morvo\n") == std::string::npos,
		  step + ": the device numbers stayed");
}

int module_refs() { return std::atoi(vmt::read_line("/sys/module/morvo/refcnt").c_str()); }

/* A normal load, a capture of this process's calls, an unload. */
void check_normal_capture(const std::string &params = "")
{
	CHECK_EQ(vmt::load_module(params), 0);
	{
		vmt::Consumer c;
		CHECK_EQ(c.open(), 0);
		c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
		for (int i = 0; i < 10; i++)
			syscall(SYS_getppid);
		size_t n = 0;
		for (const vmt::Event &e : c.drain())
			n += e.tid() == vmt::gettid_();
		CHECK_MSG(n >= 10, "a normal capture after the walk saw " + std::to_string(n) + " of 10 exits");
		c.close();
	}
	CHECK_EQ(vmt::unload_module(), 0);
}

int sys_result(long r) { return r < 0 ? -errno : 0; }

VM_TEST(module_init_walk)
{
	arm_fault_sites();
	const int ko = open(vmt::module_path(), O_RDONLY | O_CLOEXEC);
	CHECK(ko >= 0);
	walk(
		"module-init", {ENOMEM, EFAULT},
		[&] { return sys_result(syscall(SYS_finit_module, ko, "", 0)); },
		[&](int r) {
			if (r == 0) {
				CHECK(vmt::exists("/dev/morvo0"));
				CHECK_EQ(vmt::unload_module(), 0);
			}
			check_nothing_loaded("after a load");
		});
	close(ko);
	check_normal_capture();
}

VM_TEST(device_open_walk)
{
	arm_fault_sites();
	CHECK_EQ(vmt::load_module(SMALL_RINGS), 0);
	int fd = -1;
	walk(
		"open", {ENOMEM, EFAULT},
		[&] {
			fd = open("/dev/morvo0", O_RDONLY | O_CLOEXEC);
			return fd < 0 ? -errno : 0;
		},
		[&](int r) {
			if (r == 0) {
				void *info = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
				CHECK_MSG(info != MAP_FAILED, "an open that succeeded gave no ring");
				munmap(info, 4096);
				close(fd);
			}
			CHECK_EQ(module_refs(), 0);
			/* The failed open left the device usable. */
			const int again = open("/dev/morvo0", O_RDONLY | O_CLOEXEC);
			CHECK_MSG(again >= 0, "open after a failed open: " + std::string(strerror(errno)));
			close(again);
		});
	CHECK_EQ(vmt::unload_module(), 0);
	check_normal_capture();
}

VM_TEST(mmap_walk)
{
	arm_fault_sites();
	CHECK_EQ(vmt::load_module(SMALL_RINGS), 0);
	/* Read-write, as the info page is mapped writable (the reader moves
	 * its tail there); the data mapping is read-only. */
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	struct Mapping {
		const char *name;
		size_t len;
		int prot;
	} maps[] = {
		{"mmap-info", 4096, PROT_READ | PROT_WRITE},
		{"mmap-data", 2 * RING_BYTES, PROT_READ},
	};
	for (const Mapping &m : maps) {
		void *p = MAP_FAILED;
		walk(
			m.name, {ENOMEM},
			[&] {
				p = mmap(nullptr, m.len, m.prot, MAP_SHARED, fd, 0);
				return p == MAP_FAILED ? -errno : 0;
			},
			[&](int r) {
				if (r == 0) {
					/* Every page of it is there. */
					for (size_t off = 0; off < m.len; off += 4096)
						(void)*(volatile const uint8_t *)((const uint8_t *)p + off);
					munmap(p, m.len);
				}
				void *q = mmap(nullptr, m.len, m.prot, MAP_SHARED, fd, 0);
				CHECK_MSG(q != MAP_FAILED, std::string("mapping after a failed mapping: ") + strerror(errno));
				munmap(q, m.len);
			});
	}
	close(fd);
	CHECK_EQ(vmt::unload_module(), 0);
	check_normal_capture();
}

VM_TEST(control_command_walk)
{
	arm_fault_sites();
	CHECK_EQ(vmt::load_module(SMALL_RINGS), 0);
	const int fd = open("/dev/morvo0", O_RDONLY | O_CLOEXEC);
	CHECK(fd >= 0);
	std::vector<uint8_t> proclist(16 + 24 * 4096);
	uint64_t word = 0;
	char version[32];
	std::vector<uint64_t> hits(1024);
	const unsigned long proclist_arg = (unsigned long)proclist.data();
	struct Command {
		const char *name;
		unsigned long cmd;
		unsigned long arg;
		bool query; /* copies to or from the caller: -EINVAL when that fails */
	} cmds[] = {
		{"GET_PROCLIST", PPM_IOCTL_GET_PROCLIST, proclist_arg, true},
		{"GET_TRACEPOINT_HITS", PPM_IOCTL_GET_TRACEPOINT_HITS, (unsigned long)hits.data(), true},
		{"GET_DRIVER_VERSION", PPM_IOCTL_GET_DRIVER_VERSION, (unsigned long)version, true},
		{"GET_API_VERSION", PPM_IOCTL_GET_API_VERSION, (unsigned long)&word, true},
		{"GET_SCHEMA_VERSION", PPM_IOCTL_GET_SCHEMA_VERSION, (unsigned long)&word, true},
		{"ENABLE_TP", PPM_IOCTL_ENABLE_TP, vmt::TP_SYS_ENTER, false},
		{"ENABLE_SYSCALL", PPM_IOCTL_ENABLE_SYSCALL, vmt::NR_GETPPID, false},
		{"SET_SNAPLEN", PPM_IOCTL_SET_SNAPLEN, 100, false},
		{"ENABLE_DYNAMIC_SNAPLEN", PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN, 0, false},
		{"DISABLE_DYNAMIC_SNAPLEN", PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0, false},
		{"ENABLE_DROPPING_MODE", PPM_IOCTL_ENABLE_DROPPING_MODE, 4, false},
		{"DISABLE_DROPPING_MODE", PPM_IOCTL_DISABLE_DROPPING_MODE, 0, false},
		{"SET_FULLCAPTURE_PORT_RANGE", PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (80u << 16) | 81u, false},
		{"SET_STATSD_PORT", PPM_IOCTL_SET_STATSD_PORT, 8125, false},
		{"ENABLE_DROP_FAILED", PPM_IOCTL_ENABLE_DROP_FAILED, 0, false},
		{"DISABLE_DROP_FAILED", PPM_IOCTL_DISABLE_DROP_FAILED, 0, false},
		{"SET_SKIP_TGID", PPM_IOCTL_SET_SKIP_TGID, (unsigned long)getpid(), false},
		{"GET_CALLER_TID", PPM_IOCTL_GET_CALLER_TID, 0, false},
		{"GET_CALLER_PID", PPM_IOCTL_GET_CALLER_PID, 0, false},
		{"GET_NS_TID", PPM_IOCTL_GET_NS_TID, (unsigned long)vmt::gettid_(), false},
		{"GET_NS_PID", PPM_IOCTL_GET_NS_PID, (unsigned long)getpid(), false},
		{"DISABLE_SYSCALL", PPM_IOCTL_DISABLE_SYSCALL, vmt::NR_GETPPID, false},
		{"DISABLE_TP", PPM_IOCTL_DISABLE_TP, vmt::TP_SYS_ENTER, false},
	};
	for (const Command &c : cmds) {
		walk(
			std::string("ioctl-") + c.name, c.query ? std::vector<int>{EINVAL} : std::vector<int>{},
			[&] {
				if (c.cmd == PPM_IOCTL_GET_PROCLIST) {
					const ProclistInfo header = {0, 4096};
					std::memcpy(proclist.data(), &header, sizeof(header));
				}
				const long r = ioctl(fd, c.cmd, c.arg);
				return r < 0 ? -errno : 0;
			},
			[&](int) {
				/* The device still answers. */
				uint64_t api = 0;
				CHECK_EQ(ioctl(fd, PPM_IOCTL_GET_API_VERSION, &api), 0);
				CHECK(api != 0);
			});
	}
	close(fd);
	CHECK_EQ(module_refs(), 0);
	CHECK_EQ(vmt::unload_module(), 0);
	check_normal_capture();
}

/* The last close detaches the tracepoints and frees the consumer. */
VM_TEST(release_walk)
{
	arm_fault_sites();
	CHECK_EQ(vmt::load_module(SMALL_RINGS), 0);
	int fd = open("/dev/morvo0", O_RDONLY | O_CLOEXEC);
	CHECK(fd >= 0);
	CHECK_EQ(ioctl(fd, PPM_IOCTL_ENABLE_TP, vmt::TP_SYS_ENTER), 0);
	walk(
		"release", {},
		[&] {
			/* close() itself reaches no fault site of the module; the
			 * release runs before close returns to user space, in this
			 * thread. */
			return close(fd) == 0 ? 0 : -errno;
		},
		[&](int) {
			CHECK_EQ(module_refs(), 0);
			fd = open("/dev/morvo0", O_RDONLY | O_CLOEXEC);
			CHECK(fd >= 0);
			CHECK_EQ(ioctl(fd, PPM_IOCTL_ENABLE_TP, vmt::TP_SYS_ENTER), 0);
		});
	close(fd);
	CHECK_EQ(vmt::unload_module(), 0);
	check_normal_capture();
}

} // namespace

VM_TEST_MAIN()
