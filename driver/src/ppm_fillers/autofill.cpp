/*
 * f_sys_autofill: the filler of the exit events whose parameters are plain
 * copies of syscall arguments, the return value or constants, as listed in
 * their g_ppm_events row.
 *
 * Probe context (preemption disabled, on the ring's CPU); reads the caller's
 * memory only through val_to_ring's non-sleeping readers.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../tables/filler_table.h"

int f_sys_autofill(FillerArgs *args)
{
	const FillerEntry &row = g_ppm_events[args->event_type];
	u32 count = min_t<u32>(row.autofill_count, AUTOFILL_MAX);

	for (u32 i = 0; i < count; i++) {
		const AutofillEntry &e = row.autofill[i];
		s16 id = e.id;
		int res;

		if (id >= 0) {
			/* Only six arguments exist: a larger id is a corrupt row. */
			if (id >= (s16)ARRAY_SIZE(args->args))
				return FILL_FAILURE;
			/* Strings and paths among the arguments live in the caller's memory. */
			res = val_to_ring(args, args->args[id], 0, true, 0);
		} else if (id == AUTOFILL_RETVAL) {
			res = val_to_ring(args, (u64)filler_retval(args), 0, false, 0);
		} else if (id == AUTOFILL_DEFAULT) {
			res = val_to_ring(args, (u64)e.default_value, 0, false, 0);
		} else {
			continue;
		}
		if (res != FILL_SUCCESS)
			return res;
	}
	return FILL_SUCCESS;
}
