/*
 * Accessors of task_struct fields read by the probes and fillers.
 *
 * Probe context: the probes run with preemption disabled, which is an RCU
 * read-side section, so the RCU-protected links (real_parent, the thread
 * list, the pid namespace) may be followed and the tasks they lead to stay
 * valid until the probe returns. Nothing here takes a lock or sleeps; the
 * counters are plain snapshots, as the kernel's own statistics are.
 */
#include <linux/mm.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/sched/task.h>
#include <linux/thread_info.h>
#include <asm/compat.h>

#include "shim.h"
#include "platform/tasks.h"

#ifndef CONFIG_THREAD_INFO_IN_TASK
#error "the inline current and 32-bit test need thread_info inside task_struct"
#endif

/* The facts the core's inline forms (platform/tasks.h) rely on. */
const plat_u32 plat_task_pid_offset = offsetof(struct task_struct, pid);
_Static_assert(sizeof(((struct task_struct *)0)->pid) == sizeof(plat_s32), "pid is 32 bits");
_Static_assert(offsetof(struct task_struct, thread_info) == 0, "thread_info starts the task");
_Static_assert(offsetof(struct thread_info, flags) == 0, "flags start thread_info");
_Static_assert(sizeof(((struct thread_info *)0)->flags) == sizeof(unsigned long), "flags are a long");
_Static_assert(TIF_32BIT == PLAT_TIF_32BIT, "TIF_32BIT");

plat_task *plat_current(void)
{
	return (plat_task *)current;
}

plat_s32 plat_task_pid(const plat_task *t)
{
	return to_task(t)->pid;
}

plat_s32 plat_task_tgid(const plat_task *t)
{
	return to_task(t)->tgid;
}

int plat_task_is_kthread(const plat_task *t)
{
	return (to_task(t)->flags & PF_KTHREAD) != 0;
}

int plat_task_is_exiting(const plat_task *t)
{
	return (to_task(t)->flags & PF_EXITING) != 0;
}

int plat_task_is_32bit(const plat_task *t)
{
#ifdef CONFIG_COMPAT
	return is_compat_thread(task_thread_info(to_task(t)));
#else
	return 0;
#endif
}

plat_s32 plat_task_exit_code(const plat_task *t)
{
	return READ_ONCE(to_task(t)->exit_code);
}

plat_u64 plat_task_maj_flt(const plat_task *t)
{
	return READ_ONCE(to_task(t)->maj_flt);
}

plat_u64 plat_task_min_flt(const plat_task *t)
{
	return READ_ONCE(to_task(t)->min_flt);
}

/*
 * The raw counter, not get_mm_counter(): that one clamps negative values,
 * which the core does itself. 6.2 turned the RSS counters into per-CPU
 * counters; their approximate sum is what get_mm_counter reads too.
 */
static plat_s64 raw_mm_counter(struct mm_struct *mm, int member)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
	return percpu_counter_read(&mm->rss_stat[member]);
#else
	return atomic_long_read(&mm->rss_stat.count[member]);
#endif
}

int plat_task_mm_counters(const plat_task *t, struct plat_mm_counters *out)
{
	struct mm_struct *mm = READ_ONCE(to_task(t)->mm);

	if (!mm)
		return 0;
	out->total_vm = (plat_s64)READ_ONCE(mm->total_vm);
	out->file_pages = raw_mm_counter(mm, MM_FILEPAGES);
	out->anon_pages = raw_mm_counter(mm, MM_ANONPAGES);
	out->shmem_pages = raw_mm_counter(mm, MM_SHMEMPAGES);
	out->swap_ents = raw_mm_counter(mm, MM_SWAPENTS);
	return 1;
}

int plat_task_has_children(const plat_task *t)
{
	return !list_empty(&to_task(t)->children);
}

plat_task *plat_task_first_live_thread(const plat_task *t)
{
	struct task_struct *thr;

	for_each_thread(to_task(t), thr) {
		if (!(READ_ONCE(thr->flags) & PF_EXITING))
			return (plat_task *)thr;
	}
	return NULL;
}

plat_task *plat_task_real_parent(const plat_task *t)
{
	return (plat_task *)probe_rcu_dereference(to_task(t)->real_parent);
}

plat_task *plat_task_ns_child_reaper(const plat_task *t)
{
	/* A task past its pid's detach has no namespace any more. */
	struct pid_namespace *ns = task_active_pid_ns(to_task(t));

	return ns ? (plat_task *)ns->child_reaper : NULL;
}

int plat_task_has_child_subreaper(const plat_task *t)
{
	return to_task(t)->signal->has_child_subreaper;
}

int plat_task_is_child_subreaper(const plat_task *t)
{
	return to_task(t)->signal->is_child_subreaper;
}

plat_u32 plat_task_pid_level(const plat_task *t)
{
	struct pid *pid = task_pid(to_task(t));

	return pid ? pid->level : 0;
}

int plat_task_is_init_task(const plat_task *t)
{
	return to_task(t) == &init_task;
}

void plat_get_task(plat_task *t)
{
	get_task_struct(to_task(t));
}

void plat_put_task(plat_task *t)
{
	put_task_struct(to_task(t));
}
