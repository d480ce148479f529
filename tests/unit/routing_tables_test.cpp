/*
 * Structural checks of the syscall routing table, the ia32 map and the
 * filler dispatch table against the schema, and the behaviour of
 * f_sys_autofill on the rows that use it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/sim/sim.h"
#include "ppm_fillers/fillers.h"
#include "ppm_events/val_to_ring.h"
#include "ppm_events/snaplen.h"
#include "tables/event_info.h"
#include "tables/event_types.h"
#include "morvo_abi.h"
#include "tables/filler_table.h"
#include "tables/syscall_table.h"

namespace {

bool is_placeholder(u32 event) { return std::strcmp(g_event_info[event].name, "NA") == 0; }

bool is_empty_row(const SyscallEntry &s)
{
	return s.flags == 0 && s.enter_event == 0 && s.exit_event == 0 && s.syscall_code == 0;
}

/* ---- Syscall routing ---------------------------------------------------- */

TEST(SyscallTable, RowsAndCodes)
{
	u32 named = 0;
	std::set<u32> codes;
	for (u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const SyscallEntry &s = g_syscall_table[nr];
		SCOPED_TRACE("nr " + std::to_string(nr));
		if (is_empty_row(s))
			continue;
		named++;
		EXPECT_GE(s.syscall_code, 1u);
		EXPECT_LE(s.syscall_code, 393u);
		EXPECT_TRUE(codes.insert(s.syscall_code).second) << "code " << s.syscall_code << " twice";
		if (s.flags == 0) {
			/* A call without events of its own names no event. */
			EXPECT_EQ(s.enter_event, 0u);
			EXPECT_EQ(s.exit_event, 0u);
			continue;
		}
		EXPECT_TRUE(s.flags == UF_USED || s.flags == (UF_USED | UF_SAMPLING_KEEP) ||
			    s.flags == (UF_USED | UF_SAMPLING_DROP))
			<< "flags 0x" << std::hex << s.flags;
		ASSERT_LT(s.exit_event, PPM_EVENT_MAX);
		EXPECT_EQ(s.enter_event % 2, 0u);
		EXPECT_EQ(s.exit_event, s.enter_event + 1);
		EXPECT_FALSE(is_placeholder(s.exit_event));
		/* A call with only an exit event has a placeholder for its enter half. */
		if (!is_placeholder(s.enter_event)) {
			EXPECT_STREQ(g_event_info[s.enter_event].name, g_event_info[s.exit_event].name);
		}
		/* Syscall events only: the routing never names a tracepoint or meta event. */
		EXPECT_EQ(g_event_info[s.exit_event].category & 0xff00, (u32)EVCAT_SYSCALL);
	}
	EXPECT_EQ(named, 306u);
}

TEST(SyscallTable, RoutingExamples)
{
	struct Case {
		u32 nr;
		u32 flags;
		u32 exit_event;
		const char *name;
	};
	const Case cases[] = {
		{63, UF_USED, PPME_READ_X, "read"},
		{57, UF_USED | UF_SAMPLING_KEEP, PPME_CLOSE_X, "close"},
		{98, UF_USED | UF_SAMPLING_DROP, PPME_FUTEX_X, "futex"},
		{56, UF_USED | UF_SAMPLING_KEEP, PPME_OPENAT_2_X, "openat"},
	};
	for (const Case &c : cases) {
		EXPECT_EQ(g_syscall_table[c.nr].flags, c.flags) << c.nr;
		EXPECT_EQ(g_syscall_table[c.nr].exit_event, c.exit_event) << c.nr;
		EXPECT_STREQ(g_event_info[c.exit_event].name, c.name);
	}
	/* No events of its own, still named: its exit becomes event 1 with this code. */
	EXPECT_EQ(g_syscall_table[0].flags, 0u);
	EXPECT_EQ(g_syscall_table[0].syscall_code, 159u);
}

/* Every event the probes can route to must be buildable. */
TEST(SyscallTable, RoutedEventsHaveFillers)
{
	for (u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const SyscallEntry &s = g_syscall_table[nr];
		if (s.flags & UF_USED) {
			EXPECT_NE(g_ppm_events[s.exit_event].callback, nullptr) << "nr " << nr;
		}
	}
	/* The three calls whose enter event is recorded. */
	for (u32 nr : {56u, 203u, 437u}) {
		ASSERT_TRUE(g_syscall_table[nr].flags & UF_USED) << nr;
		EXPECT_NE(g_ppm_events[g_syscall_table[nr].enter_event].callback, nullptr) << nr;
	}
	EXPECT_NE(g_ppm_events[PPME_SYSCALL_X].callback, nullptr);
}

