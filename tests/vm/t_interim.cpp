/*
 * Checks of the interim module entry points (delete together with
 * driver/src/platform/linux/interim_module_init.c): the shim's tracepoint,
 * per-CPU, user-memory and log functions seen working in the real kernel.
 */
#include <sched.h>
#include <sys/syscall.h>

#include <thread>

#include "vmtest.h"

namespace {

void getppid_on_cpu(int cpu, int calls)
{
	cpu_set_t set;
	CPU_ZERO(&set);
	CPU_SET(cpu, &set);
	// Pid 0 means the calling thread, so each worker moves only itself before it makes its calls.
	sched_setaffinity(0, sizeof(set), &set);
	for (int i = 0; i < calls; i++)
		syscall(SYS_getppid);
}

} // namespace

VM_TEST(sys_exit_probe_counts_getppid_on_every_cpu)
{
	vmt::Kmsg log;
	CHECK_EQ(vmt::load_module(), 0);
	CHECK_MSG(log.has("morvo: interim module loaded, " + std::to_string(vmt::possible_cpus()) +
			  " possible CPUs"),
		  log.dump());
	const int cpus = vmt::possible_cpus();
	std::vector<std::thread> threads;
	for (int cpu = 0; cpu < cpus; cpu++)
		threads.emplace_back(getppid_on_cpu, cpu, 1000);
	// All calls must be over before the unload, because the expected total is fixed at 1000 per
	// CPU: with 4 CPUs the unload line has to say 4000.
	for (std::thread &t : threads)
		t.join();
	CHECK_EQ(vmt::unload_module(), 0);
	CHECK_MSG(log.has("morvo: interim module unloaded, " + std::to_string(1000 * cpus) +
			  " getppid exits seen"),
		  log.dump());
}

VM_TEST(probe_reads_user_memory_of_the_caller)
{
	vmt::Kmsg log;
	CHECK_EQ(vmt::load_module(), 0);
	CHECK(chdir("/morvo-probe/xyz") != 0);
	// The log line is matched by thread id, so another thread's failed chdir cannot satisfy the
	// check; -2 is -ENOENT, as the path does not exist.
	const long tid = syscall(SYS_gettid);
	CHECK_EQ(vmt::unload_module(), 0);
	CHECK_MSG(log.has("morvo: interim: tid " + std::to_string(tid) +
			  " chdir /morvo-probe/xyz failed with -2"),
		  log.dump());
}

VM_TEST_MAIN()
