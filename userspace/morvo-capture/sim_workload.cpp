/*
 * The simulated world behind --sim and its workload; see sim_workload.h.
 * An empty unit under MORVO_NO_SIM.
 *
 * The workload acts as the kernel would around each call: user memory is
 * written before the exit event fires (so a read's data is there), the
 * fork, exec, signal and exit tracepoints fire in the task they belong to,
 * and the clock moves on by a microsecond per clock read, so the events of
 * the two CPUs merge back into the order they happened in.
 */
#ifndef MORVO_NO_SIM

#include "sim_workload.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sim/devices.h"
#include "platform/sim/exec_model.h"
#include "platform/sim/net_model.h"
#include "sim_backend.h"

namespace capture {

namespace {

using sim::u64;

/* arm64 system-call numbers. */
enum : long {
	NR_OPENAT = 56,
	NR_CLOSE = 57,
	NR_READ = 63,
	NR_WRITE = 64,
	NR_EXIT_GROUP = 94,
	NR_NANOSLEEP = 101,
	NR_KILL = 129,
	NR_PRCTL = 167,
	NR_GETPID = 172,
	NR_GETUID = 174,
	NR_SENDTO = 206,
	NR_RECVFROM = 207,
	NR_CLONE = 220,
	NR_EXECVE = 221,
	NR_WAIT4 = 260,
};

constexpr long AT_FDCWD = -100;
constexpr long O_RDONLY_CLOEXEC = 02000000;
constexpr int SIGCHLD_NR = 17;
constexpr int SIGTERM_NR = 15;
constexpr long PR_SET_NAME_NR = 15;

/* User addresses of the workload's buffers. */
constexpr u64 PATH_ADDR = 0x10000;
constexpr u64 ARGV_ADDR = 0x11000;
constexpr u64 ENVP_ADDR = 0x12000;
constexpr u64 STRINGS_ADDR = 0x13000;
constexpr u64 BUF_ADDR = 0x20000;
constexpr u64 TIMESPEC_ADDR = 0x30000;
constexpr u64 SOCKADDR_ADDR = 0x31000;
constexpr u64 SOCKLEN_ADDR = 0x32000;
constexpr u64 NAME_ADDR = 0x33000;
/* Where a process keeps its own argument and environment strings. */
constexpr u64 ARG_AREA_ADDR = 0x40000;
constexpr u64 ENV_AREA_ADDR = 0x41000;

/* The worker's UDP socket, and the DNS server it asks. */
constexpr u64 WORKER_UDP_FD = 5;
constexpr uint8_t DNS_SERVER_SOCKADDR[16] = {2, 0, 0, 53, 10, 0, 0, 53};

/* Ring size of the simulated module: small, the tool reads between rounds. */
constexpr const char *MODULE_PARAMS = "g_buffer_bytes_dim=262144";

std::string le64(u64 v)
{
	std::string s(8, '\0');
	std::memcpy(s.data(), &v, 8);
	return s;
}

class World {
public:
	std::vector<sim::Task *> tasks;

	sim::Task *add(sim::Task *t)
	{
		tasks.push_back(t);
		return t;
	}

	int resolve(int64_t tid, morvo::ThreadInfo *out) const
	{
		for (const sim::Task *t : tasks)
			if (t->pid == tid) {
				out->tgid = t->tgid;
				out->comm.assign(t->comm, strnlen(t->comm, sizeof(t->comm)));
				return 0;
			}
		return -ESRCH;
	}

	int list(std::vector<std::pair<int64_t, morvo::ThreadInfo>> *out) const
	{
		for (const sim::Task *t : tasks) {
			morvo::ThreadInfo info;
			if (resolve(t->pid, &info) == 0)
				out->emplace_back(t->pid, std::move(info));
		}
		return 0;
	}
};

class SimWorkload final : public Workload {
public:
	SimWorkload(World &world, sim::Task *tool, sim::Task *shell, sim::Task *worker, sim::Task *ticker,
		    uint64_t rounds)
		: m_world(world), m_tool(tool), m_shell(shell), m_worker(worker), m_ticker(ticker), m_rounds(rounds)
	{
	}

