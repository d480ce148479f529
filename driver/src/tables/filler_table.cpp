/*
 * g_ppm_events: the filler of every event number, and the parameter sources
 * of the exit events that f_sys_autofill builds from data. Events without a
 * row are events this driver never builds.
 *
 * Constant-initialised data, read by the recorder in probe context.
 */
#include "filler_rows.h"

namespace {


constexpr FillerTable fold_rows()
{
	FillerTable t = {};
	for (const FillerRow &r : g_filler_rows)
		t.row[r.event] = {r.callback, r.filler_id, r.autofill_count, 0,
				  {r.autofill[0], r.autofill[1], r.autofill[2], r.autofill[3]}};
	return t;
}

/* Every row names an event of the schema, and no event twice. */
constexpr bool rows_distinct_and_in_range()
{
	bool seen[PPM_EVENT_MAX] = {};
	for (const FillerRow &r : g_filler_rows) {
		if (r.event >= PPM_EVENT_MAX || seen[r.event])
			return false;
		seen[r.event] = true;
	}
	return true;
}
static_assert(rows_distinct_and_in_range());

/* f_sys_autofill indexes args[] with the id: only 0-5 and the negative codes. */
constexpr bool autofill_rows_valid()
{
	for (const FillerRow &r : g_filler_rows) {
		if (r.autofill_count > AUTOFILL_MAX)
			return false;
		for (u32 i = 0; i < r.autofill_count; i++)
			if (r.autofill[i].id > 5)
				return false;
	}
	return true;
}
static_assert(autofill_rows_valid());

/*
 * What is recorded besides the syscall table's exits (those are checked
 * in syscall_table.cpp): the generic exit, the enter events of the
 * three calls the enter probe records, and the recorder's and the other
 * probes' own events.
 */
constexpr u32 g_probe_events[] = {
	PPME_SYSCALL_X,	  PPME_CONNECT_E,     PPME_OPENAT_2_E,	    PPME_OPENAT2_E,	    PPME_DROP_E,
	PPME_DROP_X,	  PPME_SWITCH_2_E,    PPME_PROCEXIT_2_E,    PPME_SIGNALDELIVER_E, PPME_CPU_HOTPLUG_E,
};
constexpr bool probe_events_have_rows()
{
	for (u32 e : g_probe_events)
		if (!has_filler_row(e))
			return false;
	return true;
}
static_assert(probe_events_have_rows());

} // namespace

constexpr FillerTable g_ppm_events = fold_rows();
