/*
 * The simulated process tree as the exit-time reaper computation and the
 * scheduler fillers read it through the platform accessors.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim.h"

#include <string>
#include <thread>

namespace {

// Each test starts from sim::reset(), so pids such as 100 can be used again and no task, flag or
// namespace carries over. The tests build and change tasks through sim:: and read them back
// through the plat_ accessors; sim::as_plat() turns a Task into the pointer type those accessors
// take.
class SimTaskTest : public ::testing::Test {
protected:
	void SetUp() override { sim::reset(); }
};

TEST_F(SimTaskTest, InitialTaskAndInitProcess)
{
	plat_task *idle = sim::as_plat(sim::init_task());
	plat_task *init = sim::as_plat(sim::init_process());
	EXPECT_EQ(plat_task_pid(idle), 0);
	EXPECT_TRUE(plat_task_is_init_task(idle));
	EXPECT_TRUE(plat_task_is_kthread(idle));
	EXPECT_EQ(plat_task_pid(init), 1);
	EXPECT_FALSE(plat_task_is_init_task(init));
	EXPECT_EQ(plat_task_real_parent(init), idle);
	EXPECT_EQ(plat_task_ns_child_reaper(init), init);
	EXPECT_EQ(plat_task_pid_level(init), 0u);
	// Relies on the fixture choosing no current task; a set_current() in SetUp would break this
	// check.
	EXPECT_EQ(plat_current(), idle) << "a thread that set no task runs the idle task";
}

TEST_F(SimTaskTest, ThreadsShareGroupStateAndKeepListOrder)
{
	sim::Task *leader = sim::create_process(100, "app");
	sim::Task *t1 = sim::create_thread(leader, 101);
	// Passing t1 instead of the leader must still join the leader's group, hence tgid 100 with the
	// thread's own pid 102.
	sim::Task *t2 = sim::create_thread(t1, 102); /* via any member */
	EXPECT_EQ(plat_task_tgid(sim::as_plat(t2)), 100);
	EXPECT_EQ(plat_task_pid(sim::as_plat(t2)), 102);
	EXPECT_EQ(t2->mm, leader->mm);
	EXPECT_EQ(t2->signal, leader->signal);
	EXPECT_EQ(t2->real_parent, leader->real_parent);
	EXPECT_EQ(std::string(t2->comm), "app");

	// The search is asked from the last member but answers in list order: the leader first, t1
	// once the leader has PF_EXITING, and null when all three have it.
	plat_task *any = sim::as_plat(t2);
	EXPECT_EQ(plat_task_first_live_thread(any), sim::as_plat(leader));
	leader->flags |= sim::PF_EXITING;
	EXPECT_EQ(plat_task_first_live_thread(any), sim::as_plat(t1));
	t1->flags |= sim::PF_EXITING;
	t2->flags |= sim::PF_EXITING;
	EXPECT_EQ(plat_task_first_live_thread(any), nullptr);
	EXPECT_TRUE(plat_task_is_exiting(any));

	// Set directly in the signal struct rather than through make_child_subreaper(), so reading it
	// through t1 proves that the struct is shared and not copied per thread.
	leader->signal->is_child_subreaper = true;
	EXPECT_TRUE(plat_task_is_child_subreaper(sim::as_plat(t1))) << "one signal struct";
	// Threads are group members, not children: a leader with two threads still has none.
	EXPECT_FALSE(plat_task_has_children(any));
}

// The chain is a (100), b (200), c (300), d (400), each the parent of the next. Only d is created
// after the mark is set.
TEST_F(SimTaskTest, ChildrenParentsAndSubreaperMarks)
{
	sim::Task *a = sim::create_process(100, "a");
	sim::Task *b = sim::create_process(200, "b", a);
	EXPECT_TRUE(plat_task_has_children(sim::as_plat(a)));
	EXPECT_EQ(plat_task_real_parent(sim::as_plat(b)), sim::as_plat(a));
	EXPECT_TRUE(plat_task_has_children(sim::as_plat(sim::init_process())))
		<< "a process without a given parent is init's child";

	/* prctl marks existing descendants; fork passes the mark on. */
	sim::Task *c = sim::create_process(300, "c", b);
	// Two different marks are involved: a becomes a subreaper itself, while its descendants b and
	// c learn that they have one above them. The second mark must stay off a.
	sim::make_child_subreaper(a);
	EXPECT_TRUE(plat_task_is_child_subreaper(sim::as_plat(a)));
	EXPECT_FALSE(plat_task_has_child_subreaper(sim::as_plat(a)));
	EXPECT_TRUE(plat_task_has_child_subreaper(sim::as_plat(b)));
	EXPECT_TRUE(plat_task_has_child_subreaper(sim::as_plat(c)));
	// Created after the call, so d can only have the mark by inheriting it from its parent c.
	sim::Task *d = sim::create_process(400, "d", c);
	EXPECT_TRUE(plat_task_has_child_subreaper(sim::as_plat(d)));

	// c was b's only child, so the move must update both ends: b's child list becomes empty and
	// c's parent becomes init.
	sim::set_parent(c, sim::init_process());
	EXPECT_FALSE(plat_task_has_children(sim::as_plat(b)));
	EXPECT_EQ(plat_task_real_parent(sim::as_plat(c)), sim::as_plat(sim::init_process()));
}

