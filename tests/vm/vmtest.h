/*
 * A small test harness for the programs that run inside the arm64 guest.
 *
 * Each program holds a few cases (VM_TEST); every case runs in a child
 * process so that a crash ends that case only. The output is one line per
 * case, "PASS prog/case", "FAIL prog/case: why" or "SKIP prog/case: why",
 * which vm/check counts. A case skips (VM_SKIP) only when the machine lacks
 * what it tests (a CPU feature, a kernel option) and says what; a skip is
 * never a pass, and vm/check counts it apart.
 * The helpers load and unload morvo.ko with the raw module syscalls (so a
 * test sees the kernel's errno), read the kernel log from a cursor, and read
 * small files.
 *
 * Between cases the module is unloaded if a case left it loaded, so every
 * case starts from a kernel without morvo. A case whose run left a fault
 * report in the kernel log (an oops, a BUG, a WARN, a checker's report; see
 * vm/kernel-faults) fails, whatever it checked itself.
 */
#ifndef MORVO_TESTS_VM_VMTEST_H
#define MORVO_TESTS_VM_VMTEST_H

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmt {

struct Failure {
	std::string what;
};

/* Thrown by VM_SKIP: the case cannot run on this machine. */
struct Skipped {
	std::string why;
};

/* The exit status of a case process that skipped. */
constexpr int CASE_SKIPPED = 77;

struct Case {
	const char *name;
	void (*fn)();
};

inline std::vector<Case> &cases()
{
	static std::vector<Case> all;
	return all;
}

struct Register {
	Register(const char *name, void (*fn)()) { cases().push_back({name, fn}); }
};

[[noreturn]] inline void fail(const char *file, int line, const std::string &what)
{
	std::ostringstream o;
	o << file << ":" << line << ": " << what;
	throw Failure{o.str()};
}

template <typename A, typename B>
void check_eq(const A &a, const B &b, const char *ea, const char *eb, const char *file, int line)
{
	if (a == b)
		return;
	std::ostringstream o;
	o << ea << " == " << eb << " (" << a << " vs " << b << ")";
	fail(file, line, o.str());
}

#define VM_TEST(name)                                                                          \
	static void name();                                                                    \
	static vmt::Register vm_register_##name(#name, name);                                  \
	static void name()

#define CHECK(cond)                                                                            \
	do {                                                                                   \
		if (!(cond))                                                                   \
			vmt::fail(__FILE__, __LINE__, #cond);                                  \
	} while (0)

#define CHECK_MSG(cond, msg)                                                                   \
	do {                                                                                   \
		if (!(cond))                                                                   \
			vmt::fail(__FILE__, __LINE__, std::string(#cond) + ": " + (msg));     \
	} while (0)

#define CHECK_EQ(a, b) vmt::check_eq((a), (b), #a, #b, __FILE__, __LINE__)

/* Ends the case as skipped, with the reason (a std::string or text). */
#define VM_SKIP(why) throw vmt::Skipped{std::string(why)}

/* ---- Files ----------------------------------------------------------------- */

inline bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

/* The whole file, or "" when it cannot be read. */
inline std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

/* The file's first line without its newline. */
inline std::string read_line(const std::string &path)
{
	std::string s = read_file(path);
	const size_t nl = s.find('\n');
	return nl == std::string::npos ? s : s.substr(0, nl);
}

/* Writes `text` to a file that exists (sysfs, procfs): 0 or -errno. */
inline int write_file(const std::string &path, const std::string &text)
{
	const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	const ssize_t n = write(fd, text.data(), text.size());
	const int err = errno;
	close(fd);
	if (n < 0)
		return -err;
	return n == (ssize_t)text.size() ? 0 : -EIO;
}

/* Runs the calling thread on one CPU only: 0 or -errno. */
inline int pin_to_cpu(int cpu)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	return sched_setaffinity(0, sizeof(set), &set) == 0 ? 0 : -errno;
}

inline long gettid_() { return syscall(SYS_gettid); }

/*
 * A child process that answers every byte its parent writes, calling
 * getppid once before each answer when asked to. Started after the parent
 * pinned itself to a CPU, it runs there too, so each round trip switches
 * from the parent to the child and back. finish() ends it and returns its
 * wait status.
 */
class EchoChild {
public:
	explicit EchoChild(bool getppid_each_round = false)
	{
		CHECK(pipe(to_child_) == 0 && pipe(to_parent_) == 0);
		pid_ = fork();
		if (pid_ == 0) {
			close(to_child_[1]);
			close(to_parent_[0]);
			char b;
			while (read(to_child_[0], &b, 1) == 1) {
				if (getppid_each_round)
					syscall(SYS_getppid);
				if (write(to_parent_[1], &b, 1) != 1)
					break;
			}
			_exit(0);
		}
		CHECK(pid_ > 0);
		close(to_child_[0]);
		close(to_parent_[1]);
	}
	EchoChild(const EchoChild &) = delete;
	EchoChild &operator=(const EchoChild &) = delete;
	/* A case that failed before finish(): end the child without checks, as
	 * the failure is already being reported. */
	~EchoChild()
	{
		if (pid_ > 0) {
			close(to_child_[1]);
			close(to_parent_[0]);
			waitpid(pid_, nullptr, 0);
		}
	}

	pid_t pid() const { return pid_; }

	void round_trip()
	{
		char b = 'x';
		CHECK_EQ(write(to_child_[1], &b, 1), 1);
		CHECK_EQ(read(to_parent_[0], &b, 1), 1);
	}

	int finish()
	{
		close(to_child_[1]);
		close(to_parent_[0]);
		int st = 0;
		CHECK_EQ(waitpid(pid_, &st, 0), pid_);
		pid_ = -1;
		return st;
	}

private:
	int to_child_[2], to_parent_[2];
	pid_t pid_ = -1;
};

/* Number of CPUs in a list like "0-3" or "0,2-3" (the sysfs cpu lists). */
inline int count_cpu_list(const std::string &list)
{
	int n = 0;
	std::stringstream s(list);
	std::string part;
	while (std::getline(s, part, ',')) {
		int a = 0, b = 0;
		if (std::sscanf(part.c_str(), "%d-%d", &a, &b) == 2)
			n += b - a + 1;
		else if (std::sscanf(part.c_str(), "%d", &a) == 1)
			n += 1;
	}
	return n;
}

inline int possible_cpus()
{
	return count_cpu_list(read_line("/sys/devices/system/cpu/possible"));
}

/* The bounds of this process's argument area, as /proc/self/stat gives
 * them (fields 48 and 49); false when they cannot be read. */
inline bool arg_area(unsigned long *start, unsigned long *end)
{
	std::istringstream stat(read_file("/proc/self/stat"));
	std::string field;
	*start = *end = 0;
	for (int i = 1; stat >> field; i++) {
		if (i == 48)
			*start = std::stoul(field);
		if (i == 49)
			*end = std::stoul(field);
	}
	return *start && *end > *start;
}

/*
 * Runs fn on a stack of its own and never returns (fn ends the process
 * with a raw exit_group). For a child that makes its argument area
 * unreadable: the main stack's top page holds the argument strings, and
 * with large pages (16 KiB) the frames in use often share it.
 */
[[noreturn]] inline void run_on_own_stack(void (*fn)())
{
	static ucontext_t ctx;
	constexpr size_t size = 256 * 1024;
	void *stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
	if (stack == MAP_FAILED || getcontext(&ctx) != 0)
		_exit(120);
	ctx.uc_stack.ss_sp = stack;
	ctx.uc_stack.ss_size = size;
	ctx.uc_link = nullptr;
	makecontext(&ctx, fn, 0);
	setcontext(&ctx);
	_exit(121);
}

/* Whether the kernel is built with PREEMPT_RT (it says so in sysfs). */
inline bool preempt_rt() { return read_line("/sys/kernel/realtime") == "1"; }

/* A case about a value that a PREEMPT_RT kernel does not record (the
 * probes would need a lock that sleeps there; t_preempt_rt checks that it
 * is empty) skips there. */
inline void skip_on_preempt_rt(const char *what)
{
	if (preempt_rt())
		throw Skipped{std::string("PREEMPT_RT records no ") + what + " (t_preempt_rt)"};
}

/* ---- The module ------------------------------------------------------------ */

inline const char *module_path()
{
	const char *p = getenv("MORVO_KO");
	return p ? p : "/morvo.ko";
}

/* finit_module with a parameter string: 0 or -errno. */
inline int load_module(const std::string &params = "")
{
	const int fd = open(module_path(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	const long r = syscall(SYS_finit_module, fd, params.c_str(), 0);
	const int err = errno;
	close(fd);
	return r == 0 ? 0 : -err;
}

/* delete_module without waiting: 0 or -errno (EBUSY while in use). */
inline int unload_module()
{
	return syscall(SYS_delete_module, "morvo", O_NONBLOCK) == 0 ? 0 : -errno;
}

inline bool module_loaded() { return exists("/sys/module/morvo"); }

/* ---- The kernel log -------------------------------------------------------- */

/* The texts that mark a kernel log line as a fault report, as vm/run puts
 * them into the guest (vm/kernel-faults says which and why). Without the
 * list no fault could be seen, so its absence ends the program. */
constexpr const char *FAULT_MARKERS = "/vm/faults";

inline const std::vector<std::string> &fault_markers()
{
	static const std::vector<std::string> markers = [] {
		std::vector<std::string> m;
		std::ifstream in(FAULT_MARKERS);
		for (std::string l; std::getline(in, l);)
			if (!l.empty())
				m.push_back(l);
		if (m.empty()) {
			fprintf(stderr, "%s is missing or empty: kernel faults cannot be told\n", FAULT_MARKERS);
			exit(125);
		}
		return m;
	}();
	return markers;
}

/*
 * Reads the kernel log records written after its construction (or after the
 * last skip()). Returns the message texts, without the record prefix.
 */
class Kmsg {
public:
	Kmsg()
	{
		fd_ = open("/dev/kmsg", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
		skip();
	}
	~Kmsg()
	{
		if (fd_ >= 0)
			close(fd_);
	}
	Kmsg(const Kmsg &) = delete;
	Kmsg &operator=(const Kmsg &) = delete;

	void skip()
	{
		if (fd_ >= 0)
			lseek(fd_, 0, SEEK_END);
	}

	/* New records since the last call; each record's first line only. */
	std::vector<std::string> lines()
	{
		char buf[8192];
		for (;;) {
			const ssize_t n = read(fd_, buf, sizeof(buf) - 1);
			if (n < 0) {
				if (errno == EPIPE) /* overwritten records: go on */
					continue;
				break;
			}
			buf[n] = 0;
			const char *msg = strchr(buf, ';');
			if (!msg)
				continue;
			std::string text(msg + 1);
			const size_t nl = text.find('\n');
			if (nl != std::string::npos)
				text.resize(nl);
			seen_.push_back(text);
		}
		return seen_;
	}

	/* Whether a new record equals `text` exactly. */
	bool has(const std::string &text)
	{
		for (const std::string &l : lines())
			if (l == text)
				return true;
		return false;
	}

	/* Whether a new record contains `part`. */
	bool contains(const std::string &part)
	{
		for (const std::string &l : lines())
			if (l.find(part) != std::string::npos)
				return true;
		return false;
	}

	/* The new records that report a kernel fault (fault_markers()). */
	std::vector<std::string> faults()
	{
		const std::vector<std::string> &markers = fault_markers();
		std::vector<std::string> out;
		for (const std::string &l : lines())
			for (const std::string &m : markers)
				if (l.find(m) != std::string::npos) {
					out.push_back(l);
					break;
				}
		return out;
	}

	/* All new records, one a line, for failure messages. */
	std::string dump()
	{
		std::string s;
		for (const std::string &l : lines())
			s += "\n    | " + l;
		return s;
	}

private:
	int fd_ = -1;
	std::vector<std::string> seen_;
};

/* ---- Running the cases ----------------------------------------------------- */

inline const char *prog_name(const char *argv0)
{
	const char *slash = strrchr(argv0, '/');
	return slash ? slash + 1 : argv0;
}

/* A hang guard, not a timing: generous, because the guest runs its CPUs
 * on one emulator thread (vm/run), where a case that keeps every CPU busy
 * while the module comes and goes takes minutes on a small host. */
constexpr unsigned CASE_TIMEOUT_SECONDS = 300;

/*
 * Kernel complaints that a case has shown to be the kernel's own (the same
 * workload produced them without the module loaded), one a line: they fail
 * no case, and vm/run's final scan of the kernel log skips them too.
 */
constexpr const char *KERNEL_OWN_FAULTS = "/tmp/kernel-own-faults";

inline void accept_kernel_own_faults(const std::vector<std::string> &records)
{
	std::ofstream out(KERNEL_OWN_FAULTS, std::ios::app);
	for (const std::string &r : records) {
		/* The record as Kmsg reads it, and each of its lines as dmesg
		 * prints them (the record escapes its newlines). */
		out << r << "\n";
		size_t from = 0, nl;
		while ((nl = r.find("\\x0a", from)) != std::string::npos) {
			out << r.substr(from, nl - from) << "\n";
			from = nl + 4;
		}
		out << r.substr(from) << "\n";
	}
}

/* The long robustness runs (vm/stress) set MORVO_VM_CASE_TIMEOUT. */
inline unsigned case_timeout_seconds()
{
	const char *e = getenv("MORVO_VM_CASE_TIMEOUT");
	const unsigned v = e ? (unsigned)strtoul(e, nullptr, 10) : 0;
	return v ? v : CASE_TIMEOUT_SECONDS;
}

/*
 * Runs every case (or only those named on the command line) in a child;
 * returns the exit status of the program: 0 when all passed.
 */
inline int run_all(int argc, char **argv)
{
	const char *prog = prog_name(argv[0]);
	int failed = 0;
	setvbuf(stdout, nullptr, _IOLBF, 0);
	/* A case asked for by name that does not exist (a renamed case in the
	 * smoke list) fails: it would otherwise just not run. */
	for (int i = 1; i < argc; i++) {
		bool known = false;
		for (const Case &c : cases())
			known |= strcmp(argv[i], c.name) == 0;
		if (!known) {
			printf("FAIL %s/%s: no such case\n", prog, argv[i]);
			failed++;
		}
	}
	for (const Case &c : cases()) {
		if (argc > 1) {
			bool wanted = false;
			for (int i = 1; i < argc; i++)
				wanted |= strcmp(argv[i], c.name) == 0;
			if (!wanted)
				continue;
		}
		int pipefd[2];
		if (pipe(pipefd) != 0) {
			perror("pipe");
			return 1;
		}
		fflush(stdout);
		Kmsg klog;
		const pid_t pid = fork();
		if (pid == 0) {
			close(pipefd[0]);
			/* Its own process group, so that what it leaves running can be
			 * ended with it. */
			setpgid(0, 0);
			/* A case that hangs fails alone instead of stopping the boot. */
			alarm(case_timeout_seconds());
			std::string why;
			bool skipped = false;
			try {
				c.fn();
			} catch (const Failure &f) {
				why = f.what;
			} catch (const Skipped &s) {
				why = s.why.empty() ? "no reason given" : s.why;
				skipped = true;
			}
			if (!why.empty() && write(pipefd[1], why.data(), why.size()) < 0)
				_exit(2);
			_exit(skipped ? CASE_SKIPPED : why.empty() ? 0 : 1);
		}
		close(pipefd[1]);
		setpgid(pid, pid);
		/* Read the case's message while it runs (it may be longer than the
		 * pipe holds), until it has exited: processes it forked may still
		 * hold the pipe open. */
		std::string why;
		int status = 0;
		bool exited = false;
		bool skipped = false;
		fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
		for (;;) {
			char buf[4096];
			const ssize_t n = read(pipefd[0], buf, sizeof(buf));
			if (n > 0) {
				why.append(buf, (size_t)n);
				continue;
			}
			if (n == 0 || exited)
				break;
			if (waitpid(pid, &status, WNOHANG) == pid) {
				exited = true; /* one more read for what is left */
				continue;
			}
			struct pollfd pfd = {pipefd[0], POLLIN, 0};
			poll(&pfd, 1, 100);
		}
		close(pipefd[0]);
		if (!exited)
			waitpid(pid, &status, 0);
		kill(-pid, SIGKILL);
		if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
			why = "timed out after " + std::to_string(case_timeout_seconds()) + " s" + (why.empty() ? "" : ": " + why);
		else if (WIFSIGNALED(status))
			why = "killed by signal " + std::to_string(WTERMSIG(status)) + (why.empty() ? "" : ": " + why);
		else if (WEXITSTATUS(status) == CASE_SKIPPED && !why.empty())
			skipped = true;
		else if (WEXITSTATUS(status) != 0 && why.empty())
			why = "exited with status " + std::to_string(WEXITSTATUS(status));
		/* Leave the next case a kernel without the module. */
		for (int i = 0; module_loaded() && i < 100; i++) {
			if (unload_module() == 0)
				break;
			usleep(20000);
		}
		const std::string own = read_file(KERNEL_OWN_FAULTS);
		/* A fault in the kernel log fails a case that skipped, too. */
		std::string faults;
		for (const std::string &f : klog.faults())
			if (own.find(f + "\n") == std::string::npos)
				faults += (faults.empty() ? "kernel log: " : "; kernel log: ") + f;
		if (!faults.empty()) {
			why = skipped ? faults + " (the case skipped: " + why + ")" : why + (why.empty() ? "" : "; ") + faults;
			skipped = false;
		}
		if (skipped) {
			printf("SKIP %s/%s: %s\n", prog, c.name, why.c_str());
		} else if (why.empty()) {
			printf("PASS %s/%s\n", prog, c.name);
		} else {
			failed++;
			printf("FAIL %s/%s: %s\n", prog, c.name, why.c_str());
		}
	}
	return failed ? 1 : 0;
}

} // namespace vmt

#define VM_TEST_MAIN()                                                                         \
	int main(int argc, char **argv) { return vmt::run_all(argc, argv); }

#endif
