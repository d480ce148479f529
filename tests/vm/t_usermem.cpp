/*
 * User memory read in probe context, on the pages that differ by CPU model
 * (vm/check runs these on each of MORVO_CPUS). fork leaves every page of the
 * child "old" (access flag clear); on CPUs that leave the access flag to
 * software (ARMv8.0, the emulated cortex-a57) the first access to such a
 * page faults, and a non-faulting read, which must not service that fault,
 * fails on it although the page is present. The child's clone exit is
 * recorded before it runs any code of its own, so its argument area is
 * still old then: the event must carry it all the same. A page that is not
 * there (unmapped) or not readable (PROT_NONE) still reads as nothing.
 */
#include <sys/mman.h>

#include "vmcapture.h"

namespace {

constexpr uint16_t EV_CLONE_X = 223;
constexpr uint32_t NR_CLONE = 220;

/* The argument area of this process as the kernel keeps it: exe (the first
 * string) and the rest, NUL-separated. */
struct Args {
	std::string exe;
	std::string rest;
};

Args own_args()
{
	const std::string all = vmt::read_file("/proc/self/cmdline");
	const size_t nul = all.find('\0');
	CHECK(nul != std::string::npos);
	return {all.substr(0, nul), all.substr(nul + 1)};
}

/* The argument area's page range of this process. */
void arg_pages(unsigned long *first, unsigned long *end)
{
	unsigned long arg_start = 0, arg_end = 0;
	CHECK(vmt::arg_area(&arg_start, &arg_end));
	const unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
	*first = arg_start & ~(page - 1);
	*end = (arg_end + page - 1) & ~(page - 1);
}

/* The child's state, set before the fork (its code runs on a stack of its
 * own, without the test's locals). */
int g_fds[2];
unsigned long g_first, g_end;

/* The child: clones three times with the raw call, touching nothing of its
 * own argument area: as it is (old pages, fresh from fork), made PROT_NONE,
 * and unmapped; the grandchildren exit at once, and the pipe carries their
 * pids. It runs on a stack of its own, so the argument pages can go. */
void clone_three_times()
{
	long kids[3] = {};
	for (int round = 0; round < 3; round++) {
		if (round == 1 && syscall(SYS_mprotect, g_first, g_end - g_first, PROT_NONE) != 0)
			syscall(SYS_exit_group, 2);
		if (round == 2 && syscall(SYS_munmap, g_first, g_end - g_first) != 0)
			syscall(SYS_exit_group, 2);
		const long g = syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
		if (g == 0)
			syscall(SYS_exit, 0);
		int st = 0;
		if (g < 0 || syscall(SYS_wait4, g, &st, 0, 0) != g)
			syscall(SYS_exit_group, 3);
		kids[round] = g;
	}
	syscall(SYS_write, g_fds[1], kids, sizeof(kids));
	syscall(SYS_exit_group, 0);
}

vmt::Events clone_exits(const vmt::Events &all, int64_t tid)
{
	return vmt::select(all, [&](const vmt::Event &e) { return e.type() == EV_CLONE_X && e.tid() == tid; });
}

} // namespace

VM_TEST(forked_children_carry_exe_and_args_and_unreadable_pages_none)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT, vmt::TP_FORK}, {NR_CLONE});
	const Args args = own_args();
	unsigned long first = 0, end = 0;
	arg_pages(&first, &end);
	CHECK(first && end > first);

	CHECK_EQ(pipe(g_fds), 0);
	g_first = first;
	g_end = end;
	const pid_t child = fork();
	if (child == 0)
		vmt::run_on_own_stack(clone_three_times);
	close(g_fds[1]);
	long kids[3] = {};
	CHECK_EQ(read(g_fds[0], kids, sizeof(kids)), (ssize_t)sizeof(kids));
	int st = 0;
	CHECK_EQ(waitpid(child, &st, 0), child);
	CHECK_EQ(st, 0);

	/* PREEMPT_RT reads no page through the lookup (usermem.c): there an old
	 * page reads as absent, which only a CPU with hardware access flags
	 * avoids; the unreadable rounds hold everywhere. */
	const bool lookup = !vmt::preempt_rt();
	const vmt::Events all = c.drain();
	/* The fork of the child itself, in the child: its pages are old. */
	const vmt::Events own = clone_exits(all, child);
	const vmt::Events first_side =
		vmt::select(own, [](const vmt::Event &e) { return e.i("res") == 0; });
	CHECK_MSG(first_side.size() == 1, vmt::summary(all));
	if (lookup) {
		CHECK_EQ(first_side[0].text("exe"), args.exe);
		CHECK_EQ(first_side[0].raw("args"), args.rest);
	}
	for (int round = 0; round < 3; round++) {
		const bool readable = round == 0;
		const std::string what = "round " + std::to_string(round);
		/* The child's side of each clone, then the grandchild's. */
		const vmt::Events parent_side =
			vmt::select(own, [&](const vmt::Event &e) { return e.i("res") == kids[round]; });
		CHECK_MSG(parent_side.size() == 1, what + ": " + vmt::summary(all));
		const vmt::Events kid_side = clone_exits(all, kids[round]);
		CHECK_MSG(kid_side.size() == 1, what + ": " + vmt::summary(all));
		for (const vmt::Event &e : {parent_side[0], kid_side[0]}) {
			if (readable && !lookup)
				continue;
			CHECK_MSG(e.text("exe") == (readable ? args.exe : ""), what + " exe " + e.text("exe"));
			CHECK_MSG(e.raw("args") == (readable ? args.rest : ""), what);
		}
	}
}

VM_TEST_MAIN()
