/*
 * Namespaces of the simulated kernel and the namespace snapshot accessors.
 *
 * The accessors answer as the shim does, including its absent cases: a
 * task whose pid is detached has no pid namespace (every id 0), a task past
 * exit_task_namespaces has no proxy (identities 0, its children's
 * namespace counted as the initial one), a namespace without a reaper
 * reports no start time.
 *
 * Builders run on the test's thread before probes; the accessors only read.
 */
#include "cred_model.h"
#include "ns_model.h"
#include "world.h"

#include "../ns.h"

#include <atomic>

namespace sim {

using namespace detail;

namespace {

/* PROC_DYNAMIC_FIRST: numbers above the fixed ones of the initial
 * namespaces. Never reset, so numbers stay unique across worlds too. */
std::atomic<u32> g_next_inum{0xF0000000u};
std::shared_ptr<NsProxy> g_init_nsproxy;

std::shared_ptr<Namespace> new_namespace(u32 inum)
{
	auto ns = std::make_shared<Namespace>();
	ns->inum = inum;
	return ns;
}

/* Kernel clone flags that give a new namespace in the proxy. */
constexpr u64 NEWNS = 0x00020000;
constexpr u64 NEWCGROUP = 0x02000000;
constexpr u64 NEWUTS = 0x04000000;
constexpr u64 NEWIPC = 0x08000000;
constexpr u64 NEWPID = 0x20000000;
constexpr u64 NEWNET = 0x40000000;

/* pid_nr_ns: the number of the pid of `owner` as seen from ns, 0 when the
 * pid does not reach ns or is gone. */
s32 nr_in_ns(const Task *owner, const PidNs *ns)
{
	return owner && owner->pid_ns ? pid_in_ns(owner, ns) : 0;
}

} // namespace

u32 next_ns_inum() { return g_next_inum.fetch_add(1); }

std::shared_ptr<NsProxy> init_nsproxy() { return g_init_nsproxy; }

std::shared_ptr<NsProxy> unshare_namespaces(Task *t, u64 flags)
{
	if (!t->nsproxy)
		fatal("unshare_namespaces: task %d has left its namespaces", t->pid);
	auto p = std::make_shared<NsProxy>(*t->nsproxy);
	if (flags & NEWUTS)
		p->uts = new_namespace(next_ns_inum());
	if (flags & NEWIPC)
		p->ipc = new_namespace(next_ns_inum());
	if (flags & NEWNS)
		p->mnt = new_namespace(next_ns_inum());
	if (flags & NEWNET)
		p->net = new_namespace(next_ns_inum());
	if (flags & NEWCGROUP)
		p->cgroup = new_namespace(next_ns_inum());
	if (flags & NEWPID) {
		if (!t->pid_ns)
			fatal("unshare_namespaces: task %d has no pid", t->pid);
		p->pid_ns_for_children = create_pid_ns(t->pid_ns);
	}
	t->nsproxy = p;
	return p;
}

void exit_namespaces(Task *t) { t->nsproxy.reset(); }

void release_pid(Task *t) { t->pid_ns = nullptr; }

std::shared_ptr<NsProxy> detail::reset_nsproxy(PidNs *init_ns)
{
	init_ns->inum = INIT_PID_NS_INUM;
	auto p = std::make_shared<NsProxy>();
	p->uts = new_namespace(INIT_UTS_NS_INUM);
	p->ipc = new_namespace(INIT_IPC_NS_INUM);
	p->mnt = new_namespace(next_ns_inum());
	p->net = new_namespace(next_ns_inum());
	p->cgroup = new_namespace(INIT_CGROUP_NS_INUM);
	p->pid_ns_for_children = init_ns;
	g_init_nsproxy = p;
	return p;
}

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

void plat_task_ns_ids(const plat_task *t, struct plat_ns_ids *out) noexcept
{
	const Task *task = from_plat(t);
	*out = {};
	if (task->pid_ns)
		out->pid = task->pid_ns->inum;
	if (const NsProxy *p = task->nsproxy.get()) {
		auto inum = [](const std::shared_ptr<Namespace> &ns) { return ns ? ns->inum : 0u; };
		out->pid_for_children = p->pid_ns_for_children ? p->pid_ns_for_children->inum : 0;
		out->uts = inum(p->uts);
		out->ipc = inum(p->ipc);
		out->net = inum(p->net);
		out->cgroup = inum(p->cgroup);
	}
	out->user = cred_of(task).user_ns->inum;
}

void plat_task_pid_ns_view(const plat_task *t, struct plat_pid_ns_view *out) noexcept
{
	const Task *task = from_plat(t);
	const World &w = *g_world;
	*out = {};
	const NsProxy *p = task->nsproxy.get();
	out->children_in_init = !p || !p->pid_ns_for_children || p->pid_ns_for_children == w.init_ns;
	PidNs *ns = task->pid_ns;
	if (!ns)
		return;
	out->ns = reinterpret_cast<plat_pid_ns *>(ns);
	out->level = ns->level;
	out->ns_is_init = ns == w.init_ns;
	out->vtid = pid_in_ns(task, ns);
	out->vpid = nr_in_ns(task->group_leader, ns);
	const Task *pgrp = task->signal ? task->signal->pgrp : nullptr;
	out->vpgid = nr_in_ns(pgrp, ns);
	out->pgid = nr_in_ns(pgrp, w.init_ns);
	if (const Task *reaper = ns->child_reaper) {
		out->has_reaper = 1;
		out->reaper_start_time = reaper->start_time;
	}
}

} // extern "C"
