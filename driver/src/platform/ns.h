/*
 * Namespaces of a task: which pid, uts, ipc, network, cgroup and user
 * namespaces it is in, how its pid namespace numbers it, and the
 * namespace its children will be created in.
 *
 * Two snapshot accessors, each filling a caller-owned struct in one call:
 * the identities (the namespaces' inode numbers, as /proc/PID/ns shows
 * them) and the pid namespace view (the task's ids seen from its own pid
 * namespace, the namespace for children, the namespace's reaper).
 *
 * Context: [probe]. Preemption is disabled in a probe, which is an RCU
 * read-side section: the pid namespace reached through the task's struct
 * pid, its child reaper, and the user namespace of the task's credentials
 * are RCU-protected and stay valid until the probe returns. The namespace
 * proxy (task->nsproxy) is not RCU-freed; only the task itself replaces or
 * drops it (setns, unshare, exit), so these accessors read it only for
 * current, or for a task that cannot run while they do (a new child at the
 * fork tracepoint). Nothing here takes a lock, sleeps or allocates.
 */
#ifndef MORVO_PLATFORM_NS_H
#define MORVO_PLATFORM_NS_H

#include "platform.h"

PLAT_EXTERN_C_BEGIN

/*
 * Namespace identities: ns_common.inum of each namespace.
 *
 * Lifetime: a plain copy owned by the caller; no reference is held.
 * Absent: 0 (no namespace has inode number 0). The pid namespace is absent
 * once the task's pid is detached (release_task, which an autoreaped task
 * runs on itself before its last context switch); the other four that the
 * namespace proxy holds are absent once the task has left its namespaces
 * (exit_task_namespaces) and the proxy is gone; the user namespace is never
 * absent (every credential has one).
 * The mount namespace has no entry: its struct is private to the kernel's
 * file-system core, so a module cannot read its identity.
 */
struct plat_ns_ids {
	plat_u32 pid;              /* task_active_pid_ns */
	plat_u32 pid_for_children; /* nsproxy->pid_ns_for_children */
	plat_u32 uts;
	plat_u32 ipc;
	plat_u32 net;
	plat_u32 cgroup;
	plat_u32 user; /* the user namespace of the task's credentials */
};

void plat_task_ns_ids(const plat_task *t, struct plat_ns_ids *out) PLAT_NOEXCEPT;

/*
 * The pid namespace view of a task.
 *
 * Lifetime: a plain copy owned by the caller; `ns` is only an identity to
 * compare or to pass back within the same probe (RCU rule above), never a
 * reference to keep.
 * Absent: when the task's pid is detached, `ns` is NULL and every field
 * but children_in_init is 0 (as __task_pid_nr_ns answers for such a task;
 * children_in_init depends on the namespace proxy alone). When the
 * namespace has no reaper yet, or its reaper is gone, has_reaper is 0 and
 * reaper_start_time 0. When the namespace proxy is gone (or names no
 * namespace for children), children_in_init is 1: the task can create no
 * more children, so it has no namespace for them other than the initial
 * one.
 */
struct plat_pid_ns_view {
	plat_pid_ns *ns;       /* task_active_pid_ns(t), NULL: pid detached */
	plat_u32 level;        /* ns->level, 0 for the initial namespace */
	plat_u32 ns_is_init;   /* ns == &init_pid_ns */
	plat_u32 children_in_init; /* nsproxy->pid_ns_for_children == &init_pid_ns */
	/* __task_pid_nr_ns(t, PIDTYPE_PID/TGID/PGID, ns): 0 when not
	 * visible there (a process group led from an outer namespace). */
	plat_s32 vtid;
	plat_s32 vpid;
	plat_s32 vpgid;
	/* The process group id in the initial namespace. */
	plat_s32 pgid;
	plat_u32 has_reaper;       /* ns->child_reaper is set */
	plat_u64 reaper_start_time; /* its start_time: monotonic ns, raw */
};

void plat_task_pid_ns_view(const plat_task *t, struct plat_pid_ns_view *out) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