	bool step() override
	{
		shell_round();
		worker_round();
		return ++m_done < m_rounds;
	}

private:
	void shell_round()
	{
		sim::CpuScope cpu(0);
		sim::CurrentScope as(m_shell);
		sim::syscall(NR_GETPID, {}, m_shell->tgid);
		sim::put_user_bytes(m_shell, PATH_ADDR, std::string("/etc/hostname\0", 14));
		sim::syscall(NR_OPENAT, {(u64)AT_FDCWD, PATH_ADDR, (u64)O_RDONLY_CLOEXEC, 0}, 3);
		sim::put_user_bytes(m_shell, BUF_ADDR, "morvo-sim\n");
		sim::syscall(NR_READ, {3, BUF_ADDR, 64}, 10);
		sim::syscall(NR_CLOSE, {3}, 0);
		sim::put_user_bytes(m_shell, BUF_ADDR, "hello from sh\n");
		sim::syscall(NR_WRITE, {1, BUF_ADDR, 14}, 14);

		/* fork: the parent's exit, the fork tracepoint, the child's exit.
		 * The child's address space is a copy of the parent's. */
		sim::Task *child = m_world.add(sim::create_process(0, "sh", m_shell));
		give_areas(child, SHELL_ARGV, SHELL_ENVP);
		sim::syscall(NR_CLONE, {SIGCHLD_NR, 0, 0, 0, 0}, child->pid);
		sim::fire_process_fork(m_shell, child);
		{
			sim::CurrentScope in_child(child);
			sim::syscall(NR_CLONE, {SIGCHLD_NR, 0, 0, 0, 0}, 0);
			exec(child);
		}
		sim::syscall(NR_KILL, {(u64)child->pid, SIGTERM_NR}, 0);
		sim::fire_sched_switch(m_shell, child);
		{
			sim::CurrentScope in_child(child);
			sim::SigInfo info;
			info.signo = SIGTERM_NR;
			info.pid = m_shell->pid;
			sim::fire_signal_deliver(SIGTERM_NR, &info);
			sim::Regs regs = sim::make_syscall_regs(NR_EXIT_GROUP, {128 + SIGTERM_NR});
			sim::fire_sys_enter(regs, NR_EXIT_GROUP);
			child->exit_code = SIGTERM_NR;
			child->flags |= sim::PF_EXITING;
			sim::fire_process_exit(child);
		}
		sim::fire_sched_switch(child, m_shell);
		sim::syscall(NR_WAIT4, {(u64)-1, 0, 0, 0}, child->pid);
	}

public:
	static inline const std::vector<std::string> SHELL_ARGV = {"sh", "-c", "cat /etc/hostname"};
	static inline const std::vector<std::string> SHELL_ENVP = {"PATH=/bin", "HOME=/root"};

	/* The argument and environment areas a process starts with. */
	static void give_areas(sim::Task *t, const std::vector<std::string> &argv, const std::vector<std::string> &envp)
	{
		sim::set_arg_area(t, ARG_AREA_ADDR, argv);
		sim::set_env_area(t, ENV_AREA_ADDR, envp);
	}

private:
	void exec(sim::Task *t)
	{
		sim::put_user_bytes(t, STRINGS_ADDR, std::string("/bin/true\0-q\0PATH=/bin\0", 23));
		sim::put_user_bytes(t, ARGV_ADDR, le64(STRINGS_ADDR) + le64(STRINGS_ADDR + 10) + le64(0));
		sim::put_user_bytes(t, ENVP_ADDR, le64(STRINGS_ADDR + 13) + le64(0));
		sim::Regs regs = sim::make_syscall_regs(NR_EXECVE, {STRINGS_ADDR, ARGV_ADDR, ENVP_ADDR});
		sim::fire_sys_enter(regs, NR_EXECVE);
		sim::set_comm(t, "true");
		give_areas(t, {"/bin/true", "-q"}, {"PATH=/bin"});
		sim::Binprm bprm;
		bprm.filename = "/bin/true";
		sim::fire_process_exec(t, t->pid, &bprm);
		regs.regs[0] = 0;
		sim::fire_sys_exit(regs, 0);
	}

	void worker_round()
	{
		sim::CpuScope cpu(1);
		sim::CurrentScope as(m_worker);
		sim::put_user_bytes(m_worker, TIMESPEC_ADDR, le64(0) + le64(1000000));
		sim::syscall(NR_NANOSLEEP, {TIMESPEC_ADDR, 0}, 0);
		sim::syscall(NR_GETUID, {}, 1000);
		sim::syscall(NR_READ, {0, BUF_ADDR, 16}, -EAGAIN);
		sim::put_user_bytes(m_worker, BUF_ADDR, "worker: tick\n");
		sim::syscall(NR_WRITE, {2, BUF_ADDR, 13}, 13);

		/* A DNS question and its answer on an unconnected UDP socket. */
		sim::put_user_bytes(m_worker, SOCKADDR_ADDR,
				    std::string((const char *)DNS_SERVER_SOCKADDR, sizeof(DNS_SERVER_SOCKADDR)));
		sim::put_user_bytes(m_worker, BUF_ADDR, "query");
		sim::syscall(NR_SENDTO, {WORKER_UDP_FD, BUF_ADDR, 5, 0, SOCKADDR_ADDR, 16}, 5);
		sim::put_user_bytes(m_worker, SOCKLEN_ADDR, std::string("\x10\0\0\0", 4));
		sim::put_user_bytes(m_worker, BUF_ADDR, "reply");
		sim::syscall(NR_RECVFROM, {WORKER_UDP_FD, BUF_ADDR, 64, 0, SOCKADDR_ADDR, SOCKLEN_ADDR}, 5);
		/* The worker's second thread names itself in the first round. */
		sim::fire_sched_switch(m_worker, m_ticker);
		{
			sim::CurrentScope in_thread(m_ticker);
			sim::syscall(NR_GETUID, {}, 1000);
			if (m_done == 0) {
				sim::put_user_bytes(m_ticker, NAME_ADDR, std::string("ticker\0", 7));
				sim::set_comm(m_ticker, "ticker");
				sim::syscall(NR_PRCTL, {PR_SET_NAME_NR, NAME_ADDR, 0, 0, 0}, 0);
			}
		}
		/* The capture tool itself runs on this CPU too, and writes what
		 * it has read. */
		sim::fire_sched_switch(m_ticker, m_tool);
		{
			sim::CurrentScope as_tool(m_tool);
			sim::put_user_bytes(m_tool, BUF_ADDR, "events\n");
			sim::syscall(NR_WRITE, {1, BUF_ADDR, 7}, 7);
		}
		sim::fire_sched_switch(m_tool, sim::init_task());
	}

