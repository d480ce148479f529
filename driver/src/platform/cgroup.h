/*
 * Cgroups of the current task: the path of its cgroup in each of the
 * fourteen controllers the events report.
 *
 * The driver names controllers by the fixed positions below, which are also
 * the order of the events' cgroup list. The kernel numbers them by its own
 * build configuration (enum cgroup_subsys_id): the Linux side maps each
 * position to the running kernel's id, and a controller the kernel was
 * built without has no state.
 *
 * [probe]: the task's css_set is read inside an RCU read-side section, and
 * the path is built by kernfs under its rename lock (a spinning lock, held
 * for the copy only); nothing sleeps or allocates.
 */
#ifndef MORVO_PLATFORM_CGROUP_H
#define MORVO_PLATFORM_CGROUP_H

#include "platform.h"

PLAT_EXTERN_C_BEGIN

enum plat_cgroup_subsys {
	PLAT_CGROUP_CPUSET = 0,
	PLAT_CGROUP_CPU = 1,
	PLAT_CGROUP_CPUACCT = 2,
	PLAT_CGROUP_IO = 3,
	PLAT_CGROUP_MEMORY = 4,
	PLAT_CGROUP_DEVICES = 5,
	PLAT_CGROUP_FREEZER = 6,
	PLAT_CGROUP_NET_CLS = 7,
	PLAT_CGROUP_PERF_EVENT = 8,
	PLAT_CGROUP_NET_PRIO = 9,
	PLAT_CGROUP_HUGETLB = 10,
	PLAT_CGROUP_PIDS = 11,
	PLAT_CGROUP_RDMA = 12,
	PLAT_CGROUP_MISC = 13,
};
#define PLAT_CGROUP_SUBSYS_COUNT 14u

/*
 * The path of task t's cgroup for controller `subsys` (a PLAT_CGROUP_*
 * position), from the root of its hierarchy (the root itself is "/"),
 * written into buf as kernfs_path_from_node writes it.
 *
 * Returns 0 when there is nothing to report: the kernel lacks the
 * controller, the task has no state for it, or the state has no cgroup.
 * Otherwise returns 1 and sets *len to the full path length without its
 * NUL (the text in buf is cut, and still NUL-terminated, when *len >=
 * buflen) or to a negative errno when no path could be produced.
 *
 * Lifetime: t is current, or a task the caller keeps alive (the new child
 * at the fork tracepoint, whose css_set is final by then: a child cloned
 * into another cgroup is already there). Its css_set, the states and their
 * cgroups are kept alive by the RCU read side for the duration of the call
 * only; nothing is referenced after it returns.
 */
int plat_task_cgroup_path(const plat_task *t, plat_u32 subsys, char *buf, plat_u32 buflen, plat_s32 *len) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
