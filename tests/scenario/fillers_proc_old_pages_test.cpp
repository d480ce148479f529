// Process events of a task whose pages are present but "old" (access flag
// clear), as fork leaves them on CPUs without hardware access-flag updates:
// the non-faulting copy fails there, and the events must still carry the
// command line, read through the page lookup; an unmapped argument area
// still gives the empty values.
#include "proc_fixture.h"

namespace {

struct OldPagesTest : ProcTest {
	void SetUp() override
	{
		ProcTest::SetUp();
		run_program(proc, "/bin/sh", 20, {"sh", "-c", "x"});
		/* proc was itself just forked: none of its pages touched since. */
		sim::make_user_pages_old(proc, ARG_AREA, 2 * 4096);
	}

	sim::Task *child_of(sim::Task *parent, sim::s32 pid)
	{
		sim::Task *child = sim::create_task({.pid = pid, .comm = "child", .parent = parent});
		child->mm->arg_start = parent->mm->arg_start;
		child->mm->arg_end = parent->mm->arg_end;
		return child;
	}
};

TEST_F(OldPagesTest, CloneAndForkEventsReadTheCommandLine)
{
	const Event parent_side = call(NR_CLONE, {0x11, 0, 0, 0, 0}, 4711);
	EXPECT_EQ(str(parent_side, H_EXE), "sh");
	EXPECT_EQ(text(parent_side, H_ARGS), std::string("-c\0x\0", 5));

	sim::fire_process_fork(proc, child_of(proc, 555));
	const auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(str(ev[0], H_EXE), "sh");
	EXPECT_EQ(text(ev[0], H_ARGS), std::string("-c\0x\0", 5));
	EXPECT_EQ(info(c).n_drops_page_fault, 0u);
}

TEST_F(OldPagesTest, AnUnmappedArgumentAreaStillReadsAsNothing)
{
	sim::unmap_user(proc, ARG_AREA, 4096);
	const Event e = call(NR_CLONE, {0x11, 0, 0, 0, 0}, 4711);
	EXPECT_EQ(text(e, H_EXE), std::string("\0", 1));
	EXPECT_EQ(e.params[H_ARGS].size(), 0u);
}

} // namespace