TEST(Ia32Map, KnownEntriesAndTail)
{
	const std::pair<u32, s32> known[] = {{0, 219}, {1, 60}, {3, 0}, {4, 1}, {7, -1}};
	for (auto [from, to] : known)
		EXPECT_EQ(g_ia32_64_map[from], to) << from;
	for (u32 i = 424; i <= 471; i++)
		EXPECT_EQ(g_ia32_64_map[i], (s32)i) << i;
	for (u32 i = 472; i < SYSCALL_TABLE_SIZE; i++)
		EXPECT_EQ(g_ia32_64_map[i], 0) << i;
	/* Below the unified numbers every value is a 64-bit number or -1. */
	for (u32 i = 0; i < 424; i++) {
		EXPECT_GE(g_ia32_64_map[i], -1) << i;
		EXPECT_LT(g_ia32_64_map[i], 424) << i;
	}
}

/* ---- Filler dispatch ---------------------------------------------------- */

bool encodable(s32 type)
{
	switch (type) {
	case PARAM_NONE: case PARAM_PORT: case PARAM_IPV4ADDR: case PARAM_STRING_ARRAY:
	case PARAM_STRING_PAIR_ARRAY: case PARAM_IPV6ADDR: case PARAM_TASK_FD: case PARAM_TASK_PID:
		return false;
	default:
		return true;
	}
}

TEST(FillerTable, Callbacks)
{
	u32 without = 0;
	std::map<filler_fn, u32> id_of;
	std::map<u32, filler_fn> fn_of;
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const FillerEntry &f = g_ppm_events[id];
		const EventInfo &e = g_event_info[id];
		SCOPED_TRACE("event " + std::to_string(id) + " " + e.name);
		u32 aux = f.aux, fid = f.filler_id;
		EXPECT_EQ(aux, 0u);
		if (!f.callback) {
			without++;
			continue;
		}
		EXPECT_FALSE(is_placeholder(id));
		EXPECT_LE(fid, 166u);
		/* One number per callback and one callback per number. */
		auto [it, fresh] = id_of.emplace(f.callback, fid);
		EXPECT_EQ(it->second, fid);
		auto [it2, fresh2] = fn_of.emplace(fid, f.callback);
		EXPECT_EQ(it2->second, f.callback);
		(void)fresh;
		(void)fresh2;
		/* A filler can only write types the encoder knows. */
		for (u32 i = 0; i < e.nparams; i++)
			EXPECT_TRUE(encodable(e.params[i].type)) << e.params[i].name;
	}
	EXPECT_EQ(without, 278u);
	EXPECT_EQ(id_of[f_sys_autofill], 0u);
	/* The tracepoint and internal events the recorder builds through the table. */
	for (u32 id : {148u, 149u, 152u, 186u, 232u, 244u})
		EXPECT_NE(g_ppm_events[id].callback, nullptr) << id;
}

TEST(FillerTable, AutofillRowsMatchTheirSchema)
{
	u32 autofill_rows = 0;
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const FillerEntry &f = g_ppm_events[id];
		const EventInfo &e = g_event_info[id];
		SCOPED_TRACE("event " + std::to_string(id) + " " + e.name);
		u32 count = f.autofill_count;
		ASSERT_LE(count, AUTOFILL_MAX);
		/* Entries only for parameters that exist. */
		EXPECT_LE(count, e.nparams);
		for (u32 i = 0; i < count; i++) {
			s16 src = f.autofill[i].id;
			EXPECT_TRUE((src >= 0 && src <= 5) || src == AUTOFILL_RETVAL || src == AUTOFILL_DEFAULT) << src;
		}
		if (f.callback == f_sys_autofill) {
			autofill_rows++;
			/* Built from data alone: one entry per parameter, no more, no less. */
			EXPECT_EQ(count, e.nparams);
			EXPECT_EQ(id % 2, 1u) << "an exit event";
		} else if (count) {
			/* The mount exit carries entries that its own filler ignores. */
			EXPECT_EQ(id, 257u);
			EXPECT_EQ(f.callback, f_sys_mount_x);
		}
	}
	EXPECT_EQ(autofill_rows, 19u);
}

/* ---- f_sys_autofill ------------------------------------------------------ */

class AutofillTest : public ::testing::Test {
protected:
	static constexpr u64 PATH_ADDR = 0x10000;

	void SetUp() override
	{
		sim::reset();
		task = sim::create_process(100, "app");
		sim::set_current(task);
		sim::put_user_bytes(task, PATH_ADDR, std::string_view("/tmp/x\0", 7));
	}

