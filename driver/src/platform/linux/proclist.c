/*
 * The task list, CPU times and pid namespaces, for the process-list and
 * namespace queries of the control commands.
 *
 * Process context, inside an RCU read section that the caller holds
 * (plat_rcu_read_lock): the iteration and the lookups neither sleep nor
 * take locks, and the tasks they return stay valid until the section ends.
 */
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/sched.h>
#include <linux/sched/cputime.h>
#include <linux/sched/signal.h>

#include "shim.h"
#include "platform/proclist.h"

static_assert(PIDTYPE_PID == PLAT_PIDTYPE_PID && PIDTYPE_TGID == PLAT_PIDTYPE_TGID,
	      "pid types differ");

void plat_for_each_process_thread(plat_thread_visitor fn, void *priv)
{
	struct task_struct *p, *t;

	for_each_process_thread(p, t)
		fn((plat_task *)t, priv);
}

void plat_task_cputime_adjusted(plat_task *t, plat_u64 *utime_ns, plat_u64 *stime_ns)
{
	u64 ut = 0, st = 0;

	task_cputime_adjusted(to_task(t), &ut, &st);
	*utime_ns = ut;
	*stime_ns = st;
}

plat_task *plat_find_task_by_init_pid(plat_s32 nr)
{
	return (plat_task *)pid_task(find_pid_ns(nr, &init_pid_ns), PIDTYPE_PID);
}

plat_task *plat_find_task_by_vpid(plat_s32 nr)
{
	return (plat_task *)pid_task(find_vpid(nr), PIDTYPE_PID);
}

plat_pid_ns *plat_task_active_pid_ns(plat_task *t)
{
	return (plat_pid_ns *)task_active_pid_ns(to_task(t));
}

plat_s32 plat_task_pid_nr_ns(plat_task *t, int type, plat_pid_ns *ns)
{
	return __task_pid_nr_ns(to_task(t), (enum pid_type)type, (struct pid_namespace *)ns);
}
