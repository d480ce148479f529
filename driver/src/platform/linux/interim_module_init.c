/*
 * INTERIM module entry points, to be deleted once the core provides
 * ploz_init/ploz_exit and the device operations; while this file exists,
 * Kbuild leaves out module.c, the real glue (and with it the parameters and
 * metadata).
 *
 * Until then they prove that the core links into morvo.ko and that the shim
 * works in a real kernel: a sys_exit probe counts the getppid calls of user
 * tasks per CPU, and reads the path of a failed chdir below "/morvo-probe/"
 * through the probe-side user-memory copy, logging it.
 */
#include <linux/module.h>

#include "shim.h"

MODULE_LICENSE("Dual MIT/GPL");

#define NR_GETPPID 173
#define NR_CHDIR 49

static plat_tracepoint *sys_exit_tp;
static plat_u64 *exit_counts;

static void find_sys_exit(plat_tracepoint *tp, void *priv)
{
	if (!strcmp(plat_tracepoint_name(tp), "sys_exit"))
		sys_exit_tp = tp;
}

static void interim_sys_exit(void *data, plat_regs *regs, long ret)
{
	plat_s64 nr = plat_regs_syscall_nr(regs);
	plat_task *cur = plat_current();
	char path[32];
	plat_u64 left;

	if (plat_task_is_kthread(cur))
		return;
	if (nr == NR_GETPPID) {
		(*(plat_u64 *)plat_per_cpu_ptr(exit_counts, plat_smp_processor_id()))++;
		return;
	}
	if (nr != NR_CHDIR || ret >= 0)
		return;
	plat_pagefault_disable();
	left = plat_copy_from_user_inatomic(path, plat_regs_orig_arg0(regs), sizeof(path) - 1);
	plat_pagefault_enable();
	path[sizeof(path) - 1 - left] = '\0';
	if (!strncmp(path, "/morvo-probe/", 13))
		plat_log(PLAT_LOG_INFO, "morvo: interim: tid %d chdir %s failed with %ld\n",
			 plat_task_pid(cur), path, ret);
}

static int __init interim_init(void)
{
	int err;

	plat_for_each_kernel_tracepoint(find_sys_exit, NULL);
	if (!sys_exit_tp)
		return -ENOENT;
	exit_counts = plat_alloc_percpu(sizeof(plat_u64), sizeof(plat_u64));
	if (!exit_counts)
		return -ENOMEM;
	err = plat_tracepoint_probe_register(sys_exit_tp, (void *)interim_sys_exit, NULL);
	if (err) {
		plat_free_percpu(exit_counts);
		return err;
	}
	plat_log(PLAT_LOG_INFO, "morvo: interim module loaded, %u possible CPUs\n", plat_nr_cpu_ids());
	return 0;
}

static void __exit interim_exit(void)
{
	plat_u64 total = 0;
	plat_u32 cpu;

	plat_tracepoint_probe_unregister(sys_exit_tp, (void *)interim_sys_exit, NULL);
	plat_tracepoint_synchronize();
	for (cpu = 0; cpu < plat_nr_cpu_ids(); cpu++)
		if (plat_cpu_possible(cpu))
			total += *(plat_u64 *)plat_per_cpu_ptr(exit_counts, cpu);
	plat_free_percpu(exit_counts);
	plat_log(PLAT_LOG_INFO, "morvo: interim module unloaded, %llu getppid exits seen\n", total);
}

module_init(interim_init);
module_exit(interim_exit);
