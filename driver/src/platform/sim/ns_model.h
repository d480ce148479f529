/*
 * Simulated namespaces other than the pid namespace tree (which task.h
 * keeps with the tasks), and the builders of every namespace state the
 * platform accessors distinguish.
 *
 * A task's NsProxy holds its uts, ipc, mount, network and cgroup namespaces
 * and the pid namespace its children will get; processes and threads share
 * their parent's (leader's) proxy, as fork without CLONE_NEW* flags does.
 * The absent cases of the kernel are built explicitly: exit_namespaces()
 * drops the proxy (exit_task_namespaces) and release_pid() detaches the
 * task's pid (release_task), after which task_active_pid_ns() is NULL.
 *
 * Concurrency: built by the test's thread before probes read them.
 */
#ifndef MORVO_SIM_NS_MODEL_H
#define MORVO_SIM_NS_MODEL_H

#include "task.h"

#include <memory>

namespace sim {

/* The fixed inode numbers of the initial namespaces (PROC_*_INIT_INO); the
 * mount and network namespaces, like every later one, get dynamic numbers
 * from PROC_DYNAMIC_FIRST on. */
constexpr u32 INIT_USER_NS_INUM = 0xEFFFFFFDu;
constexpr u32 INIT_UTS_NS_INUM = 0xEFFFFFFEu;
constexpr u32 INIT_IPC_NS_INUM = 0xEFFFFFFFu;
constexpr u32 INIT_PID_NS_INUM = 0xEFFFFFFCu;
constexpr u32 INIT_CGROUP_NS_INUM = 0xEFFFFFFBu;

/* The part of a namespace the driver sees: its identity. */
struct Namespace {
	u32 inum = 0;
};

struct NsProxy {
	std::shared_ptr<Namespace> uts, ipc, mnt, net, cgroup;
	/* null only in a test that builds that state on purpose */
	PidNs *pid_ns_for_children = nullptr;
};

/* A fresh, unique inode number of a new namespace. */
u32 next_ns_inum();
/* The proxy the initial tasks share. */
std::shared_ptr<NsProxy> init_nsproxy();
/*
 * unshare(flags) by t: a new proxy, copied from t's, with a new namespace for
 * each of CLONE_NEWUTS, CLONE_NEWIPC, CLONE_NEWNS, CLONE_NEWNET and
 * CLONE_NEWCGROUP, and with CLONE_NEWPID a new pid namespace below t's
 * own for its children. t's own pid namespace never changes.
 */
std::shared_ptr<NsProxy> unshare_namespaces(Task *t, u64 clone_flags);
/* exit_task_namespaces: t's proxy is gone. */
void exit_namespaces(Task *t);
/* detach_pid at release_task: t has no pid, hence no pid namespace. */
void release_pid(Task *t);

namespace detail {
std::shared_ptr<NsProxy> reset_nsproxy(PidNs *init_ns);
} // namespace detail

} // namespace sim

#endif
