/*
 * Fixture of the filler tests: one consumer of every syscall (ConsumerTest), a
 * syscall through the probes with its one event back, and exit events
 * recorded the way the exit probe records them, for the events that no
 * arm64 syscall number routes to.
 */
#ifndef MORVO_TESTS_FILLER_FIXTURE_H
#define MORVO_TESTS_FILLER_FIXTURE_H

#include "engine_fixture.h"

struct FillerTest : ConsumerTest {
	/* One native syscall, sys_enter to sys_exit, and its one event. */
	Event call(long nr, const sim::SyscallArgs &a, long ret)
	{
		sim::syscall(nr, a, ret);
		return only_event();
	}

	/* Exit event `event` of a call with arguments `a` that returned `ret`,
	 * handed to the recorder as the exit probe hands it; 1 if committed. */
	int record_exit_raw(u32 event, const sim::SyscallArgs &a, long ret, bool compat = false, long nr = 0)
	{
		sim::Regs r = sim::make_syscall_regs(nr, a);
		r.regs[0] = (u64)ret;
		EventData ed = {};
		ed.kind = EVKIND_SYSCALL;
		ed.cpu = plat_smp_processor_id();
		ed.compat = compat;
		ed.syscall.regs = reinterpret_cast<const plat_regs *>(&r);
		ed.syscall.id = nr;
		return record_event_consumer(c, event, UF_USED, 1, &ed, TP_SYS_EXIT);
	}

	Event record_exit(u32 event, const sim::SyscallArgs &a, long ret, bool compat = false, long nr = 0)
	{
		EXPECT_EQ(record_exit_raw(event, a, ret, compat, nr), 1) << "event " << event;
		return only_event();
	}
};

#endif
