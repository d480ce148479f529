/*
 * morvo-capture itself in the real kernel (vm/check adds the tool to the
 * boot as /extra/morvo-capture): a capture of an idle machine stores
 * nothing of its own (the driver leaves the tool's thread group out, the
 * switches into it included) and so finds nothing to wake for, and its
 * reader backs off; with --keep-self its own events are there.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "capture_stream.h"
#include "vmcapture.h"

namespace {

const char *const TOOL = "/extra/morvo-capture";

/* The tool writing `path` (stderr to path.err), started. */
pid_t start_tool(const std::string &path, bool keep_self)
{
	const pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		const int err = open((path + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (err >= 0)
			dup2(err, 2);
		if (keep_self)
			execl(TOOL, TOOL, "-w", path.c_str(), "--keep-self", (char *)nullptr);
		else
			execl(TOOL, TOOL, "-w", path.c_str(), (char *)nullptr);
		_exit(127);
	}
	return pid;
}

void stop_tool(pid_t pid, const std::string &path)
{
	CHECK_EQ(kill(pid, SIGINT), 0);
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	CHECK_MSG(WIFEXITED(st) && WEXITSTATUS(st) == 0, vmt::read_file(path + ".err"));
}

/* Times the tool went to sleep: its voluntary context switches. */
long sleeps_of(pid_t pid)
{
	std::istringstream in(vmt::read_file("/proc/" + std::to_string(pid) + "/status"));
	for (std::string line; std::getline(in, line);)
		if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
			return std::atol(line.c_str() + 24);
	return -1;
}

/* Events of the file that are the tool's (pid, single-threaded), or the
 * switches into it. */
size_t own_events(const std::string &path, pid_t pid, uint32_t *format)
{
	morvo::CaptureStream file;
	CHECK_MSG(file.open(path) == 0, file.error());
	*format = file.header().format_version;
	size_t own = 0;
	morvo::CaptureItem it;
	int r;
	while ((r = file.next(&it)) > 0) {
		if (it.kind != morvo::CaptureItem::Kind::event)
			continue;
		vmt::Event ev{it.item.cpu, it.item.record};
		if (ev.tid() == pid)
			own++;
		else if (ev.type() == PPME_SWITCH_2_E && ev.i("next") == pid)
			own++;
	}
	CHECK_MSG(r == 0, file.error());
	return own;
}

} // namespace

VM_TEST(an_idle_capture_stores_nothing_of_its_own_and_its_reader_backs_off)
{
	CHECK_EQ(vmt::load_module(), 0);
	const std::string path = "/tmp/idle.morvo";
	const pid_t pid = start_tool(path, false);
	usleep(300000); /* set up */
	const long before = sleeps_of(pid);
	usleep(1000000);
	const long slept = sleeps_of(pid) - before;
	stop_tool(pid, path);
	uint32_t format = 0;
	CHECK_EQ(own_events(path, pid, &format), (size_t)0);
	CHECK_EQ(format, morvo::CAPTURE_FORMAT_VERSION);
	/* At 500 us a pass it would sleep 2000 times a second; backing off to
	 * 50 ms while nothing comes, it sleeps a few times for each wake-up
	 * of the idle machine's own threads. */
	CHECK_MSG(before >= 0 && slept < 600, "slept " + std::to_string(slept) + " times in a second");
	unlink(path.c_str());
}

VM_TEST(with_keep_self_the_tools_own_events_are_stored)
{
	CHECK_EQ(vmt::load_module(), 0);
	const std::string path = "/tmp/self.morvo";
	const pid_t pid = start_tool(path, true);
	usleep(300000);
	stop_tool(pid, path);
	uint32_t format = 0;
	CHECK(own_events(path, pid, &format) > 0);
	unlink(path.c_str());
}

VM_TEST_MAIN()
