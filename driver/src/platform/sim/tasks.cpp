/*
 * Tasks, thread groups, the process tree and pid namespaces, and the
 * platform accessors that read them.
 *
 * Builders may run on several threads at once (they share one lock), but
 * not while a probe reads the relations they change (a parent's children,
 * a group's thread list): the accessors are probe side and read fields
 * without locks, like the kernel's fillers. The current task is per host
 * thread.
 */
#include "cred_model.h"
#include "ns_model.h"
#include "world.h"
#include "../tasks.h"

#include <algorithm>
#include <cstring>

namespace sim::detail {

namespace {

/* Called with the world's task lock held (or from reset). The memory of a
 * task freed last is handed out first, as the kernel's task cache does. */
Task *new_task(World &w)
{
	if (!w.free_tasks.empty()) {
		Task *t = w.free_tasks.back();
		w.free_tasks.pop_back();
		// A task on the free list is still a constructed object, so its last field values stay
		// readable until this point. Destroying and rebuilding it in place drops the shared
		// objects it held and returns every field to its default, while the address stays the
		// same.
		std::destroy_at(t);
		std::construct_at(t);
		return t;
	}
	// Each task is its own allocation, so raw Task pointers stay valid when the container grows.
	w.tasks.push_back(std::make_unique<Task>());
	return w.tasks.back().get();
}

void copy_comm(Task *t, const char *comm)
{
	std::memset(t->comm, 0, sizeof(t->comm));
	// At most 15 characters are copied and the array was zeroed first, so the name is always
	// terminated and keeps no bytes of an older one. A null name becomes the empty string.
	std::strncpy(t->comm, comm ? comm : "", sizeof(t->comm) - 1);
}

/* Gives the task a number in its namespace and in every ancestor. */
void assign_pids(World &w, Task *t, PidNs *ns, s32 pid, s32 ns_pid)
{
	t->pid_ns = ns;
	t->ns_pids.assign(ns->level + 1, 0);
	// Walks from the task's own namespace up to the initial one, taking one number per level.
	// Example: a level 2 namespace with next_nr 1, its parent with next_nr 5 and next_pid 100 give
	// ns_pids {100, 5, 1} when no number is requested. Zero means "pick the next one". The level 0
	// test comes first, so ns_pid is ignored for a task of the initial namespace, and levels in
	// between cannot be requested.
	for (PidNs *n = ns; n; n = n->parent) {
		s32 nr;
		if (n->level == 0)
			nr = pid ? pid : w.next_pid;
		else if (n == ns && ns_pid)
			nr = ns_pid;
		else
			nr = n->next_nr;
		// The counters only move forward: with next_pid 100, an explicit 200 makes it 201 and an
		// explicit 50 leaves it at 100.
		if (n->level == 0)
			w.next_pid = std::max(w.next_pid, nr + 1);
		else
			n->next_nr = std::max(n->next_nr, nr + 1);
		t->ns_pids[n->level] = nr;
	}
	t->pid = t->ns_pids[0];
	if (!ns->child_reaper)
		ns->child_reaper = t;
}

// A namespace counts as below itself, and a null ns gives false.
bool ns_below(const PidNs *ns, const PidNs *ancestor)
{
	for (; ns; ns = ns->parent)
		if (ns == ancestor)
			return true;
	return false;
}

} // namespace

// Builds the two root tasks by hand, because create_task needs an existing parent and assign_pids
// cannot give out 0, which it reads as "choose". The namespace comes first since the tasks and
// reset_nsproxy use it, and the idle task comes before init, which shares its credentials and
// namespaces.
void reset_tasks(World &w)
{
	w.namespaces.push_back(std::make_unique<PidNs>());
	w.init_ns = w.namespaces.back().get();

	Task *idle = new_task(w);
	idle->pid = idle->tgid = 0;
	idle->ns_pids = {0};
	copy_comm(idle, "swapper/0");
	idle->flags = PF_KTHREAD;
	idle->signal = std::make_shared<SignalStruct>();
	idle->signal->threads.push_back(idle);
	idle->group_leader = idle;
	// The idle task is its own parent, so the root has a non-null parent too, but it is not in its
	// own children list.
	idle->real_parent = idle;
	idle->pid_ns = w.init_ns;
	idle->cred = reset_creds();
	idle->nsproxy = reset_nsproxy(w.init_ns);
	w.init_task = idle;

	Task *init = new_task(w);
	init->pid = init->tgid = 1;
	init->ns_pids = {1};
	copy_comm(init, "init");
	init->mm = std::make_shared<Mm>();
	init->signal = std::make_shared<SignalStruct>();
	init->signal->threads.push_back(init);
	init->group_leader = init;
	init->real_parent = idle;
	init->pid_ns = w.init_ns;
	init->cred = idle->cred;
	init->nsproxy = idle->nsproxy;
	init->signal->pgrp = init;
	idle->children.push_back(init);
	w.init_ns->child_reaper = init;
	w.init_process = init;
	w.next_pid = 2;
}

} // namespace sim::detail