	/* A FillerArgs over a private record buffer, as the recorder would set it. */
	void prepare(u32 event, const sim::Regs &regs, bool compat = false, u32 room = 4096)
	{
		std::memset(&args, 0, sizeof(args));
		std::memset(record, 0, sizeof(record));
		args.event_type = event;
		args.nargs = g_event_info[event].nparams;
		args.param_area = record + MORVO_EVENT_HEADER_LEN;
		args.data_offset = 2 * args.nargs;
		args.params = g_event_info[event].params;
		args.data_room = room - 2 * args.nargs;
		args.syscall_nr = 0xFFFFFFFF;
		args.regs = reinterpret_cast<const plat_regs *>(&regs);
		args.compat = compat;
		args.dpid = 100;
		/* Register 0 holds the result by now; the first argument is orig_x0. */
		args.args[0] = regs.orig_x0;
		for (u32 i = 1; i < 6; i++)
			args.args[i] = regs.regs[i];
	}

	u16 len(u32 i) const { return get_le16(args.param_area + 2 * i); }
	const u8 *data(u32 i) const
	{
		u32 off = 2 * args.nargs;
		for (u32 k = 0; k < i; k++)
			off += len(k);
		return args.param_area + off;
	}
	s64 as_s64(u32 i) const
	{
		s64 v;
		std::memcpy(&v, data(i), 8);
		return v;
	}

	sim::Task *task = nullptr;
	FillerArgs args{};
	u8 record[8192];
};

TEST_F(AutofillTest, EveryAutofillRowAppendsItsWholeSchema)
{
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		if (g_ppm_events[id].callback != f_sys_autofill)
			continue;
		SCOPED_TRACE("event " + std::to_string(id) + " " + g_event_info[id].name);
		sim::Regs regs = sim::make_syscall_regs(0, {PATH_ADDR, PATH_ADDR, PATH_ADDR, 0, 0, 0});
		regs.regs[0] = 0;
		prepare(id, regs);
		sim::PreemptScope preempt;
		ASSERT_EQ(f_sys_autofill(&args), FILL_SUCCESS);
		EXPECT_EQ(args.curarg, args.nargs);
	}
}

TEST_F(AutofillTest, GetuidIsTheReturnValueAlone)
{
	sim::Regs regs = sim::make_syscall_regs(174, {});
	regs.regs[0] = 1000;
	prepare(203, regs);
	sim::PreemptScope preempt;
	ASSERT_EQ(f_sys_autofill(&args), FILL_SUCCESS);
	ASSERT_EQ(args.curarg, 1u);
	ASSERT_EQ(len(0), 4);
	u32 uid;
	std::memcpy(&uid, data(0), 4);
	EXPECT_EQ(uid, 1000u);
}

TEST_F(AutofillTest, UnlinkCarriesResultAndUserPath)
{
	sim::Regs regs = sim::make_syscall_regs(0, {PATH_ADDR, 0, 0, 0, 0, 0});
	regs.regs[0] = (u64)-2;
	prepare(301, regs);
	sim::PreemptScope preempt;
	ASSERT_EQ(f_sys_autofill(&args), FILL_SUCCESS);
	ASSERT_EQ(args.curarg, 2u);
	EXPECT_EQ(as_s64(0), -2);
	ASSERT_EQ(len(1), 7);
	EXPECT_STREQ(reinterpret_cast<const char *>(data(1)), "/tmp/x");
}

/* A 32-bit task's result is only the low 32 bits of register 0. */
TEST_F(AutofillTest, CompatResultIsSignExtended)
{
	struct Case {
		bool compat;
		u64 reg0;
		s64 recorded;
	};
	const Case cases[] = {
		{true, 0x00000000fffffffeull, -2},
		{true, 0x1234567800000005ull, 5},
		{false, 0x00000000fffffffeull, 0xfffffffell},
		{false, (u64)-2, -2},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(std::to_string(c.reg0) + (c.compat ? " compat" : " native"));
		sim::Regs regs = sim::make_syscall_regs(0, {PATH_ADDR, 0, 0, 0, 0, 0});
		regs.regs[0] = c.reg0;
		prepare(301, regs, c.compat);
		sim::PreemptScope preempt;
		ASSERT_EQ(f_sys_autofill(&args), FILL_SUCCESS);
		EXPECT_EQ(as_s64(0), c.recorded);
	}
}

/* The first failing parameter ends the event with its own result. */
TEST_F(AutofillTest, StopsAtTheFirstFailure)
{
	sim::Regs regs = sim::make_syscall_regs(0, {PATH_ADDR, 0, 0, 0, 0, 0});
	prepare(PPME_UNLINK_2_X, regs, false, 2 * 2); /* room for the length slots only */
	sim::PreemptScope preempt;
	EXPECT_EQ(f_sys_autofill(&args), FILL_BUFFER_FULL);
	EXPECT_EQ(args.curarg, 0u);
}

} // namespace
