/*
 * Namespace snapshots: identities (ns_common.inum) and the pid namespace
 * view of a task.
 *
 * Probe context, preemption disabled, hence inside an RCU read-side
 * section: the pid namespace (through the task's struct pid), its child
 * reaper and the credentials' user namespace are RCU-freed and stay valid
 * until the probe returns; the explicit rcu_read_lock only satisfies the
 * __rcu annotations. task->nsproxy is not RCU-freed, but only the task
 * itself replaces or drops it, and the callers pass current (or a child
 * that is not running yet). __task_pid_nr_ns answers 0 for a task whose pid
 * is detached; task_active_pid_ns answers NULL then.
 */
#include <linux/cgroup.h>
#include <linux/cred.h>
#include <linux/ipc_namespace.h>
#include <linux/nsproxy.h>
#include <linux/pid.h>
#include <linux/pid_namespace.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/user_namespace.h>
#include <linux/utsname.h>
#include <net/net_namespace.h>

#include "platform/ns.h"
#include "shim.h"

void plat_task_ns_ids(const plat_task *t, struct plat_ns_ids *out)
{
	struct task_struct *task = to_task(t);
	struct pid_namespace *pid_ns;
	struct nsproxy *nsp;

	memset(out, 0, sizeof(*out));
	rcu_read_lock();
	pid_ns = task_active_pid_ns(task);
	if (pid_ns)
		out->pid = pid_ns->ns.inum;
	nsp = READ_ONCE(task->nsproxy);
	if (nsp) {
		if (nsp->pid_ns_for_children)
			out->pid_for_children = nsp->pid_ns_for_children->ns.inum;
		if (nsp->uts_ns)
			out->uts = nsp->uts_ns->ns.inum;
		if (nsp->ipc_ns)
			out->ipc = nsp->ipc_ns->ns.inum;
		if (nsp->net_ns)
			out->net = nsp->net_ns->ns.inum;
		if (nsp->cgroup_ns)
			out->cgroup = nsp->cgroup_ns->ns.inum;
	}
	out->user = __task_cred(task)->user_ns->ns.inum;
	rcu_read_unlock();
}

void plat_task_pid_ns_view(const plat_task *t, struct plat_pid_ns_view *out)
{
	struct task_struct *task = to_task(t);
	struct pid_namespace *ns;
	struct task_struct *reaper;
	struct nsproxy *nsp;

	memset(out, 0, sizeof(*out));
	nsp = READ_ONCE(task->nsproxy);
	out->children_in_init = !nsp || !nsp->pid_ns_for_children ||
				nsp->pid_ns_for_children == &init_pid_ns;

	rcu_read_lock();
	ns = task_active_pid_ns(task);
	if (ns) {
		out->ns = (plat_pid_ns *)ns;
		out->level = ns->level;
		out->ns_is_init = ns == &init_pid_ns;
		out->vtid = __task_pid_nr_ns(task, PIDTYPE_PID, ns);
		out->vpid = __task_pid_nr_ns(task, PIDTYPE_TGID, ns);
		out->vpgid = __task_pid_nr_ns(task, PIDTYPE_PGID, ns);
		out->pgid = __task_pid_nr_ns(task, PIDTYPE_PGID, &init_pid_ns);
		reaper = READ_ONCE(ns->child_reaper);
		if (reaper) {
			out->has_reaper = 1;
			out->reaper_start_time = reaper->start_time;
		}
	}
	rcu_read_unlock();
}
