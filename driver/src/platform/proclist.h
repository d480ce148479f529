/*
 * The task list, CPU times and pid namespaces, for the process-list and
 * namespace queries of the control commands.
 *
 * [process] callers, and every function marked [rcu] is called inside
 * plat_rcu_read_lock(): the iteration and the lookups neither sleep nor
 * take locks, and the tasks they return stay valid until the section ends.
 */
#ifndef MORVO_PLATFORM_PROCLIST_H
#define MORVO_PLATFORM_PROCLIST_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

typedef void (*plat_thread_visitor)(plat_task *t, void *priv);
/* [rcu] for_each_process(p) for_each_thread(p, t) fn(t, priv): every
 * thread of every process but the initial task, in the kernel's order. */
void plat_for_each_process_thread(plat_thread_visitor fn, void *priv) PLAT_NOEXCEPT;
/* [rcu] task_cputime_adjusted: user and system time in nanoseconds. */
void plat_task_cputime_adjusted(plat_task *t, plat_u64 *utime_ns, plat_u64 *stime_ns) PLAT_NOEXCEPT;

#define PLAT_PIDTYPE_PID 0
#define PLAT_PIDTYPE_TGID 1
/* [rcu] pid_task(find_pid_ns(nr, &init_pid_ns), PIDTYPE_PID), or none. */
plat_task *plat_find_task_by_init_pid(plat_s32 nr) PLAT_NOEXCEPT;
/* [rcu] pid_task(find_vpid(nr), PIDTYPE_PID), or none: the task whose id
 * is nr in the active pid namespace of current (the number as the caller
 * sees it). */
plat_task *plat_find_task_by_vpid(plat_s32 nr) PLAT_NOEXCEPT;
/* [rcu] task_active_pid_ns: the namespace of the task's pid. */
plat_pid_ns *plat_task_active_pid_ns(plat_task *t) PLAT_NOEXCEPT;
/* [rcu] __task_pid_nr_ns(t, type, ns), type PLAT_PIDTYPE_*. */
plat_s32 plat_task_pid_nr_ns(plat_task *t, int type, plat_pid_ns *ns) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