	World &m_world;
	sim::Task *m_tool;
	sim::Task *m_shell;
	sim::Task *m_worker;
	sim::Task *m_ticker;
	uint64_t m_rounds;
	uint64_t m_done = 0;
};

/* MORVO_SIM_ABSENT_IOCTLS: the commands the simulated module lacks; false
 * (with a message) for a word that is not a command number. */
bool absent_ioctls_from_env(std::vector<unsigned int> *out)
{
	const char *env = std::getenv("MORVO_SIM_ABSENT_IOCTLS");
	if (!env || !*env)
		return true;
	const char *p = env;
	for (;;) {
		char *end = nullptr;
		errno = 0;
		const unsigned long cmd = std::strtoul(p, &end, 0);
		if (end == p || errno || cmd > UINT32_MAX || (*end && *end != ',')) {
			std::fprintf(stderr, "morvo-capture: MORVO_SIM_ABSENT_IOCTLS: not a list of command numbers: %s\n",
				     env);
			return false;
		}
		out->push_back((unsigned int)cmd);
		if (!*end)
			return true;
		p = end + 1;
	}
}

class Session final : public SimSession {
public:
	explicit Session(const Options &opts)
	{
		sim::Config cfg;
		cfg.possible_cpus = 2;
		cfg.online_cpus = 2;
		m_config_ok = absent_ioctls_from_env(&cfg.absent_ioctls);
		sim::reset(cfg);
		sim::set_time_ns(1700000000ull * 1000000000ull);
		sim::set_time_step(1000);
		m_tool = m_world.add(sim::create_process(400, "morvo-capture"));
		m_shell = m_world.add(sim::create_process(1000, "sh"));
		SimWorkload::give_areas(m_shell, SimWorkload::SHELL_ARGV, SimWorkload::SHELL_ENVP);
		m_worker = m_world.add(sim::create_process(1100, "worker"));
		SimWorkload::give_areas(m_worker, {"worker", "--udp"}, {"PATH=/bin"});
		m_ticker = m_world.add(sim::create_thread(m_worker, 1101));
		sim::install_socket(m_worker, WORKER_UDP_FD,
				    sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"10.0.0.5", 40000}));
		/* Without a stopping rule the demo is a few rounds; with one, the
		 * workload goes on until the rule stops the capture. */
		m_rounds = opts.count || opts.duration ? UINT64_MAX : 3;
	}

	~Session() override { sim::devices_teardown(); }

	int load()
	{
		if (!m_config_ok)
			return -EINVAL;
		const int r = sim::load_module(MODULE_PARAMS);
		if (r < 0)
			std::fprintf(stderr, "morvo-capture: the simulated module did not load: %s\n", std::strerror(-r));
		return r;
	}

	std::unique_ptr<morvo::Backend> take_backend() override
	{
		return morvo::make_sim_backend(
			m_tool, [this](int64_t tid, morvo::ThreadInfo *out) { return m_world.resolve(tid, out); },
			[this](std::vector<std::pair<int64_t, morvo::ThreadInfo>> *out) { return m_world.list(out); });
	}

	std::unique_ptr<Workload> take_workload() override
	{
		return std::make_unique<SimWorkload>(m_world, m_tool, m_shell, m_worker, m_ticker, m_rounds);
	}

private:
	bool m_config_ok = true;
	World m_world;
	sim::Task *m_tool = nullptr;
	sim::Task *m_shell = nullptr;
	sim::Task *m_worker = nullptr;
	sim::Task *m_ticker = nullptr;
	uint64_t m_rounds = 3;
};

} // namespace

std::unique_ptr<SimSession> start_sim_session(const Options &opts)
{
	auto s = std::make_unique<Session>(opts);
	if (s->load() < 0)
		return nullptr;
	return s;
}

} // namespace capture

#endif
