/*
 * CPU numbers, CPU masks and the wall clock.
 *
 * Probe context: none of these sleeps or takes a lock. The CPU number is
 * only meaningful while preemption is disabled, which the callers ensure.
 */
#include <linux/cpumask.h>
#include <linux/smp.h>
#include <linux/ktime.h>
#include <linux/timekeeping.h>

#include "shim.h"
#include "platform/cpu_time.h"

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
