/*
 * Simulated cgroups: a task's css_set with one state per controller, each
 * naming a cgroup by its path from the hierarchy's root.
 *
 * The positions are the platform's PLAT_CGROUP_* order. A null state is a
 * controller this simulated kernel was built without (or a task that has
 * no state for it), a state whose cgroup is null has lost its cgroup, and a
 * cgroup with a path error stands for kernfs failing to build the path.
 */
#ifndef MORVO_SIM_CGROUP_MODEL_H
#define MORVO_SIM_CGROUP_MODEL_H

#include "task.h"
#include "../cgroup.h"

#include <array>
#include <memory>
#include <string>

namespace sim {

struct Cgroup {
	std::string path = "/";
	s32 path_error = 0; /* non-zero: kernfs_path_from_node returns it */
};

struct CgroupSubsysState {
	std::shared_ptr<Cgroup> cgroup;
};

struct CgroupSet {
	std::array<std::shared_ptr<CgroupSubsysState>, PLAT_CGROUP_SUBSYS_COUNT> subsys;
};

/* Every controller present, all in the cgroup at path. */
std::shared_ptr<CgroupSet> make_cgroup_set(const std::string &path = "/");
/* Puts one controller's state of t (creating t's set if needed) in the
 * cgroup at path. */
void set_task_cgroup(Task *t, u32 subsys, const std::string &path);

} // namespace sim

#endif
