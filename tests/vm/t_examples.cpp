/*
 * The agents of examples/, built against the staged install of libmorvo by
 * its pkg-config file (vm/check adds them to /extra beside this program),
 * on the real devices: each monitor runs while this program does what it
 * monitors, and its lines are checked. procmon sees a fork, the exec in the
 * child and the child's exit; netmon a TCP connection over loopback from
 * both ends.
 */
#include <poll.h>

#include "vmnet.h"

namespace {

/* A monitor started as a child, its output on two pipes. */
struct Monitor {
	pid_t pid = -1;
	int out = -1, err = -1;
	std::string err_text;

	explicit Monitor(const char *name)
	{
		const std::string path = std::string("/extra/") + name;
		if (!vmt::exists(path))
			VM_SKIP(path + " was not built (vm/check builds it with this program)");
		int o[2], e[2];
		CHECK(pipe(o) == 0 && pipe(e) == 0);
		pid = fork();
		CHECK(pid >= 0);
		if (pid == 0) {
			dup2(o[1], 1);
			dup2(e[1], 2);
			execl(path.c_str(), name, "--seconds", "60", (char *)nullptr);
			_exit(127);
		}
		close(o[1]);
		close(e[1]);
		out = o[0];
		err = e[0];
		/* Capturing once it says so. */
		const std::string ready = std::string(name) + ": capturing\n";
		while (err_text.find(ready) == std::string::npos) {
			pollfd p = {err, POLLIN, 0};
			CHECK_MSG(poll(&p, 1, 20000) == 1, "no word from " + path + ": " + err_text);
			char buf[256];
			const ssize_t n = read(err, buf, sizeof(buf));
			CHECK_MSG(n > 0, path + " ended early: " + err_text);
			err_text.append(buf, (size_t)n);
		}
	}

	/* Stops it (SIGTERM) and returns what it printed; it must end with 0. */
	std::string finish()
	{
		CHECK(kill(pid, SIGTERM) == 0);
		std::string text;
		char buf[4096];
		ssize_t n;
		while ((n = read(out, buf, sizeof(buf))) > 0)
			text.append(buf, (size_t)n);
		while ((n = read(err, buf, sizeof(buf))) > 0)
			err_text.append(buf, (size_t)n);
		int st = 0;
		CHECK_EQ(waitpid(pid, &st, 0), pid);
		pid = -1;
		CHECK_MSG(WIFEXITED(st) && WEXITSTATUS(st) == 0, "status " + std::to_string(st) + ": " + err_text);
		return text;
	}

	~Monitor()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			waitpid(pid, nullptr, 0);
		}
		if (out >= 0)
			close(out);
		if (err >= 0)
			close(err);
	}
};

std::vector<std::string> lines_of(const std::string &text)
{
	std::vector<std::string> lines;
	std::istringstream in(text);
	for (std::string l; std::getline(in, l);)
		lines.push_back(l);
	return lines;
}

/* The one line that starts with `head`, among all. */
std::string line_starting(const std::string &text, const std::string &head)
{
	std::vector<std::string> found;
	for (const std::string &l : lines_of(text))
		if (l.compare(0, head.size(), head) == 0)
			found.push_back(l);
	CHECK_MSG(found.size() == 1, std::to_string(found.size()) + " lines '" + head + "...' in:\n" + text);
	return found[0];
}

VM_TEST(procmon_reports_the_fork_the_childs_exec_and_its_exit)
{
	CHECK_EQ(vmt::load_module(), 0);
	Monitor m("procmon");
	const pid_t me = getpid();
	const pid_t child = fork();
	CHECK(child >= 0);
	if (child == 0) {
		execl("/bin/true", "true", (char *)nullptr);
		_exit(127);
	}
	int st = 0;
	CHECK_EQ(waitpid(child, &st, 0), child);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	const std::string text = m.finish();
	const std::string c = std::to_string(child);
	CHECK_EQ(line_starting(text, "fork " + std::to_string(me) + " " + c + " "),
		 "fork " + std::to_string(me) + " " + c + " t_examples");
	CHECK_EQ(line_starting(text, "exec " + c + " "), "exec " + c + " true /bin/true");
	CHECK_EQ(line_starting(text, "exit " + c + " "), "exit " + c + " true 0");
	CHECK_MSG(text.find("execfail " + c) == std::string::npos, text);
	CHECK_MSG(text.find("lost ") == std::string::npos, "losses in a quiet guest:\n" + text);
}

VM_TEST(netmon_reports_both_ends_of_a_tcp_connection)
{
	vmt::loopback_up();
	CHECK_EQ(vmt::load_module(), 0);
	Monitor m("netmon");
	const int srv = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	const int cli = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	CHECK(srv >= 0 && cli >= 0);
	sockaddr_storage any = vmt::loopback(AF_INET, 0);
	CHECK(bind(srv, (sockaddr *)&any, sizeof(sockaddr_in)) == 0);
	CHECK(listen(srv, 1) == 0);
	const uint16_t port = vmt::local_port(srv);
	sockaddr_storage to = vmt::loopback(AF_INET, port);
	CHECK(connect(cli, (sockaddr *)&to, sizeof(sockaddr_in)) == 0);
	const int acc = accept4(srv, nullptr, nullptr, SOCK_CLOEXEC);
	CHECK(acc >= 0);
	const uint16_t cport = vmt::local_port(cli);
	close(acc);
	close(cli);
	close(srv);
	const std::string text = m.finish();
	const std::string me = std::to_string(getpid());
	const std::string server = "127.0.0.1:" + std::to_string(port), client = "127.0.0.1:" + std::to_string(cport);
	CHECK_EQ(line_starting(text, "connect " + me + " "),
		 "connect " + me + " t_examples " + client + " -> " + server + " res=0");
	const std::string a = line_starting(text, "accept " + me + " ");
	CHECK_MSG(a.find(server) != std::string::npos && a.find(client) != std::string::npos, a);
	const std::string fd = " fd=" + std::to_string(acc);
	CHECK_MSG(a.size() > fd.size() && a.compare(a.size() - fd.size(), fd.size(), fd) == 0, a);
}

} // namespace

VM_TEST_MAIN()