// The tree is outer (100) in the initial namespace, init1 (200) and child1 (201) in ns1, and init2
// (300) with its thread (301) in ns2, which is nested in ns1. The level counts the nesting: 0, 1
// and 2.
TEST_F(SimTaskTest, PidNamespacesNestAndElectTheirReaper)
{
	sim::Task *outer = sim::create_process(100, "outer");
	sim::PidNs *ns1 = sim::create_pid_ns();
	sim::PidNs *ns2 = sim::create_pid_ns(ns1);
	// No ns_pid is given, so the numbers in ns1 are handed out in order of creation: init1 gets 1,
	// child1 gets 2 and init2 gets 3. Reordering these calls changes the values expected below.
	sim::Task *init1 = sim::create_task({.pid = 200, .comm = "init1", .parent = outer, .ns = ns1});
	sim::Task *child1 = sim::create_task({.pid = 201, .parent = init1});
	// ns_pid sets the number in ns2 only; in ns1 the task still takes the next free one.
	sim::Task *init2 = sim::create_task({.pid = 300, .parent = child1, .ns = ns2, .ns_pid = 1});
	sim::Task *thread2 = sim::create_thread(init2, 301);

	EXPECT_EQ(plat_task_pid_level(sim::as_plat(init1)), 1u);
	EXPECT_EQ(plat_task_pid_level(sim::as_plat(child1)), 1u) << "children stay in the parent's ns";
	EXPECT_EQ(plat_task_pid_level(sim::as_plat(thread2)), 2u);
	EXPECT_EQ(plat_task_ns_child_reaper(sim::as_plat(child1)), sim::as_plat(init1));
	EXPECT_EQ(plat_task_ns_child_reaper(sim::as_plat(thread2)), sim::as_plat(init2));
	EXPECT_EQ(plat_task_ns_child_reaper(sim::as_plat(outer)), sim::as_plat(sim::init_process()));

	EXPECT_EQ(sim::pid_in_ns(init1, ns1), 1);
	EXPECT_EQ(sim::pid_in_ns(child1, ns1), 2);
	EXPECT_EQ(sim::pid_in_ns(init2, ns2), 1);
	// A task has one pid in its own namespace and one in each enclosing namespace: init2 is 1 in
	// ns2, 3 in ns1 and 300 in the initial one.
	EXPECT_EQ(sim::pid_in_ns(init2, ns1), 3);
	EXPECT_EQ(sim::pid_in_ns(init2, sim::init_pid_ns()), 300);
	EXPECT_EQ(sim::pid_in_ns(outer, ns1), 0) << "not visible from inside";

	/* A subreaper mark does not cross into a namespace's init. */
	sim::make_child_subreaper(outer);
	EXPECT_FALSE(plat_task_has_child_subreaper(sim::as_plat(init1)));
	// child1 is not an init itself, but the marking stopped at init1 above it and so never got
	// this far down.
	EXPECT_FALSE(plat_task_has_child_subreaper(sim::as_plat(child1)));
}

TEST_F(SimTaskTest, CountersAndFlagsAsStored)
{
	sim::Task *t = sim::create_task({.pid = 100, .is_32bit = true});
	t->exit_code = 0x0300;
	t->maj_flt = 5;
	// Too large for 32 bits, so an accessor that narrowed the count would return 0 here.
	t->min_flt = 1ull << 40;
	t->mm->total_vm = 10;
	t->mm->file_pages = -3; /* counters race in the kernel and can read negative */
	t->mm->anon_pages = 4;
	t->mm->shmem_pages = 5;
	t->mm->swap_ents = -1;
	plat_task *p = sim::as_plat(t);
	EXPECT_TRUE(plat_task_is_32bit(p));
	EXPECT_EQ(plat_task_exit_code(p), 0x0300);
	EXPECT_EQ(plat_task_maj_flt(p), 5u);
	EXPECT_EQ(plat_task_min_flt(p), 1ull << 40);
	plat_mm_counters c{};
	// 1 means the counters were filled in; 0, as for the kthread below, means the task has no mm.
	ASSERT_EQ(plat_task_mm_counters(p, &c), 1);
	EXPECT_EQ(c.total_vm, 10);
	EXPECT_EQ(c.file_pages, -3);
	EXPECT_EQ(c.anon_pages, 4);
	EXPECT_EQ(c.shmem_pages, 5);
	EXPECT_EQ(c.swap_ents, -1);

	sim::Task *k = sim::create_kthread(50);
	// Filled with 7 rather than 0, so that an accessor which cleared the struct before failing
	// would be noticed.
	plat_mm_counters untouched{7, 7, 7, 7, 7};
	EXPECT_EQ(plat_task_mm_counters(sim::as_plat(k), &untouched), 0);
	EXPECT_EQ(untouched.total_vm, 7) << "left as it was without an mm";
	EXPECT_TRUE(plat_task_is_kthread(sim::as_plat(k)));
	EXPECT_FALSE(plat_task_is_32bit(sim::as_plat(k)));

	// The 24 characters are cut to 15, which leaves the last of the 16 bytes for the terminating
	// zero.
	sim::set_comm(t, "a-very-long-command-name");
	EXPECT_EQ(std::string(t->comm), "a-very-long-com") << "TASK_COMM_LEN is 16";
}

TEST_F(SimTaskTest, CurrentIsPerThread)
{
	sim::Task *a = sim::create_process(100);
	sim::Task *b = sim::create_process(200);
	sim::set_current(a);
	{
		// Leaving the block must bring back a, the task that was current before the scope, and not
		// the idle task.
		sim::CurrentScope scope(b);
		EXPECT_EQ(plat_current(), sim::as_plat(b));
	}
	EXPECT_EQ(plat_current(), sim::as_plat(a));
	plat_task *seen = nullptr;
	std::thread other([&] { seen = plat_current(); });
	// The join comes before seen is read, so the plain pointer needs no atomic.
	other.join();
	EXPECT_EQ(seen, sim::as_plat(sim::init_task()));
}

} // namespace
