/*
 * The filler dispatch table: for every event number, the function that
 * builds its parameters, and for the few exit events described by data
 * alone, where f_sys_autofill takes each parameter from.
 *
 * g_ppm_events is folded at compile time from a sparse list of rows (one
 * per event that has a filler, filler_table.cpp), which the build checks:
 * no event twice, every event a probe or the recorder produces present.
 * Constant data read by the recorder in probe context.
 */
#ifndef MORVO_TABLES_FILLER_TABLE_H
#define MORVO_TABLES_FILLER_TABLE_H

#include "event_info.h"

struct FillerArgs;
using filler_fn = int (*)(FillerArgs *);

/* AutofillEntry ids besides the argument indexes 0-5. */
constexpr s16 AUTOFILL_RETVAL = -1;  /* the syscall's return value */
constexpr s16 AUTOFILL_DEFAULT = -2; /* default_value */

constexpr u32 AUTOFILL_MAX = 4;

struct __attribute__((packed)) AutofillEntry {
	s16 id;
	s64 default_value;
};
static_assert(sizeof(AutofillEntry) == 10);

struct __attribute__((packed)) FillerEntry {
	filler_fn callback;  /* nullptr: the driver never builds this event */
	u32 filler_id;       /* same for every row of one callback; unused here */
	u16 autofill_count;  /* valid entries of autofill[] */
	u32 aux;             /* always 0 */
	AutofillEntry autofill[AUTOFILL_MAX];
};
static_assert(sizeof(FillerEntry) == 8 + 4 + 2 + 4 + AUTOFILL_MAX * sizeof(AutofillEntry));

/* One row of the sparse list: an event and its filler. */
struct FillerRow {
	u32 event;
	filler_fn callback;
	u32 filler_id;
	u16 autofill_count = 0;
	AutofillEntry autofill[AUTOFILL_MAX] = {};
};

/* Indexed by event number, like g_event_info. */
struct FillerTable {
	FillerEntry row[PPM_EVENT_MAX];
	constexpr const FillerEntry &operator[](u32 event) const { return row[event]; }
};

extern const FillerTable g_ppm_events;

#endif
