/*
 * f_sys_autofill: the filler of the exit events whose parameters are plain
 * copies of syscall arguments, the return value or constants, as listed in
 * their g_ppm_events row.
 *
 * Probe context (preemption disabled, on the ring's CPU); reads the caller's
 * memory only through the encoder's non-sleeping readers.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../tables/filler_table.h"

namespace {

/* Parameter curarg has a fixed-width integer type (past the last parameter
 * either pusher logs and refuses alike). */
bool next_param_is_int(const FillerArgs *args)
{
	return args->curarg < args->nargs && g_param_widths.of[args->event_type][args->curarg] != 0;
}

} // namespace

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
			/* The schema says what the argument is: an integer, or a
			 * string or path in the caller's memory. */
			res = next_param_is_int(args) ? push_int(args, args->args[id])
						      : push_user_string(args, user_arg(args, (u32)id));
		} else if (id == AUTOFILL_RETVAL) {
			res = push_int(args, filler_retval(args));
		} else if (id == AUTOFILL_DEFAULT) {
			res = push_int(args, e.default_value);
		} else {
			continue;
		}
		if (res != FILL_SUCCESS)
			return res;
	}
	return FILL_SUCCESS;
}
