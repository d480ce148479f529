/*
 * The cgroup paths of the current task, as kernfs writes them: the full
 * path is cut to the buffer with a NUL and its full length returned, so a
 * caller can tell that it did not fit.
 *
 * Probe side: reads the current task's set with plain loads; builders run
 * before the probes that read it.
 */
#include "cgroup_model.h"
#include "world.h"

#include <algorithm>
#include <cstring>

namespace sim {

std::shared_ptr<CgroupSet> make_cgroup_set(const std::string &path)
{
	auto set = std::make_shared<CgroupSet>();
	auto cg = std::make_shared<Cgroup>();
	cg->path = path;
	for (auto &s : set->subsys) {
		s = std::make_shared<CgroupSubsysState>();
		s->cgroup = cg;
	}
	return set;
}

void set_task_cgroup(Task *t, u32 subsys, const std::string &path)
{
	if (subsys >= PLAT_CGROUP_SUBSYS_COUNT)
		detail::fatal("set_task_cgroup: no controller %u", subsys);
	if (!t->cgroups)
		t->cgroups = std::make_shared<CgroupSet>();
	auto s = std::make_shared<CgroupSubsysState>();
	s->cgroup = std::make_shared<Cgroup>();
	s->cgroup->path = path;
	t->cgroups->subsys[subsys] = s;
}

} // namespace sim

extern "C" {

using namespace sim;

int plat_task_cgroup_path(const plat_task *task, plat_u32 subsys, char *buf, plat_u32 buflen, plat_s32 *len) noexcept
{
	const Task *t = from_plat(task);
	if (subsys >= PLAT_CGROUP_SUBSYS_COUNT || !t->cgroups)
		return 0;
	const CgroupSubsysState *css = t->cgroups->subsys[subsys].get();
	if (!css || !css->cgroup)
		return 0;
	const Cgroup &cg = *css->cgroup;
	if (cg.path_error) {
		*len = cg.path_error;
		return 1;
	}
	if (buflen) {
		const size_t n = std::min<size_t>(cg.path.size(), buflen - 1);
		std::memcpy(buf, cg.path.data(), n);
		buf[n] = '\0';
	}
	*len = (plat_s32)cg.path.size();
	return 1;
}

} // extern "C"
