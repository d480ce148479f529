/*
 * The simulated credentials and namespaces as the fillers read them through
 * the snapshot accessors: ids mapped through nested user namespaces, ids a
 * namespace cannot express, the login uid, and the pid namespace view with
 * its absent cases (pid released, proxy gone, no reaper).
 */
#include <gtest/gtest.h>

#include "platform/cred.h"
#include "platform/ns.h"
#include "platform/sim/cred_model.h"
#include "platform/sim/ns_model.h"
#include "platform/sim/sim.h"

#include <cstring>

namespace {

// Checks what the platform accessors report about a simulated task's credentials and namespaces.
// Tests change the model with sim:: calls, then read it through snap(), view() or
// plat_task_ns_ids(). User and group ids are held as kernel ids and translated on reading through
// the user namespace of the credentials, while process ids are read through the pid namespace of
// the task's pid. The later tests take a task apart step by step and check which values survive.
class SimCredNsTest : public ::testing::Test {
protected:
	void SetUp() override { sim::reset(); }
};

plat_cred_snapshot snap(sim::Task *t)
{
	plat_cred_snapshot c;
	// The fill pattern makes a field the accessor fails to write show up as 0x5a bytes instead of
	// passing as a zero.
	std::memset(&c, 0x5a, sizeof(c));
	plat_task_cred_snapshot(sim::as_plat(t), &c);
	return c;
}

plat_pid_ns_view view(sim::Task *t)
{
	plat_pid_ns_view v;
	// Matters most for a released task, where nearly every expected value is zero or null and a
	// skipped field must not look right by chance.
	std::memset(&v, 0x5a, sizeof(v));
	plat_task_pid_ns_view(sim::as_plat(t), &v);
	return v;
}

TEST_F(SimCredNsTest, ForkSharesCredentialsAndTheInitialOnesAreRoot)
{
	sim::Task *p = sim::create_process(100);
	sim::Task *child = sim::create_process(101, "child", p);
	sim::Task *thread = sim::create_thread(p, 102);
	// Pointers are compared, not contents: the child shares the very object the init process
	// holds, handed down through p.
	EXPECT_EQ(child->cred, sim::init_process()->cred);
	EXPECT_EQ(thread->cred, p->cred);
	const plat_cred_snapshot c = snap(child);
	EXPECT_EQ(c.uid, 0u);
	EXPECT_EQ(c.egid, 0u);
	EXPECT_EQ(c.cap_effective, sim::CAP_FULL_SET);
	EXPECT_EQ(c.cap_inheritable, 0u);
	EXPECT_EQ(c.loginuid, PLAT_INVALID_ID) << "never set";

	/* commit_creds replaces only the task's own pointer. */
	sim::install_cred(child, {.uid = 1000});
	EXPECT_EQ(snap(child).uid, 1000u);
	EXPECT_EQ(snap(p).uid, 0u);
}

TEST_F(SimCredNsTest, IdsAreSeenFromTheCredentialsUserNamespace)
{
	/* Container ids 0-65535 are host ids 100000-165535; inside it, a nested
	 * namespace maps its 0-999 onto the container's 1000-1999. */
	auto outer = sim::create_user_ns(nullptr, {{0, 100000, 65536}}, {{0, 200000, 10}});
	auto inner = sim::create_user_ns(outer, {{0, 1000, 1000}}, {{0, 0, 1}});
	// The inner map is given in ids of the outer namespace: its 1000 is 100000 + 1000 = 101000 to
	// the kernel.
	EXPECT_EQ(inner->uid_map[0].lower_first, 101000u) << "stored as kernel ids";

	sim::Task *t = sim::create_process(100);
	// The first three ids are kernel ids to install, the last three what the snapshot must show.
	// For inner, 101999 becomes 101999 - 101000 = 999, while 100999 lies one below the range and
	// reads as OVERFLOW_ID. An unmapped login uid reads as PLAT_INVALID_ID instead, the same value
	// as one that was never set.
	struct Case {
		std::shared_ptr<sim::UserNs> ns;
		sim::u32 kuid, kgid, loginuid;
		sim::u32 uid, gid, seen_loginuid;
	} cases[] = {
		{outer, 100000, 200009, 100005, 0, 9, 5},
		{outer, 165536, 200010, 5, sim::OVERFLOW_ID, sim::OVERFLOW_ID, PLAT_INVALID_ID}, /* unmapped */
		{inner, 101999, 200000, 101000, 999, 0, 0},
		{inner, 100999, 200001, PLAT_INVALID_ID, sim::OVERFLOW_ID, sim::OVERFLOW_ID, PLAT_INVALID_ID},
		{nullptr, 100000, 7, 1000, 100000, 7, 1000},
		{nullptr, PLAT_INVALID_ID, 7, 0, sim::OVERFLOW_ID, 7, 0}, /* -1 is mapped nowhere */
	};
	for (const Case &k : cases) {
		// All four uids get one value, and so do all four gids, so each field must go through the
		// mapping to pass the loops below.
		sim::install_cred(t, {.uid = k.kuid, .euid = k.kuid, .suid = k.kuid, .fsuid = k.kuid,
				      .gid = k.kgid, .egid = k.kgid, .sgid = k.kgid, .fsgid = k.kgid,
				      .user_ns = k.ns});
		sim::set_loginuid(t, k.loginuid);
		const plat_cred_snapshot c = snap(t);
		for (sim::u32 v : {c.uid, c.euid, c.suid, c.fsuid})
			EXPECT_EQ(v, k.uid) << k.kuid;
		for (sim::u32 v : {c.gid, c.egid, c.sgid, c.fsgid})
			EXPECT_EQ(v, k.gid) << k.kgid;
		EXPECT_EQ(c.loginuid, k.seen_loginuid) << k.loginuid;
	}
}

TEST_F(SimCredNsTest, SnapshotCopiesCapabilitiesWholeAndDropsItsReference)
{
	sim::Task *t = sim::create_process(100);
	// The five sets all differ, so a snapshot that swapped two of them would fail.
	auto cred = sim::install_cred(t, {.cap_inheritable = 1, .cap_permitted = ~0ull, .cap_effective = 0,
					  .cap_bset = 1ull << 63, .cap_ambient = 4});
	const plat_cred_snapshot c = snap(t);
	EXPECT_EQ(c.cap_inheritable, 1u);
	EXPECT_EQ(c.cap_permitted, ~0ull) << "unmasked: masking is the event's business";
	EXPECT_EQ(c.cap_effective, 0u);
	EXPECT_EQ(c.cap_bset, 1ull << 63);
	EXPECT_EQ(c.cap_ambient, 4u);
	// One use remains, with the credentials still installed on the task, so the snapshot gave back
	// whatever reference it took.
	EXPECT_EQ(cred->usage.load(), 1);
}

TEST_F(SimCredNsTest, PidNamespaceView)
{
	sim::Task *init = sim::init_process();
	// A recognisable start time, looked for below as reaper_start_time to show that init is the
	// reaper found.
	init->start_time = 123;
	sim::Task *p = sim::create_process(100);
	plat_pid_ns_view v = view(p);
	EXPECT_EQ(v.ns, reinterpret_cast<plat_pid_ns *>(sim::init_pid_ns()));
	EXPECT_EQ(v.level, 0u);
	EXPECT_EQ(v.ns_is_init, 1u);
	EXPECT_EQ(v.children_in_init, 1u);
	EXPECT_EQ(v.vtid, 100);
	EXPECT_EQ(v.vpid, 100);
	EXPECT_EQ(v.vpgid, 1) << "fork keeps the parent's process group";
	EXPECT_EQ(v.pgid, 1);
	EXPECT_EQ(v.has_reaper, 1u);
	EXPECT_EQ(v.reaper_start_time, 123u);

	/* unshare(CLONE_NEWPID): the task stays, its children move. */
	sim::unshare_namespaces(p, 0x20000000);
	EXPECT_EQ(view(p).ns_is_init, 1u);
	EXPECT_EQ(view(p).children_in_init, 0u);

	/* A thread of a process inside a child namespace, group led from outside. */
	sim::Task *cinit = sim::create_task({.pid = 200, .parent = p, .ns = p->nsproxy->pid_ns_for_children});
	cinit->start_time = 456;
	// Ids inside the new namespace count from 1: cinit is 200 outside and 1 inside, this thread
	// 201 outside and 2 inside. The thread's vpid is that of its group leader, hence 1.
	sim::Task *th = sim::create_thread(cinit, 201);
	v = view(th);
	EXPECT_EQ(v.level, 1u);
	EXPECT_EQ(v.ns_is_init, 0u);
	EXPECT_EQ(v.vtid, 2);
	EXPECT_EQ(v.vpid, 1);
	EXPECT_EQ(v.vpgid, 0) << "the group's leader is not visible inside";
	// pgid is the group as the initial namespace sees it, so it stays 1 where vpgid has to be 0.
	EXPECT_EQ(v.pgid, 1);
	EXPECT_EQ(v.reaper_start_time, 456u) << "the first process of the namespace reaps it";
}

TEST_F(SimCredNsTest, AbsentNamespaces)
{
	sim::Task *p = sim::create_process(100);

	/* A namespace whose reaper is not there (yet, or any more). */
	sim::PidNs *empty = sim::create_pid_ns();
	sim::Task *t = sim::create_task({.pid = 300, .parent = p, .ns = empty});
	// Cleared only after the task exists, because the first process of a namespace becomes its
	// reaper.
	empty->child_reaper = nullptr;
	plat_pid_ns_view v = view(t);
	EXPECT_EQ(v.vtid, 1);
	EXPECT_EQ(v.has_reaper, 0u);
	EXPECT_EQ(v.reaper_start_time, 0u);

	/* Past exit_task_namespaces: identities 0 but the user namespace's. */
	sim::exit_namespaces(p);
	plat_ns_ids ids;
	plat_task_ns_ids(sim::as_plat(p), &ids);
	// The pid namespace is found through the task's pid, not the proxy, so it outlives
	// exit_namespaces until release_pid below.
	EXPECT_EQ(ids.pid, sim::INIT_PID_NS_INUM);
	EXPECT_EQ(ids.pid_for_children, 0u);
	EXPECT_EQ(ids.uts, 0u);
	EXPECT_EQ(ids.net, 0u);
	EXPECT_EQ(ids.user, sim::INIT_USER_NS_INUM);
	// With the proxy gone there is no namespace for children to compare, and the view then reports
	// 1, not 0.
	EXPECT_EQ(view(p).children_in_init, 1u);

	/* Past release_task: no pid, so no namespace and every id 0. */
	sim::release_pid(p);
	v = view(p);
	EXPECT_EQ(v.ns, nullptr);
	EXPECT_EQ(v.vtid, 0);
	EXPECT_EQ(v.vpid, 0);
	EXPECT_EQ(v.pgid, 0);
	EXPECT_EQ(v.has_reaper, 0u);
	EXPECT_EQ(v.level, 0u);
	// ids still holds the values from before the release, so the accessor has to overwrite pid
	// with 0.
	plat_task_ns_ids(sim::as_plat(p), &ids);
	EXPECT_EQ(ids.pid, 0u);
	EXPECT_EQ(plat_task_ns_child_reaper(sim::as_plat(p)), nullptr);
}

TEST_F(SimCredNsTest, NamespaceIdentities)
{
	sim::Task *p = sim::create_process(100);
	plat_ns_ids before, after;
	plat_task_ns_ids(sim::as_plat(p), &before);
	EXPECT_EQ(before.uts, sim::INIT_UTS_NS_INUM);
	EXPECT_EQ(before.ipc, sim::INIT_IPC_NS_INUM);
	EXPECT_EQ(before.cgroup, sim::INIT_CGROUP_NS_INUM);
	EXPECT_EQ(before.pid_for_children, sim::INIT_PID_NS_INUM);
	// Only non-zero is asked of the network namespace here; the value serves as the baseline for
	// the change below.
	EXPECT_NE(before.net, 0u);

	sim::unshare_namespaces(p, 0x40000000 | 0x04000000); /* CLONE_NEWNET | CLONE_NEWUTS */
	plat_task_ns_ids(sim::as_plat(p), &after);
	EXPECT_NE(after.net, before.net);
	EXPECT_NE(after.uts, before.uts);
	EXPECT_EQ(after.ipc, before.ipc);
	EXPECT_EQ(after.cgroup, before.cgroup);

	auto ns = sim::create_user_ns(nullptr, {{0, 1000, 1}}, {{0, 1000, 1}});
	// The user namespace belongs to the credentials, so new credentials change ids.user without
	// any unshare.
	sim::install_cred(p, {.user_ns = ns});
	plat_task_ns_ids(sim::as_plat(p), &after);
	EXPECT_EQ(after.user, ns->inum);
}

} // namespace
