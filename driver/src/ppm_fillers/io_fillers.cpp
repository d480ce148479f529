/*
 * Fillers of the plain read and write calls: the result, the payload (cut by
 * the consumer's snaplen rules), the descriptor and the requested size.
 * Probe context; see filler_helpers.h.
 */
#include "fillers.h"
#include "filler_helpers.h"

namespace {

int read_like(FillerArgs *args, bool with_pos)
{
	const s64 res = filler_retval(args);
	int r = push_value(args, (u64)res);
	if (r == FILL_SUCCESS)
		r = push_user_payload(args, res);
	if (r == FILL_SUCCESS)
		r = push_values(args, (s64)(s32)args->args[0], (u32)args->args[2]);
	if (r == FILL_SUCCESS && with_pos)
		r = push_value(args, args->args[3]);
	return r;
}

/* A failed or empty write still shows what was offered. */
int write_like(FillerArgs *args, bool with_pos)
{
	const s64 res = filler_retval(args);
	int r = push_value(args, (u64)res);
	if (r == FILL_SUCCESS)
		r = push_user_payload(args, res > 0 ? res : (s64)args->args[2]);
	if (r == FILL_SUCCESS)
		r = push_values(args, (s64)(s32)args->args[0], (u32)args->args[2]);
	if (r == FILL_SUCCESS && with_pos)
		r = push_value(args, args->args[3]);
	return r;
}

} // namespace

int f_sys_read_x(FillerArgs *args) { return read_like(args, false); }
int f_sys_pread64_x(FillerArgs *args) { return read_like(args, true); }
int f_sys_write_x(FillerArgs *args) { return write_like(args, false); }
int f_sys_pwrite64_x(FillerArgs *args) { return write_like(args, true); }
