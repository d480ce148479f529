// morvo-capture as the operator runs it: the binary next to this test is
// started with --sim (or against a device directory made for the case), and
// its output, messages and exit status are checked.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <set>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../../tools/schema_json.h"
#include "capture_file.h"
#include "morvo_ioctl.h"
#include "tables/event_info.h"
#include "unit/userspace_json.h"

namespace {

// What one run of the tool left behind. The status also stays -1 when run_tool gives up before
// starting a child, so a check against any real exit status fails then.
struct ToolRun {
	int status = -1; /* exit status, or -1 when it did not exit normally */
	std::string out, err;
};

// Takes the running test's own path and swaps the last component for the tool's name, so the
// working directory does not matter. An empty result means the link could not be read; run_tool
// then fails its access check and reports it.
std::string tool_path()
{
	char self[PATH_MAX];
	// readlink adds no terminating zero, so one byte of the buffer is held back for it.
	const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	if (n <= 0)
		return {};
	self[n] = 0;
	std::string dir(self);
	dir.resize(dir.rfind('/'));
	return dir + "/morvo-capture";
}

/*
 * Runs the tool with `args`, as user `uid` when it is not -1, from `path`
 * (the build tree's binary by default), with `env` ("NAME=value") added to
 * its environment. A child that cannot become `uid`
 * or start the binary says why on its standard error and exits with 126 or
 * 127, so a broken test set-up never reads as the tool's own failure.
 */
ToolRun run_tool(const std::vector<std::string> &args, uid_t uid = (uid_t)-1, std::string path = {},
		 int stdout_fd = -1, const std::vector<std::string> &env = {})
{
	ToolRun r;
	if (path.empty())
		path = tool_path();
	// Checked before the fork, where a missing binary can still be recorded as a failure of the
	// calling test.
	if (access(path.c_str(), X_OK) != 0) {
		ADD_FAILURE() << "no morvo-capture binary at " << path;
		return r;
	}
	int out[2], err[2];
	if (pipe(out) != 0 || pipe(err) != 0) {
		ADD_FAILURE() << "pipe";
		return r;
	}
	const pid_t pid = fork();
	if (pid == 0) {
		// With a stdout_fd the tool's output goes there and r.out stays empty. The child still
		// inherits out[1], so that pipe reaches its end when the tool exits.
		dup2(stdout_fd >= 0 ? stdout_fd : out[1], 1);
		dup2(err[1], 2);
		// The child must not hold readers of its own pipes, or a write could never notice that the
		// parent is gone.
		close(out[0]);
		close(err[0]);
		// The group has to change first: after setuid a former root no longer has the right to
		// change it. The same number serves as user and group.
		if (uid != (uid_t)-1 && (setgid(uid) != 0 || setuid(uid) != 0)) {
			dprintf(2, "test set-up: cannot switch to uid %u: %s\n", (unsigned)uid, strerror(errno));
			// _exit skips the exit handlers and stdio buffers copied from the test process, which
			// would otherwise run or be flushed a second time.
			_exit(126);
		}
		// putenv keeps the pointer rather than a copy. The strings live in the caller's vector,
		// which outlasts the exec, and since this runs in the child the test's own environment is
		// untouched.
		for (const std::string &e : env)
			putenv(const_cast<char *>(e.c_str()));
		std::vector<char *> argv;
		argv.push_back(const_cast<char *>(path.c_str()));
		for (const std::string &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		// execv finds the end of the arguments by this null pointer.
		argv.push_back(nullptr);
		execv(path.c_str(), argv.data());
		dprintf(2, "test set-up: cannot run %s: %s\n", path.c_str(), strerror(errno));
		_exit(127);
	}
	// The parent's copies of the write ends must go, or read would never report the end of a pipe
	// and the loop below would sit until poll times out.
	close(out[1]);
	close(err[1]);
	pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *sinks[2] = {&r.out, &r.err};
	int open_fds = 2;
	// Both pipes are drained together. Reading one to its end first could deadlock: the tool would
	// block on the other pipe once that one is full, and never close the first.
	while (open_fds > 0) {
		// The 30 seconds limit one silent stretch, not the whole run; any output starts the wait
		// afresh.
		if (poll(fds, 2, 30000) <= 0)
			break;
		for (int i = 0; i < 2; i++) {
			// POLLHUP counts as readable because a closed pipe may report nothing else, and the
			// read that returns 0 is what retires it. Bytes still in the pipe are delivered before
			// that 0.
			if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
				continue;
			char buf[65536];
			const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
			if (n > 0) {
				sinks[i]->append(buf, (size_t)n);
			} else {
				close(fds[i].fd);
				// poll ignores a negative descriptor, so the finished pipe can keep its slot while
				// the other is still read.
				fds[i].fd = -1;
				open_fds--;
			}
		}
	}
	int st = 0;
	waitpid(pid, &st, 0);
	// Death by a signal gives -1, so a test that expects status 1 also proves that the tool ended
	// by itself.
	r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
	return r;
}

// Splits at newlines without keeping them. A final newline adds no empty entry: "a\nb\n" and
// "a\nb" both give two lines, an empty string gives none, and an empty line in the middle is kept.
std::vector<std::string> lines(const std::string &s)
{
	std::vector<std::string> out;
	size_t start = 0;
	while (start < s.size()) {
		const size_t nl = s.find('\n', start);
		if (nl == std::string::npos) {
			out.push_back(s.substr(start));
			break;
		}
		out.push_back(s.substr(start, nl - start));
		start = nl + 1;
	}
	return out;
}

// Counts the places where `what` starts. The search resumes one character further on, so
// overlapping matches count too: "aa" is found twice in "aaa".
size_t count_of(const std::string &s, const std::string &what)
{
	size_t n = 0;
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
		n++;
	return n;
}

TEST(CaptureTool, SimJsonOutputParsesBackAgainstTheSchema)
{
	const ToolRun r = run_tool({"--sim", "--json"});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::vector<std::string> ls = lines(r.out);
	ASSERT_GT(ls.size(), 30u) << "three rounds of the workload";
	// Starts at 0 so that the first event passes the order check.
	unsigned long long last_ts = 0;
	std::set<std::string> names;
	for (const std::string &line : ls) {
		testjson::Value v;
		ASSERT_TRUE(testjson::parse(line, &v)) << line;
		ASSERT_EQ(v.kind, testjson::Value::object) << line;
		std::vector<std::string> keys;
		for (const auto &m : v.members)
			keys.push_back(m.first);
		// Comparing whole vectors pins the order of the keys as well as their presence, and
		// rejects any extra key.
		ASSERT_EQ(keys, (std::vector<std::string>{"ts", "cpu", "tid", "pid", "comm", "type", "name", "dir",
							   "params"}))
			<< line;
		EXPECT_NE(v.get("pid")->kind, testjson::Value::null) << "every thread of the world is known: " << line;

		const long long type = v.get("type")->as_int();
		// Both bounds are assertions, not expectations, because the value indexes g_event_info
		// next.
		ASSERT_GE(type, 0);
		ASSERT_LT(type, (long long)PPM_EVENT_MAX);
		const EventInfo &info = g_event_info[type];
		EXPECT_EQ(v.get("name")->utf8(), info.name) << line;
		// Enter events have even type numbers and exit events odd ones: type 9, the write exit,
		// gives 9 % 2 = 1 and so "X".
		EXPECT_EQ(v.get("dir")->utf8(), type % 2 ? "X" : "E") << line;
		EXPECT_LE(v.get("cpu")->as_int(), 1) << "the simulated machine has two CPUs";
		const unsigned long long ts = v.get("ts")->as_uint();
		// Equal timestamps pass; only a step backwards fails.
		EXPECT_GE(ts, last_ts) << "events merge in timestamp order";
		last_ts = ts;

		const testjson::Value *params = v.get("params");
		ASSERT_EQ(params->kind, testjson::Value::object);
		// Must stop the test on a mismatch, since the loop below indexes the members up to the
		// table's count.
		ASSERT_EQ(params->members.size(), info.nparams) << line;
		for (u32 i = 0; i < info.nparams; i++)
			EXPECT_EQ(params->members[i].first, info.params[i].name) << line;
		names.insert(info.name);
	}
	/* The workload's calls and tracepoints that the driver records. */
	for (const char *n : {"read", "write", "close", "switch", "signaldeliver", "procexit"})
		EXPECT_TRUE(names.count(n)) << "no " << n << " event in\n" << r.out;
	// The summary belongs on standard error. Standard output holds nothing but JSON, as every line
	// of it was parsed above.
	EXPECT_NE(r.err.find("summary:"), std::string::npos) << r.err;
}

TEST(CaptureTool, SimCountPrintsThatManyDecodedEventsAndASummary)
{
	const ToolRun r = run_tool({"--sim", "-n", "50"});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::vector<std::string> ls = lines(r.out);
	ASSERT_EQ(ls.size(), 50u) << r.out;
	for (const std::string &line : ls) {
		/* time cpu pid tid comm name dir params... */
		char time[64], comm[64], name[64], dir[4];
		unsigned cpu;
		long long pid, tid;
		// Each width is one less than its array, leaving room for the terminating zero. A result
		// of 7 means that every leading column was present and of the right kind.
		ASSERT_EQ(std::sscanf(line.c_str(), "%63s %u %lld %lld %63s %63s %3s", time, &cpu, &pid, &tid, comm, name,
				      dir),
			  7)
			<< line;
		// rfind with position 0 tests for a prefix. The simulated clock starts at second
		// 1700000000, which is 22:13:20 UTC on that day; the digits after the dot are free to
		// vary.
		EXPECT_EQ(std::string(time).rfind("2023-11-14T22:13:20.", 0), 0u) << "UTC with nanoseconds: " << line;
		EXPECT_TRUE(std::string(dir) == "E" || std::string(dir) == "X") << line;
		EXPECT_EQ(line.find("<malformed"), std::string::npos) << line;
	}
	// A full line apart from its time: CPU 0, process and thread 1000. The call asked for 64 bytes
	// and got 10, the nine characters of "morvo-sim" and the newline.
	EXPECT_NE(r.out.find(" 0 1000 1000 sh read X res=10 data=\"morvo-sim\\n\" fd=3 size=64"), std::string::npos)
		<< r.out;
	EXPECT_NE(r.out.find("sig=15(SIGTERM)"), std::string::npos) << r.out;
	EXPECT_NE(r.err.find("summary: 50 events printed, 0 lost"), std::string::npos) << r.err;
	for (const char *cpu : {"cpu 0: events=", "cpu 1: events="})
		EXPECT_NE(r.err.find(cpu), std::string::npos) << r.err;
	// Two matches mean one per CPU. The equals sign matters: without it "dr_buf" would also match
	// inside "dr_buf_execve_x".
	for (const char *counter : {"dr_buf=", "dr_pf=", "preemptions=", "dr_buf_execve_x="})
		EXPECT_EQ(count_of(r.err, counter), 2u) << counter << " in\n" << r.err;
}

TEST(CaptureTool, SimSelectionAndUserSpaceFilters)
{
	// With sys_exit as the only tracepoint no enter events appear, so each line must be a write
	// exit.
	ToolRun r = run_tool({"--sim", "-e", "write", "--tp", "sys_exit"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_FALSE(r.out.empty());
	for (const std::string &line : lines(r.out))
		EXPECT_NE(line.find(" write X "), std::string::npos) << line;

	// The pattern covers the CPU and process columns, so any thread of process 1100 passes,
	// whatever its thread id.
	r = run_tool({"--sim", "-c", "worker"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_FALSE(r.out.empty());
	for (const std::string &line : lines(r.out))
		EXPECT_NE(line.find(" 1 1100 "), std::string::npos) << "only the worker's threads: " << line;

	// The comma in the pattern ends the number, so a thread 10001 would not pass for 1000.
	r = run_tool({"--sim", "-p", "1000", "--json"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_FALSE(r.out.empty());
	for (const std::string &line : lines(r.out))
		EXPECT_NE(line.find("\"tid\": 1000,"), std::string::npos) << line;
}

/* A temporary file path, removed with the object. */
struct TempPath {
	std::string path;
	TempPath()
	{
		char tmpl[] = "/tmp/morvo-capture-file-XXXXXX";
		// mkstemp creates the file as well as choosing the name, so the name cannot be taken by
		// someone else. Whoever writes the capture therefore opens an existing empty file.
		const int fd = mkstemp(tmpl);
		EXPECT_GE(fd, 0);
		close(fd);
		path = tmpl;
	}
	~TempPath() { unlink(path.c_str()); }
};

/* The format version a file's header names. */
uint32_t format_of(const std::string &path)
{
	// Stays 0 when the file cannot be opened or is too short, a value that matches none of the
	// formats expected by the tests.
	uint32_t v = 0;
	if (FILE *f = std::fopen(path.c_str(), "rb")) {
		// The version is a 32-bit number that starts 8 bytes into the file, read in the byte order
		// of the machine.
		if (std::fseek(f, 8, SEEK_SET) != 0 || std::fread(&v, sizeof(v), 1, f) != 1)
			v = 0;
		std::fclose(f);
	}
	return v;
}

/* -w stores blocks (format 3), --frames one frame per event (format 2),
 * and so does -w with a driver that cannot leave the tool out: each reads
 * back as the live output, text and JSON alike. */
TEST(CaptureTool, CaptureFileReadsBackAsTheLiveOutput)
{
	// The reference for the comparisons below. They work only because the simulation repeats
	// itself exactly, timestamps included: each run is a new process with a fresh world.
	const ToolRun live = run_tool({"--sim", "--json"});
	ASSERT_EQ(live.status, 0) << live.err;
	const ToolRun live_text = run_tool({"--sim"});
	ASSERT_EQ(live_text.status, 0) << live_text.err;
	struct Form {
		std::vector<std::string> args;
		std::vector<std::string> env;
		uint32_t format;
	} forms[] = {
		{{}, {}, 3},
		{{"--frames"}, {}, 2},
		{{}, {"MORVO_SIM_ABSENT_IOCTLS=0x7323"}, 2},
	};
	// Each form writes to a new file, so nothing from the previous form can satisfy the checks.
	for (const Form &form : forms) {
		TempPath f;
		std::vector<std::string> args{"--sim", "-w", f.path};
		args.insert(args.end(), form.args.begin(), form.args.end());
		ToolRun r = run_tool(args, (uid_t)-1, {}, -1, form.env);
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(format_of(f.path), form.format);
		EXPECT_TRUE(r.out.empty()) << "events go to the file";
		// The JSON run printed one line per event, so its line count is the number of events the
		// file must hold.
		EXPECT_NE(r.err.find("summary: " + std::to_string(lines(live.out).size()) + " events written"),
			  std::string::npos)
			<< r.err;
		EXPECT_EQ(r.err.find("\r"), std::string::npos) << "no progress line when stderr is not a terminal";

		r = run_tool({"-r", f.path, "--json"});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, live.out) << "format " << form.format;
		r = run_tool({"-r", f.path});
		ASSERT_EQ(r.status, 0) << r.err;
		EXPECT_EQ(r.out, live_text.out) << "format " << form.format;

		/* The same filters as a live capture. */
		r = run_tool({"-r", f.path, "--event-name", "close,write"});
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_FALSE(r.out.empty());
		for (const std::string &line : lines(r.out))
			EXPECT_TRUE(line.find(" close X ") != std::string::npos ||
				    line.find(" write X ") != std::string::npos)
				<< line;
		// The limit counts events that pass the filter, not events read: three lines for thread
		// 1100 must come out although other threads' events lie between them.
		r = run_tool({"-r", f.path, "--tid", "1100", "-n", "3"});
		ASSERT_EQ(r.status, 0) << r.err;
		ASSERT_EQ(lines(r.out).size(), 3u) << r.out;
		for (const std::string &line : lines(r.out))
			EXPECT_NE(line.find(" 1100 "), std::string::npos) << line;
	}
	/* What is decided per event is decided when it is stored. */
	TempPath f;
	ASSERT_EQ(run_tool({"--sim", "-w", f.path, "-n", "5"}).status, 0);
	EXPECT_EQ(format_of(f.path), 2u);
	// The stored file is already cut to five events, so reading it needs no limit.
	EXPECT_EQ(lines(run_tool({"-r", f.path}).out).size(), 5u);
}

TEST(CaptureTool, WritingAFileShowsProgressOnATerminal)
{
	/* Standard error on a pseudo-terminal, as an operator's shell has it. */
	TempPath f;
	int master = -1;
	// The child gets the new terminal as its standard input, output and error; the parent keeps
	// the master side.
	const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		// Sends standard output away so that what arrives on the master is standard error alone.
		const int null = open("/dev/null", O_WRONLY);
		dup2(null, 1);
		const std::string tool = tool_path();
		execl(tool.c_str(), tool.c_str(), "--sim", "-w", f.path.c_str(), (char *)nullptr);
		_exit(127);
	}
	std::string tty;
	char buf[4096];
	ssize_t n;
	// Draining comes before waitpid, because the tool would block on a full terminal buffer. On
	// Linux the read fails with EIO once the last user of the terminal side is gone, so -1 is the
	// normal end here.
	while ((n = read(master, buf, sizeof(buf))) > 0)
		tty.append(buf, (size_t)n);
	close(master);
	int st = 0;
	waitpid(pid, &st, 0);
	ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << tty;
	// A carriage return followed by the escape sequence that clears to the end of the line: the
	// new text replaces the old one instead of scrolling.
	EXPECT_NE(tty.find("\r\033[Kmorvo-capture: "), std::string::npos) << "redrawn in place: " << tty;
	EXPECT_NE(tty.find(" events ("), std::string::npos) << tty;
	EXPECT_NE(tty.find(" drops, "), std::string::npos) << tty;
	EXPECT_NE(tty.find(" KiB/s"), std::string::npos) << tty;
}

TEST(CaptureTool, TruncatedCaptureFilePrintsWhatIsWholeAndNamesTheOffset)
{
	TempPath f;
	// One frame per event is needed here: cutting five bytes then damages the last event alone,
	// where a block could take several with it.
	ASSERT_EQ(run_tool({"--sim", "-w", f.path, "--frames"}).status, 0);
	const ToolRun whole = run_tool({"-r", f.path});
	ASSERT_EQ(whole.status, 0) << whole.err;
	struct stat st;
	ASSERT_EQ(stat(f.path.c_str(), &st), 0);
	ASSERT_EQ(truncate(f.path.c_str(), st.st_size - 5), 0);
	const ToolRun r = run_tool({"-r", f.path});
	// The run counts as failed even though the intact events are printed.
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("truncated event at byte offset "), std::string::npos) << r.err;
	std::vector<std::string> all = lines(whole.out);
	// The cut event is the last line of the whole output; the rest must match exactly.
	all.pop_back();
	EXPECT_EQ(lines(r.out), all) << "every event before the cut one";
}

TEST(CaptureTool, StatsReportEveryCpuWithDropsByCategory)
{
	ToolRun r = run_tool({"--sim", "--stats"});
	ASSERT_EQ(r.status, 0) << r.err;
	for (const char *cpu : {" cpu 0 ", " cpu 1 "})
		EXPECT_NE(r.out.find(cpu), std::string::npos) << r.out;
	for (const char *label : {"ev/s", "fill ", "dr_buf=", "dr_buf_execve_x=", "dr_pf=", "preemptions="})
		EXPECT_NE(r.out.find(label), std::string::npos) << label << " in\n" << r.out;

	r = run_tool({"--sim", "--stats", "--json"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_FALSE(r.out.empty());
	for (const std::string &line : lines(r.out)) {
		testjson::Value v;
		ASSERT_TRUE(testjson::parse(line, &v)) << line;
		// These three are assertions because the last check looks inside drops_per_s and would
		// otherwise follow a null pointer.
		ASSERT_NE(v.get("events_per_s"), nullptr) << line;
		ASSERT_NE(v.get("fill_pct"), nullptr) << line;
		ASSERT_NE(v.get("drops_per_s"), nullptr) << line;
		EXPECT_NE(v.get("drops_per_s")->get("dr_buf_open_x"), nullptr) << line;
	}
}

// The worker asks a DNS server over UDP: --port keeps the events with an
// endpoint on that port, with their tuples as addr:port->addr:port.
TEST(CaptureTool, SimPortFilterAndTuples)
{
	ToolRun r = run_tool({"--sim", "--port", "53"});
	ASSERT_EQ(r.status, 0) << r.err;
	const auto ls = lines(r.out);
	ASSERT_EQ(ls.size(), 6u) << "a sendto and a recvfrom in each of three rounds\n" << r.out;
	for (const std::string &line : ls)
		EXPECT_TRUE(line.find(" sendto X ") != std::string::npos || line.find(" recvfrom X ") != std::string::npos)
			<< line;
	EXPECT_NE(r.out.find("tuple=10.0.0.5:40000->10.0.0.53:53"), std::string::npos) << r.out;
	EXPECT_NE(r.out.find("tuple=10.0.0.53:53->10.0.0.5:40000"), std::string::npos) << r.out;

	// Port 40000 is the source of each sendto and the destination of each recvfrom, so the same
	// six events must pass. The 7 shows that a list matches if any of its ports does.
	r = run_tool({"--sim", "--port", "7,40000", "--json"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(lines(r.out).size(), 6u) << "either end's port";
	EXPECT_NE(r.out.find("\"src\": \"10.0.0.5\", \"sport\": 40000, \"dst\": \"10.0.0.53\", \"dport\": 53"),
		  std::string::npos)
		<< r.out;

	EXPECT_TRUE(lines(run_tool({"--sim", "--port", "54"}).out).empty());
	// One past the largest 16-bit port: a usage error, unlike port 54, which is valid and merely
	// matches nothing.
	EXPECT_EQ(run_tool({"--sim", "--port", "65536"}).status, 2);
}

TEST(CaptureTool, SimQueries)
{
	ToolRun r = run_tool({"--sim", "--versions"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "driver 10.1.0+driver\napi 10.0.0\nschema 4.5.0\ndecoder schema 4.5.0\n");

	r = run_tool({"--sim", "--proclist", "--json"});
	ASSERT_EQ(r.status, 0) << r.err;
	bool saw_tool = false;
	for (const std::string &line : lines(r.out)) {
		testjson::Value v;
		ASSERT_TRUE(testjson::parse(line, &v)) << line;
		// One matching line is enough; 400 is the tool's own process id in the simulated world.
		saw_tool |= v.get("pid")->as_int() == 400;
	}
	EXPECT_TRUE(saw_tool) << r.out;

	// Run without --sim: the schema is built into the binary and needs no driver.
	r = run_tool({"--schema"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, schema_json_document()) << "the very document morvo-schema prints";
}

TEST(CaptureTool, BadOptionsAreUsageErrors)
{
	// Many values lie just outside a limit: 65001 where 65000 is the largest snaplen, 512 where
	// 511 is the last system call, 9 where 8 is the last tracepoint. Others lack a value, reverse
	// a range or combine modes that exclude each other.
	const std::vector<std::vector<std::string>> cases = {
		{"--snaplen", "65001"},        {"--snaplen", "-1"},       {"--sampling", "3"},
		{"--sampling", "256"},         {"-e", "no_such_call"},    {"-e", "512"},
		{"--tp", "page_fault"},        {"--tp", "9"},             {"--fullcapture-ports", "9000-80"},
		{"--fullcapture-ports", "80"}, {"--statsd-port", "70000"}, {"-n", "0"},
		{"--duration", "soon"},        {"-p", "abc"},             {"--versions", "--schema"},
		{"--no-such-option"},          {"stray"},                 {"--snaplen"},
		{"-w"},                        {"--event-name", "nosuch"}, {"--tid", "x"},
		{"-r", "f", "--stats"},        {"-w", "f", "--versions"}, {"-r", "f", "--sim"},
		{"--sim", "--frames"},
	};
	for (const auto &args : cases) {
		// Most cases name neither --sim nor a device directory, so the options must be judged
		// before any device is opened; a missing module would end with status 1 instead of 2.
		const ToolRun r = run_tool(args);
		std::string joined;
		for (const auto &a : args)
			joined += a + " ";
		EXPECT_EQ(r.status, 2) << joined;
		EXPECT_NE(r.err.find("morvo-capture: "), std::string::npos) << joined << r.err;
		EXPECT_TRUE(r.out.empty()) << joined;
	}
	EXPECT_EQ(run_tool({"--help"}).status, 0);
}

TEST(CaptureTool, MissingModuleIsAClearRuntimeError)
{
	const ToolRun r = run_tool({"--dev-dir", "/nonexistent-morvo-dir"});
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("is the morvo module loaded?"), std::string::npos) << r.err;
}

/* Copies the file at `from` to `to` with mode 0755; false on any error. */
bool copy_executable(const std::string &from, const std::string &to)
{
	const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
	if (in < 0)
		return false;
	// O_EXCL makes the copy fail rather than overwrite something already at that path.
	const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
	bool ok = out >= 0;
	char buf[65536];
	ssize_t n;
	// Only a read of 0 is a proper end. A failed read or a short write clears `ok`, which stops
	// the loop and is kept for the result.
	while (ok && (n = read(in, buf, sizeof(buf))) != 0)
		ok = n > 0 && write(out, buf, (size_t)n) == n;
	close(in);
	// close comes first in the condition so that the file is closed after a failed copy too, and
	// its result counts because it can report a late write error. chmod then restores bits that
	// the umask took from the mode given to open.
	if (out >= 0)
		ok = close(out) == 0 && ok && chmod(to.c_str(), 0755) == 0;
	return ok;
}

TEST(CaptureTool, PermissionProblemIsNamed)
{
	/* A device node the caller may not open read-write: a root-only file
	 * seen by an unprivileged user (or by its non-root owner). Run as root,
	 * the tool runs as nobody from a copy in the case's own world-readable
	 * folder: the build tree may sit below a directory nobody can enter. */
	const bool as_nobody = geteuid() == 0;
	char dir[] = "/tmp/morvo-capture-test-XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	// mkdtemp creates the folder with mode 0700, which would keep nobody from reaching both the
	// node and the copied tool.
	ASSERT_EQ(chmod(dir, 0755), 0);
	const std::string node = std::string(dir) + "/morvo0";
	const int fd = open(node.c_str(), O_CREAT | O_WRONLY, 0400);
	ASSERT_GE(fd, 0);
	close(fd);
	ASSERT_EQ(chmod(node.c_str(), 0400), 0);
	std::string tool;
	if (as_nobody) {
		tool = std::string(dir) + "/morvo-capture";
		ASSERT_TRUE(copy_executable(tool_path(), tool)) << "copying the tool to " << tool;
	}
	// 65534 is the usual number of nobody. When the test is not run as root, `tool` is still empty
	// and run_tool falls back to the build tree's binary.
	const ToolRun r = run_tool({"--dev-dir", dir}, as_nobody ? 65534 : (uid_t)-1, tool);
	if (as_nobody)
		unlink(tool.c_str());
	// The clean-up stands before the checks because a failed ASSERT leaves the function at once.
	unlink(node.c_str());
	rmdir(dir);
	// Separates a child that could not switch user or start the binary from a genuine answer of
	// the tool.
	ASSERT_EQ(r.err.find("test set-up:"), std::string::npos) << r.err;
	EXPECT_EQ(r.status, 1);
	EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
	EXPECT_NE(r.err.find("run as root"), std::string::npos) << r.err;
}

TEST(CaptureTool, SimProcessEventsShowTheCommandLineAndTheEnvironmentOnRequest)
{
	ToolRun r = run_tool({"--sim", "--event-name", "execve,clone"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find(" true execve X res=0 exe=\"/bin/true\" args=-q tid="), std::string::npos) << r.out;
	EXPECT_NE(r.out.find(" sh clone X res=0 exe=\"sh\" args=-c 'cat /etc/hostname' tid="), std::string::npos) << r.out;
	// Neither field may appear unasked; the second run below requests both.
	EXPECT_EQ(r.out.find("env="), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("cgroups="), std::string::npos) << r.out;

	r = run_tool({"--sim", "--event-name", "execve", "--env", "--cgroups"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find(" cgroups=NA env=PATH=/bin tty=0 "), std::string::npos) << r.out;
}

TEST(CaptureTool, AFailedWriteEndsTheRunWithAMessageAndStatusOne)
{
	/* A full device, for the live output and for a capture file. */
	const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
	ASSERT_GE(full, 0);
	ToolRun r = run_tool({"--sim", "--duration", "0.2"}, (uid_t)-1, {}, full);
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_NE(r.err.find("cannot write the output: No space left on device"), std::string::npos) << r.err;
	EXPECT_EQ(r.err.find("summary: 0 events"), std::string::npos) << "not a success: " << r.err;
	r = run_tool({"--sim", "-w", "/dev/full"});
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_NE(r.err.find("cannot write the capture file: No space left on device"), std::string::npos) << r.err;
	close(full);

	/* A reader that went away: the pipe is closed before the tool writes. */
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	// The read end must be closed before run_tool forks; a child that inherited it would count as
	// a reader and its writes would not fail. Status 1 rather than -1 then shows that the tool
	// handled the error and was not killed by SIGPIPE.
	close(p[0]);
	r = run_tool({"--sim"}, (uid_t)-1, {}, p[1]);
	close(p[1]);
	EXPECT_EQ(r.status, 1) << r.err;
	EXPECT_NE(r.err.find("cannot write the output: Broken pipe"), std::string::npos) << r.err;
}

TEST(CaptureTool, TheToolsOwnThreadsAndTheSwitchesIntoThemAreLeftOutUnlessKept)
{
	ToolRun r = run_tool({"--sim", "--json"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.find("\"tid\": 400,"), std::string::npos) << r.out;
	// A switch is recorded under the thread that leaves the CPU, so those into the tool carry its
	// id in the "next" parameter rather than in "tid".
	EXPECT_EQ(r.out.find("\"next\": 400,"), std::string::npos) << r.out;
	r = run_tool({"--sim", "--json", "--keep-self"});
	ASSERT_EQ(r.status, 0) << r.err;
	// Type 9 is the write exit. One write in each of the three rounds makes 3.
	EXPECT_EQ(count_of(r.out, "\"tid\": 400, \"pid\": 400, \"comm\": \"morvo-capture\", \"type\": 9,"), 3u)
		<< "a write each round: " << r.out;
	EXPECT_EQ(count_of(r.out, "\"next\": 400,"), 3u) << r.out;
}

TEST(CaptureTool, WithADriverWithoutTheSkipCommandTheToolLeavesItselfOutAfterTheRing)
{
	/* The rings' "read=" counters against the lines printed: the driver
	 * records the tool's events, the tool drops them itself. */
	auto read_from_rings = [](const std::string &err) {
		// Adds up the number after each " read=", one per CPU line. The 6 skips the pattern itself
		// and strtoull stops at the first character that is not a digit: " read=12" and " read=30"
		// give 42.
		uint64_t n = 0;
		for (size_t at = err.find(" read="); at != std::string::npos; at = err.find(" read=", at + 1))
			n += std::strtoull(err.c_str() + at + 6, nullptr, 10);
		return n;
	};
	auto printed = [](const ToolRun &r) { return (uint64_t)lines(r.out).size(); };
	const std::vector<std::string> old_driver{"MORVO_SIM_ABSENT_IOCTLS=0x7323"};
	ToolRun r = run_tool({"--sim", "--json"}, (uid_t)-1, {}, -1, old_driver);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out.find("\"tid\": 400,"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("\"next\": 400,"), std::string::npos) << r.out;
	EXPECT_GT(read_from_rings(r.err), printed(r)) << "the driver kept them: " << r.err;
	EXPECT_EQ(r.err.find("warning"), std::string::npos) << "ENOTTY is expected, not warned about: " << r.err;
	const ToolRun driver_skips = run_tool({"--sim", "--json"});
	ASSERT_EQ(driver_skips.status, 0) << driver_skips.err;
	// When the driver does the skipping, nothing is read only to be thrown away, so the two counts
	// agree.
	EXPECT_EQ(read_from_rings(driver_skips.err), printed(driver_skips)) << driver_skips.err;
	EXPECT_EQ(driver_skips.out, r.out) << "the same lines either way";

	r = run_tool({"--sim", "--json", "--keep-self"}, (uid_t)-1, {}, -1, old_driver);
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(count_of(r.out, "\"tid\": 400, \"pid\": 400, \"comm\": \"morvo-capture\", \"type\": 9,"), 3u)
		<< "a write each round: " << r.out;
	EXPECT_EQ(count_of(r.out, "\"next\": 400,"), 3u) << r.out;
	// Equal again, now because --keep-self turns off the tool's own filter and everything read is
	// printed.
	EXPECT_EQ(read_from_rings(r.err), printed(r)) << r.err;

	// An entry that is not a number is refused instead of being ignored, so a mistyped list cannot
	// quietly test the wrong driver.
	EXPECT_EQ(run_tool({"--sim"}, (uid_t)-1, {}, -1, {"MORVO_SIM_ABSENT_IOCTLS=0x7323,x"}).status, 1);
}

TEST(CaptureTool, LinesNameTheProcessAndTheThreadsTrackedName)
{
	/* The worker's second thread calls itself "ticker" in the first round,
	 * after one getuid under its old name. */
	ToolRun r = run_tool({"--sim", "-c", "ticker", "--time", "raw"});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::vector<std::string> ls = lines(r.out);
	// One prctl from the first round and one getuid from each of the other two. The getuid of the
	// first round came before the renaming and is missing under this name.
	ASSERT_EQ(ls.size(), 3u) << r.out;
	// The line of the renaming call already shows the new name.
	EXPECT_NE(ls[0].find(" 1 1100 1101 ticker prctl X res=0 option=PR_SET_NAME arg2_str=\"ticker\""),
		  std::string::npos)
		<< ls[0];
	for (size_t i = 1; i < 3; i++)
		EXPECT_NE(ls[i].find(" 1 1100 1101 ticker getuid X uid=1000"), std::string::npos) << ls[i];
	// The limit of one stops at the thread's first event, which is still under the old name.
	r = run_tool({"--sim", "--tid", "1101", "-n", "1", "-q"});
	EXPECT_NE(r.out.find(" 1 1100 1101 worker getuid X"), std::string::npos) << "its name before: " << r.out;

	/* Time forms: since the start, raw nanoseconds; JSON's ts as a string. */
	r = run_tool({"--sim", "-n", "1", "--time", "rel"});
	// Four zeros after the point put the first event less than 100 microseconds after the start.
	EXPECT_EQ(r.out.rfind("+0.0000", 0), 0u) << r.out;
	r = run_tool({"--sim", "-n", "1", "--time", "raw"});
	// A raw time has 19 digits here; the prefix fixes 14 and leaves five, again less than 100
	// microseconds.
	EXPECT_EQ(r.out.rfind("17000000000000", 0), 0u) << r.out;
	r = run_tool({"--sim", "-n", "1", "--json", "--ts-string"});
	// Such a number is above 2^53, so a JSON reader that stores numbers as doubles would round it;
	// the quoted form keeps each digit.
	EXPECT_EQ(r.out.rfind("{\"ts\": \"17000000000000", 0), 0u) << r.out;
	EXPECT_EQ(run_tool({"--sim", "--time", "local"}).status, 2);
}

TEST(CaptureTool, SystemCallsWithoutTracepointsSelectOnlyTheirEvents)
{
	// --keep-self would bring in the switches to the tool as well, if the selection let other
	// events through.
	const ToolRun r = run_tool({"--sim", "-e", "write", "--keep-self"});
	ASSERT_EQ(r.status, 0) << r.err;
	ASSERT_FALSE(r.out.empty());
	for (const std::string &line : lines(r.out))
		EXPECT_NE(line.find(" write X "), std::string::npos) << line;
}

TEST(CaptureTool, OptionsMeanWhatTheySay)
{
	TempPath f;
	ASSERT_EQ(run_tool({"--sim", "-w", f.path}).status, 0);
	for (const std::vector<std::string> &live : std::vector<std::vector<std::string>>{
		     {"-e", "write"}, {"--tp", "sys_exit"}, {"--snaplen", "80"}, {"--sampling", "2"},
		     {"--drop-failed"}, {"--duration", "1"}, {"--keep-self"}, {"--dev-dir", "/dev"}}) {
		std::vector<std::string> args = {"-r", f.path};
		args.insert(args.end(), live.begin(), live.end());
		// Each option has a value that a live capture accepts, so the refusal comes from combining
		// it with -r.
		const ToolRun r = run_tool(args);
		EXPECT_EQ(r.status, 2) << live[0] << ": " << r.err;
		EXPECT_NE(r.err.find(live[0] + " steers a live capture"), std::string::npos) << r.err;
	}
	// The directory does not exist, so success shows that --version answers without opening a
	// device.
	ToolRun r = run_tool({"--version", "--dev-dir", "/nonexistent-morvo-dir"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "morvo-capture 10.1.0 (schema 4.5.0, capture files up to version 3)\n");
	r = run_tool({"--sim", "-n", "3", "-q"});
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(lines(r.out).size(), 3u);
	// -q drops the summary too, leaving standard error empty on success.
	EXPECT_TRUE(r.err.empty()) << r.err;
	r = run_tool({"--help"});
	EXPECT_NE(r.out.find("without --tp only their enter and exit events"), std::string::npos) << r.out;

	/* morvo-schema says how it is used. */
	std::string schema = tool_path();
	// 13 is the length of "morvo-capture". Searching from the end changes the file name and not a
	// directory of the same name further up the path.
	schema.replace(schema.rfind("morvo-capture"), 13, "morvo-schema");
	r = run_tool({"--help"}, (uid_t)-1, schema);
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.out.find("usage: "), std::string::npos) << r.out;
	EXPECT_EQ(run_tool({"--bogus"}, (uid_t)-1, schema).status, 2);
}

/* A capture file with the losses a live capture saw, read back. */
TEST(CaptureTool, LossRecordsOfAFileArePrintedInPlaceWithATotalAndCanFailTheRun)
{
	TempPath f;
	{
		// The file is written directly with the library, which gives exact losses that no
		// simulated run has to produce.
		morvo::CaptureWriter w;
		morvo::CaptureHeader h;
		h.schema_version = MORVO_SCHEMA_VERSION_PACKED;
		h.cpu_count = 2;
		ASSERT_EQ(w.open(f.path, h), 0);
		morvo::LossRecord loss{1700000000000000100ull, 1, {}};
		// The same 279 events are entered twice, as the total and under one category. The category
		// explains the total and does not add to it: the line below says 279 lost, not 558.
		loss.drops.v[morvo::DROP_BUFFER] = 279;
		loss.drops.v[morvo::DROP_FIRST_CATEGORY + 7] = 279;
		ASSERT_EQ(w.write_loss(loss), 0);
		// Moves the second record to ...150, so it must print after the first.
		loss.ts += 50;
		// Cleared first, or the 279 of the first record would be reported again.
		loss.drops = {};
		loss.drops.v[morvo::DROP_PAGE_FAULT] = 2;
		ASSERT_EQ(w.write_loss(loss), 0);
		ASSERT_EQ(w.close(), 0);
	}
	ToolRun r = run_tool({"-r", f.path, "--time", "raw"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(r.out, "1700000000000000100 1 LOST 279 events: dr_buf_other_x=279\n"
			 "1700000000000000150 1 LOST 2 events: dr_pf=2\n");
	// 279 and 2 make the 281; no event was stored, hence 0 printed.
	EXPECT_NE(r.err.find("summary: 0 events printed, 281 lost"), std::string::npos) << r.err;
	r = run_tool({"-r", f.path, "--json"});
	EXPECT_EQ(lines(r.out)[0], "{\"ts\": 1700000000000000100, \"cpu\": 1, \"lost\": 279, \"drops\": "
				   "{\"dr_buf_other_x\": 279}}");
	r = run_tool({"-r", f.path, "--fail-on-loss"});
	// Status 3 keeps a loss apart from a runtime error, 1, and a usage error, 2.
	EXPECT_EQ(r.status, 3) << r.err;
	EXPECT_EQ(lines(r.out).size(), 1u) << "the run ends at the first loss: " << r.out;
}

} // namespace
