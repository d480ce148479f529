/*
 * The task list as the control commands see it: every thread with its CPU
 * times, lookups by pid in the initial namespace and in the caller's, ids
 * in a namespace.
 *
 * The walks and lookups are RCU readers in the kernel; here they insist on
 * being called inside plat_rcu_read_lock(), so a driver that forgets the
 * read lock is caught. CPU times are set by tests (set_cputime) and kept
 * per world.
 */
#include "device_objects.h"
#include "../proclist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

namespace sim::detail {

namespace {

struct CpuTimes {
	u64 utime;
	u64 stime;
};

std::mutex g_times_lock;
u64 g_times_generation = 0;
std::unordered_map<const Task *, CpuTimes> g_times;

void require_rcu(const char *what)
{
	if (rcu_depth() <= 0)
		fatal("%s outside an RCU read-side section", what);
}

/* The task whose pid matches: a reaped task's pid is detached (its memory
 * may wait in the task cache), so it is found no more. */
template <typename Match> Task *find_pid_holder(Match match)
{
	World &w = *g_world;
	std::lock_guard lock(w.task_lock);
	for (const auto &t : w.tasks)
		if (match(t.get()) && !w.reaped.count(t.get()) &&
		    std::find(w.free_tasks.begin(), w.free_tasks.end(), t.get()) == w.free_tasks.end())
			return t.get();
	return nullptr;
}

} // namespace

} // namespace sim::detail

namespace sim {

using namespace detail;

void set_cputime(Task *t, u64 utime_ns, u64 stime_ns)
{
	std::lock_guard lock(g_times_lock);
	const u64 gen = g_generation.load();
	if (g_times_generation != gen) {
		g_times.clear();
		g_times_generation = gen;
	}
	g_times[t] = {utime_ns, stime_ns};
}

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

void plat_for_each_process_thread(plat_thread_visitor fn, void *priv) noexcept
{
	require_rcu("for_each_process");
	World &w = *g_world;
	std::vector<Task *> threads;
	{
		std::lock_guard lock(w.task_lock);
		/* Processes in creation order, the initial task excluded, each
		 * followed by its threads in list order. */
		for (const auto &t : w.tasks)
			if (t.get() != w.init_task && t->group_leader == t.get())
				threads.insert(threads.end(), t->signal->threads.begin(), t->signal->threads.end());
	}
	for (Task *t : threads)
		fn(as_plat(t), priv);
}

void plat_task_cputime_adjusted(plat_task *t, plat_u64 *utime_ns, plat_u64 *stime_ns) noexcept
{
	std::lock_guard lock(g_times_lock);
	CpuTimes times{0, 0};
	if (g_times_generation == g_generation.load()) {
		auto it = g_times.find(from_plat(t));
		if (it != g_times.end())
			times = it->second;
	}
	*utime_ns = times.utime;
	*stime_ns = times.stime;
}

plat_task *plat_find_task_by_init_pid(plat_s32 nr) noexcept
{
	require_rcu("find_pid_ns");
	/* The idle task's pid is not in the pid table. */
	if (nr <= 0)
		return nullptr;
	return as_plat(find_pid_holder([nr](const Task *t) { return t->pid == nr; }));
}

plat_task *plat_find_task_by_vpid(plat_s32 nr) noexcept
{
	require_rcu("find_vpid");
	/* find_vpid looks in task_active_pid_ns(current), which the kernel
	 * dereferences: a caller without a pid would oops there. */
	const PidNs *ns = current()->pid_ns;
	if (!ns)
		fatal("find_vpid by a task whose pid is released");
	if (nr <= 0)
		return nullptr;
	return as_plat(find_pid_holder([nr, ns](const Task *t) { return pid_in_ns(t, ns) == nr; }));
}

plat_pid_ns *plat_task_active_pid_ns(plat_task *t) noexcept
{
	require_rcu("task_active_pid_ns");
	return reinterpret_cast<plat_pid_ns *>(from_plat(t)->pid_ns);
}

plat_s32 plat_task_pid_nr_ns(plat_task *t, int type, plat_pid_ns *ns) noexcept
{
	require_rcu("__task_pid_nr_ns");
	const Task *task = from_plat(t);
	const PidNs *n = reinterpret_cast<const PidNs *>(ns);
	if (!n)
		return 0;
	if (type == PLAT_PIDTYPE_TGID)
		task = task->group_leader;
	return pid_in_ns(task, n);
}

} // extern "C"
