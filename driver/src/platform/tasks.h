/*
 * Fields of a task read by the probes, the fillers and the recorder.
 *
 * All [probe]: called with preemption disabled, which is an RCU read-side
 * section, so the tasks these accessors return (parent, a live thread, the
 * namespace's reaper) stay valid until the probe returns. Nothing here
 * sleeps or takes a lock; counters are plain snapshots.
 */
#ifndef MORVO_PLATFORM_TASKS_H
#define MORVO_PLATFORM_TASKS_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

#if defined(MORVO_CORE_IN_MODULE) || defined(MORVO_PLATFORM_SHIM)
/* offsetof(struct task_struct, pid), from the shim. */
extern const plat_u32 plat_task_pid_offset;
/* TIF_32BIT, in the flags word at the start of the task (thread_info is the
 * first member of task_struct on arm64, flags the first of thread_info). */
#define PLAT_TIF_32BIT 22
#endif

#if defined(MORVO_CORE_IN_MODULE)
static inline plat_task *plat_current(void) PLAT_NOEXCEPT
{
	plat_task *t;
	/* arm64 keeps current in sp_el0 while in the kernel. */
	__asm__("mrs %0, sp_el0" : "=r"(t));
	return t;
}
static inline plat_s32 plat_task_pid(const plat_task *t) PLAT_NOEXCEPT
{
	plat_s32 pid;
	__builtin_memcpy(&pid, (const char *)t + plat_task_pid_offset, sizeof(pid));
	return pid;
}
static inline int plat_task_is_32bit(const plat_task *t) PLAT_NOEXCEPT
{
	const unsigned long flags = __atomic_load_n((const unsigned long *)t, __ATOMIC_RELAXED);
	return (int)((flags >> PLAT_TIF_32BIT) & 1);
}
#else
plat_task *plat_current(void) PLAT_NOEXCEPT;
/* Thread id as seen from the initial pid namespace. */
plat_s32 plat_task_pid(const plat_task *t) PLAT_NOEXCEPT;
/* TIF_32BIT of the task's thread (only ever asked of current: the syscall
 * probes read current once and ask this first). */
int plat_task_is_32bit(const plat_task *t) PLAT_NOEXCEPT;
#endif
/* Thread-group id as seen from the initial pid namespace. */
plat_s32 plat_task_tgid(const plat_task *t) PLAT_NOEXCEPT;
/* PF_KTHREAD, PF_EXITING. */
int plat_task_is_kthread(const plat_task *t) PLAT_NOEXCEPT;
int plat_task_is_exiting(const plat_task *t) PLAT_NOEXCEPT;
/* The task's exit_code: the wait status word. */
plat_s32 plat_task_exit_code(const plat_task *t) PLAT_NOEXCEPT;
/* The task's own major and minor page-fault counters. */
plat_u64 plat_task_maj_flt(const plat_task *t) PLAT_NOEXCEPT;
plat_u64 plat_task_min_flt(const plat_task *t) PLAT_NOEXCEPT;

/* Memory-descriptor counters, in pages; raw values, possibly negative. */
struct plat_mm_counters {
	plat_s64 total_vm;
	plat_s64 file_pages;
	plat_s64 anon_pages;
	plat_s64 shmem_pages;
	plat_s64 swap_ents;
};
/* Returns 0 and leaves *out untouched when the task has no mm. */
int plat_task_mm_counters(const plat_task *t, struct plat_mm_counters *out) PLAT_NOEXCEPT;

/* Process tree, as read by the exit-time reaper computation. */
int plat_task_has_children(const plat_task *t) PLAT_NOEXCEPT;
/* First thread of t's thread group, in list order, lacking PF_EXITING. */
plat_task *plat_task_first_live_thread(const plat_task *t) PLAT_NOEXCEPT;
plat_task *plat_task_real_parent(const plat_task *t) PLAT_NOEXCEPT;
/* child_reaper of task_active_pid_ns(t). */
plat_task *plat_task_ns_child_reaper(const plat_task *t) PLAT_NOEXCEPT;
/* signal->has_child_subreaper and signal->is_child_subreaper. */
int plat_task_has_child_subreaper(const plat_task *t) PLAT_NOEXCEPT;
int plat_task_is_child_subreaper(const plat_task *t) PLAT_NOEXCEPT;
/* Level of the pid namespace of task_pid(t). */
plat_u32 plat_task_pid_level(const plat_task *t) PLAT_NOEXCEPT;
int plat_task_is_init_task(const plat_task *t) PLAT_NOEXCEPT;

/*
 * [process] A reference that keeps the task's memory (not the running task)
 * alive, get_task_struct / put_task_struct. A consumer is known by its
 * opener's task pointer; holding the task keeps that address from being
 * handed to a new task while the consumer lives. The put may free the task.
 */
void plat_get_task(plat_task *t) PLAT_NOEXCEPT;
void plat_put_task(plat_task *t) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
