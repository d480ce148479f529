/*
 * The current task's cgroup paths, one controller at a time.
 *
 * Probe context: the css_set is RCU-protected (it may be replaced by a
 * migration at any moment), so it and the cgroup it leads to are read
 * inside rcu_read_lock, which never sleeps; kernfs builds the path under
 * its rename lock, a spinning lock held only for the copy. On PREEMPT_RT
 * that lock sleeps, and the probes run with preemption disabled: no path
 * is read there (the cgroups are recorded empty).
 */
#include <linux/cgroup.h>
#include <linux/kernfs.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>

#include "shim.h"
#include "platform/cgroup.h"

#ifdef CONFIG_CGROUPS

/*
 * The driver's controller positions mapped to this kernel's own ids, which
 * depend on its configuration (enum cgroup_subsys_id is generated from the
 * enabled controllers only). Stored plus one, so that a controller the
 * kernel lacks is the 0 an unset entry gets.
 */
#define MORVO_SUBSYS(pos, name) [pos] = name##_cgrp_id + 1,
static const int kernel_subsys_id[PLAT_CGROUP_SUBSYS_COUNT] = {
#if IS_ENABLED(CONFIG_CPUSETS)
	MORVO_SUBSYS(PLAT_CGROUP_CPUSET, cpuset)
#endif
#if IS_ENABLED(CONFIG_CGROUP_SCHED)
	MORVO_SUBSYS(PLAT_CGROUP_CPU, cpu)
#endif
#if IS_ENABLED(CONFIG_CGROUP_CPUACCT)
	MORVO_SUBSYS(PLAT_CGROUP_CPUACCT, cpuacct)
#endif
#if IS_ENABLED(CONFIG_BLK_CGROUP)
	MORVO_SUBSYS(PLAT_CGROUP_IO, io)
#endif
#if IS_ENABLED(CONFIG_MEMCG)
	MORVO_SUBSYS(PLAT_CGROUP_MEMORY, memory)
#endif
#if IS_ENABLED(CONFIG_CGROUP_DEVICE)
	MORVO_SUBSYS(PLAT_CGROUP_DEVICES, devices)
#endif
#if IS_ENABLED(CONFIG_CGROUP_FREEZER)
	MORVO_SUBSYS(PLAT_CGROUP_FREEZER, freezer)
#endif
#if IS_ENABLED(CONFIG_CGROUP_NET_CLASSID)
	MORVO_SUBSYS(PLAT_CGROUP_NET_CLS, net_cls)
#endif
#if IS_ENABLED(CONFIG_CGROUP_PERF)
	MORVO_SUBSYS(PLAT_CGROUP_PERF_EVENT, perf_event)
#endif
#if IS_ENABLED(CONFIG_CGROUP_NET_PRIO)
	MORVO_SUBSYS(PLAT_CGROUP_NET_PRIO, net_prio)
#endif
#if IS_ENABLED(CONFIG_CGROUP_HUGETLB)
	MORVO_SUBSYS(PLAT_CGROUP_HUGETLB, hugetlb)
#endif
#if IS_ENABLED(CONFIG_CGROUP_PIDS)
	MORVO_SUBSYS(PLAT_CGROUP_PIDS, pids)
#endif
#if IS_ENABLED(CONFIG_CGROUP_RDMA)
	MORVO_SUBSYS(PLAT_CGROUP_RDMA, rdma)
#endif
#if IS_ENABLED(CONFIG_CGROUP_MISC)
	MORVO_SUBSYS(PLAT_CGROUP_MISC, misc)
#endif
};
#undef MORVO_SUBSYS

int plat_task_cgroup_path(const plat_task *t, plat_u32 subsys, char *buf, plat_u32 buflen, plat_s32 *len)
{
	struct task_struct *task = to_task(t);
	struct cgroup_subsys_state *css;
	struct cgroup *cgrp;
	int found = 0;

	if (IS_ENABLED(CONFIG_PREEMPT_RT) || subsys >= PLAT_CGROUP_SUBSYS_COUNT || !kernel_subsys_id[subsys])
		return 0;
	rcu_read_lock();
	css = task_css(task, kernel_subsys_id[subsys] - 1);
	cgrp = css ? READ_ONCE(css->cgroup) : NULL;
	if (cgrp) {
		/* The node of interest first, no root: the path from the
		 * hierarchy's root. */
		*len = kernfs_path_from_node(cgrp->kn, NULL, buf, buflen);
		found = 1;
	}
	rcu_read_unlock();
	return found;
}

#else /* !CONFIG_CGROUPS */

int plat_task_cgroup_path(const plat_task *t, plat_u32 subsys, char *buf, plat_u32 buflen, plat_s32 *len)
{
	return 0;
}

#endif