namespace sim {

using namespace detail;

// Makes either a thread of an existing group or a new process. The lock is held from allocation to
// linking, so other builders never meet a half-linked task or take the same next number.
Task *create_task(const TaskSpec &spec)
{
	World &w = *g_world;
	std::lock_guard lock(w.task_lock);
	Task *t = new_task(w);
	copy_comm(t, spec.comm);
	if (spec.kthread)
		t->flags |= PF_KTHREAD;
	if (spec.is_32bit)
		t->thread_flags |= 1ull << TIF_32BIT;
	if (spec.tagged_addr)
		t->thread_flags |= 1ull << TIF_TAGGED_ADDR;

	// A thread takes its place from the group: the parent, ns and has_mm of the spec are not
	// looked at here. Memory and signal state are shared with the leader, so a later change to
	// either is seen by the whole group.
	if (Task *of = spec.thread_of) {
		Task *leader = of->group_leader;
		if (!of->pid_ns)
			fatal("create_task: the group's pid is already released");
		t->thread_flags |= leader->thread_flags;
		t->flags |= leader->flags & PF_KTHREAD;
		assign_pids(w, t, of->pid_ns, spec.pid, spec.ns_pid);
		t->tgid = leader->tgid;
		t->mm = leader->mm;
		t->signal = leader->signal;
		t->signal->threads.push_back(t);
		t->group_leader = leader;
		// The thread records the parent but is not added to its children list, which gets only
		// group leaders here.
		t->real_parent = leader->real_parent;
		t->cred = leader->cred;
		t->nsproxy = leader->nsproxy;
		return t;
	}

	Task *parent = spec.parent ? spec.parent : w.init_process;
	if (!parent->pid_ns)
		fatal("create_task: the parent's pid is already released");
	PidNs *ns = spec.ns ? spec.ns : parent->pid_ns;
	// A parent at level 1 may create a child in its own namespace or a nested one, but not in the
	// initial one.
	if (!ns_below(ns, parent->pid_ns))
		fatal("create_task: the namespace is not the parent's nor below it");
	assign_pids(w, t, ns, spec.pid, spec.ns_pid);
	t->tgid = t->pid;
	// A kernel thread gets no memory descriptor even if has_mm is set.
	if (spec.has_mm && !spec.kthread)
		t->mm = std::make_shared<Mm>();
	t->signal = std::make_shared<SignalStruct>();
	t->signal->threads.push_back(t);
	/* As copy_process() does: the mark is inherited down the tree. */
	t->signal->has_child_subreaper =
		parent->signal->has_child_subreaper || parent->signal->is_child_subreaper;
	/* fork shares the parent's credentials, namespaces and process group */
	t->signal->pgrp = parent->signal->pgrp;
	t->cred = parent->cred;
	t->nsproxy = parent->nsproxy;
	t->group_leader = t;
	t->real_parent = parent;
	parent->children.push_back(t);
	return t;
}

/*
 * prctl(PR_SET_CHILD_SUBREAPER): marks the group, then tells the descendants
 * that a subreaper is above them, stopping below a namespace's init or a
 * process that already knew.
 */
void make_child_subreaper(Task *t)
{
	std::lock_guard lock(g_world->task_lock);
	t->signal->is_child_subreaper = true;
	std::vector<Task *> todo;
	auto push_children = [&todo](Task *p) {
		// Children hang off the individual thread that is their real_parent, so every thread of
		// the group has to be visited.
		for (Task *th : p->signal->threads)
			todo.insert(todo.end(), th->children.begin(), th->children.end());
	};
	push_children(t);
	while (!todo.empty()) {
		Task *p = todo.back();
		todo.pop_back();
		// A namespace's init has number 1 at its own level, the last entry of ns_pids. It is
		// skipped together with its subtree and stays unmarked. A task whose pid is released has
		// no level to look up, so only the first test can stop at it.
		if (p->signal->has_child_subreaper ||
		    (p->pid_ns && p->ns_pids[p->pid_ns->level] == 1))
			continue;
		p->signal->has_child_subreaper = true;
		push_children(p);
	}
}

// Unlinks a finished process from its parent. Its memory becomes reusable only when it is both
// reaped and unreferenced, so whichever of this call and the final plat_put_task comes last puts
// it on the free list.
void reap_task(Task *t)
{
	World &w = *g_world;
	std::lock_guard lock(w.task_lock);
	if (t->group_leader != t || t->signal->threads.size() != 1 || !t->children.empty())
		fatal("reap_task: only a single-threaded process without children");
	// The reaped set holds tasks that are unlinked but still referenced; the entry is removed
	// again below when there are no references.
	if (!w.reaped.insert(t).second)
		fatal("reap_task: task %d reaped twice", t->pid);
	std::erase(t->real_parent->children, t);
	if (w.task_refs[t] == 0) {
		w.reaped.erase(t);
		w.free_tasks.push_back(t);
	}
}

int task_refs(const Task *t)
{
	std::lock_guard lock(g_world->task_lock);
	// Uses find so that a query does not add an entry to the map.
	auto it = g_world->task_refs.find(t);
	return it == g_world->task_refs.end() ? 0 : it->second;
}

Task *create_process(s32 pid, const char *comm, Task *parent)
{
	return create_task({.pid = pid, .comm = comm, .parent = parent});
}

Task *create_thread(Task *of, s32 tid)
{
	return create_task({.pid = tid, .comm = of->comm, .thread_of = of});
}

Task *create_kthread(s32 pid, const char *comm)
{
	// The idle task is named as parent because a null parent would mean the init process.
	return create_task({.pid = pid, .comm = comm, .parent = g_world->init_task, .kthread = true});
}

void set_comm(Task *t, const char *comm) { copy_comm(t, comm); }

void set_32bit(Task *t, bool is_32bit)
{
	if (is_32bit)
		t->thread_flags |= 1ull << TIF_32BIT;
	else
		t->thread_flags &= ~(1ull << TIF_32BIT);
}

void set_parent(Task *t, Task *parent)
{
	std::lock_guard lock(g_world->task_lock);
	if (Task *old = t->real_parent) {
		// The old link is removed before the new one is added, so setting the same parent again
		// moves the task to the end of the list without duplicating it. Only this task moves:
		// other threads of its group keep their real_parent, and subreaper marks are not
		// recomputed.
		auto &c = old->children;
		c.erase(std::remove(c.begin(), c.end(), t), c.end());
	}
	t->real_parent = parent;
	parent->children.push_back(t);
}

Task *init_task() { return g_world->init_task; }
Task *init_process() { return g_world->init_process; }
PidNs *init_pid_ns() { return g_world->init_ns; }

PidNs *create_pid_ns(PidNs *parent)
{
	World &w = *g_world;
	if (!parent)
		parent = w.init_ns;
	std::lock_guard lock(w.task_lock);
	w.namespaces.push_back(std::make_unique<PidNs>());
	// The namespace has no child_reaper until assign_pids puts the first task into it.
	PidNs *ns = w.namespaces.back().get();
	ns->level = parent->level + 1;
	ns->parent = parent;
	ns->inum = next_ns_inum();
	return ns;
}

s32 pid_in_ns(const Task *t, const PidNs *ns)
{
	if (!ns)
		return 0;
	const PidNs *n = t->pid_ns;
	// Climbs to the level of ns and then compares identity. With ns_pids {100, 5, 1} the parent
	// namespace gives 5, while an unrelated namespace of the same level, or one deeper than the
	// task's own, gives 0. So does a task whose pid is released.
	while (n && n->level > ns->level)
		n = n->parent;
	return n == ns ? t->ns_pids[ns->level] : 0;
}

void set_current(Task *t)
{
	if (!t)
		fatal("set_current(nullptr): a CPU always runs some task");
	thread_state().current = t;
}

Task *current() { return thread_state().current; }

// The previous task is saved before the switch, so nested scopes unwind in reverse order.
// Restoring goes through set_current, which refuses null, so the thread must already have a
// current task.
CurrentScope::CurrentScope(Task *t) : m_prev(current()) { set_current(t); }
CurrentScope::~CurrentScope() { set_current(m_prev); }

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

plat_task *plat_current(void) noexcept
{
	// The hook runs before the read, so a switch of this thread's current task made by it shows in
	// the result.
	run_hook(Hook::current_task);
	return as_plat(thread_state().current);
}

plat_s32 plat_task_pid(const plat_task *t) noexcept { return from_plat(t)->pid; }
plat_s32 plat_task_tgid(const plat_task *t) noexcept { return from_plat(t)->tgid; }

int plat_task_is_kthread(const plat_task *t) noexcept
{
	return (from_plat(t)->flags & PF_KTHREAD) != 0;
}

int plat_task_is_exiting(const plat_task *t) noexcept
{
	return (from_plat(t)->flags & PF_EXITING) != 0;
}

int plat_task_is_32bit(const plat_task *t) noexcept
{
	return (from_plat(t)->thread_flags >> TIF_32BIT) & 1;
}


plat_s32 plat_task_exit_code(const plat_task *t) noexcept { return from_plat(t)->exit_code; }
plat_u64 plat_task_maj_flt(const plat_task *t) noexcept { return from_plat(t)->maj_flt; }
plat_u64 plat_task_min_flt(const plat_task *t) noexcept { return from_plat(t)->min_flt; }

int plat_task_mm_counters(const plat_task *t, struct plat_mm_counters *out) noexcept
{
	// Without a memory descriptor the result is 0 and out is left untouched, so the caller must
	// check it before reading the counters.
	const Mm *mm = from_plat(t)->mm.get();
	if (!mm)
		return 0;
	out->total_vm = mm->total_vm;
	out->file_pages = mm->file_pages;
	out->anon_pages = mm->anon_pages;
	out->shmem_pages = mm->shmem_pages;
	out->swap_ents = mm->swap_ents;
	return 1;
}

int plat_task_has_children(const plat_task *t) noexcept
{
	return !from_plat(t)->children.empty();
}

plat_task *plat_task_first_live_thread(const plat_task *t) noexcept
{
	// Takes the first thread in creation order that is not exiting, which need not be the leader;
	// null means the whole group is exiting.
	for (Task *th : from_plat(t)->signal->threads)
		if (!(th->flags & PF_EXITING))
			return as_plat(th);
	return nullptr;
}

plat_task *plat_task_real_parent(const plat_task *t) noexcept
{
	return as_plat(from_plat(t)->real_parent);
}

/* A task whose pid is released has no namespace (the shim's NULL case). */
plat_task *plat_task_ns_child_reaper(const plat_task *t) noexcept
{
	const PidNs *ns = from_plat(t)->pid_ns;
	return ns ? as_plat(ns->child_reaper) : nullptr;
}

int plat_task_has_child_subreaper(const plat_task *t) noexcept
{
	return from_plat(t)->signal->has_child_subreaper;
}

int plat_task_is_child_subreaper(const plat_task *t) noexcept
{
	return from_plat(t)->signal->is_child_subreaper;
}

plat_u32 plat_task_pid_level(const plat_task *t) noexcept
{
	const PidNs *ns = from_plat(t)->pid_ns;
	// Level 0 is returned both for the initial namespace and for a released pid.
	return ns ? ns->level : 0;
}

int plat_task_is_init_task(const plat_task *t) noexcept
{
	return from_plat(t) == g_world->init_task;
}

} // extern "C"

extern "C" void plat_get_task(plat_task *t) noexcept
{
	using namespace sim::detail;
	// Taking a reference may sleep, so calling this with preemption disabled or inside a read-side
	// section is fatal.
	might_sleep("plat_get_task");
	std::lock_guard lock(g_world->task_lock);
	g_world->task_refs[from_plat(t)]++;
}

extern "C" void plat_put_task(plat_task *t) noexcept
{
	using namespace sim::detail;
	might_sleep("plat_put_task");
	World &w = *g_world;
	std::lock_guard lock(w.task_lock);
	sim::Task *task = from_plat(t);
	int &refs = w.task_refs[task];
	if (refs <= 0)
		fatal("plat_put_task: task %d holds no reference", task->pid);
	// With two references on a reaped task, the first put leaves 1 and the second frees it. If the
	// count reaches 0 before reaping, erase finds nothing and the task stays in use until
	// reap_task.
	if (--refs == 0 && w.reaped.erase(task))
		w.free_tasks.push_back(task);
}
