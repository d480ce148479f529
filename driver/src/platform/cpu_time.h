/*
 * CPU numbers, the possible and online CPU masks, and the wall clock.
 *
 * All [probe]: none of these sleeps or takes a lock. The CPU number is only
 * meaningful while preemption is disabled, which the callers ensure.
 */
#ifndef MORVO_PLATFORM_CPU_TIME_H
#define MORVO_PLATFORM_CPU_TIME_H

#include "types.h"
#if defined(MORVO_CORE_IN_MODULE)
#include "tasks.h"
#endif

PLAT_EXTERN_C_BEGIN

#if defined(MORVO_CORE_IN_MODULE) || defined(MORVO_PLATFORM_SHIM)
/* Offset in the task of the field task_cpu() reads, from the shim: the CPU
 * a task runs on, which for current with preemption disabled is this CPU. */
extern const plat_u32 plat_task_cpu_offset;
#endif
#if defined(MORVO_CORE_IN_MODULE)
static inline plat_u32 plat_smp_processor_id(void) PLAT_NOEXCEPT
{
	plat_u32 cpu;
	__builtin_memcpy(&cpu, (const char *)plat_current() + plat_task_cpu_offset, sizeof(cpu));
	return cpu;
}
#else
plat_u32 plat_smp_processor_id(void) PLAT_NOEXCEPT;
#endif
/* One past the highest possible CPU number (nr_cpu_ids). */
plat_u32 plat_nr_cpu_ids(void) PLAT_NOEXCEPT;
int plat_cpu_possible(plat_u32 cpu) PLAT_NOEXCEPT;
int plat_cpu_online(plat_u32 cpu) PLAT_NOEXCEPT;

/* Wall-clock nanoseconds: ktime_get_with_offset(TK_OFFS_REAL). */
plat_u64 plat_ktime_real_ns(void) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
