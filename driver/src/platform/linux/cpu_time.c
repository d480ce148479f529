/*
 * CPU numbers, CPU masks and the wall clock.
 *
 * Probe context: none of these sleeps or takes a lock. The CPU number is
 * only meaningful while preemption is disabled, which the callers ensure.
 */
#include <linux/cpumask.h>
#include <linux/sched.h>
#include <linux/smp.h>
#include <linux/ktime.h>
#include <linux/timekeeping.h>

#include "shim.h"
#include "platform/cpu_time.h"

/*
 * For the core's inline plat_smp_processor_id (platform/cpu_time.h): where
 * task_cpu() reads, the cpu field of the thread_info inside the task. The
 * scheduler keeps it equal to the CPU a running task is on (task_rq() of
 * current is that CPU's run queue), so with preemption disabled it is
 * smp_processor_id().
 */
#ifndef CONFIG_THREAD_INFO_IN_TASK
#error "the inline CPU number needs thread_info inside task_struct"
#endif
const plat_u32 plat_task_cpu_offset =
	offsetof(struct task_struct, thread_info) + offsetof(struct thread_info, cpu);
_Static_assert(sizeof(((struct thread_info *)0)->cpu) == sizeof(plat_u32), "cpu is 32 bits");

plat_u32 plat_smp_processor_id(void)
{
	return smp_processor_id();
}

plat_u32 plat_nr_cpu_ids(void)
{
	return nr_cpu_ids;
}

/* The masks are only defined below nr_cpu_ids; beyond it no CPU exists. */
int plat_cpu_possible(plat_u32 cpu)
{
	return cpu < nr_cpu_ids && cpu_possible(cpu);
}

int plat_cpu_online(plat_u32 cpu)
{
	return cpu < nr_cpu_ids && cpu_online(cpu);
}

plat_u64 plat_ktime_real_ns(void)
{
	return ktime_to_ns(ktime_get_with_offset(TK_OFFS_REAL));
}
