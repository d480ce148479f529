/*
 * Fillers of the generic syscall exit and of the trivial syscall exits.
 * Probe context; see filler_helpers.h.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "generic_exit.h"

int f_sys_generic(FillerArgs *args)
{
	const u32 nr = args->syscall_nr;
	return push_fixed_layout<SYSCALL_X_LAYOUT>(args, generic_exit_code(nr), nr);
}

int f_sys_empty(FillerArgs *) { return FILL_SUCCESS; }

int f_sys_single_x(FillerArgs *args) { return push_int(args, (u64)filler_retval(args)); }

int f_sys_close_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), (s64)(s32)args->args[0]);
}

int f_sys_close_range_x(FillerArgs *args)
{
	/* The kernel's CLOSE_RANGE_UNSHARE (2) and CLOSE_RANGE_CLOEXEC (4) are
	 * the wire bits; anything else is dropped. */
	return push_ints(args, filler_retval(args), args->args[0], args->args[1], args->args[2] & 6);
}
