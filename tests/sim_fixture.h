/*
 * Shared test fixture: a fresh simulated kernel with one user process that
 * is current on CPU 0, and a helper to find schema parameters by type so
 * that tests pick events by what they carry, not by restating the tables.
 */
#ifndef MORVO_TESTS_SIM_FIXTURE_H
#define MORVO_TESTS_SIM_FIXTURE_H

#include <gtest/gtest.h>

#include "platform/sim/sim.h"
#include "tables/event_info.h"

#include <optional>
#include <utility>

struct SimTest : testing::Test {
	sim::Task *proc = nullptr;

	virtual sim::Config sim_config() const { return {}; }

	void SetUp() override
	{
		sim::reset(sim_config());
		proc = sim::create_process(100, "proc");
		sim::set_current(proc);
		sim::bind_cpu(0);
	}
};

/* First (event, parameter index) whose declared type is `type`. */
inline std::optional<std::pair<u32, u32>> find_param_of_type(s32 type, bool want_info = false)
{
	for (u32 e = 0; e < PPM_EVENT_MAX; e++)
		for (u32 p = 0; p < g_event_info[e].nparams; p++)
			if (g_event_info[e].params[p].type == type &&
			    (!want_info || g_event_info[e].params[p].info.none != nullptr))
				return std::make_pair(e, p);
	return std::nullopt;
}

#endif
