/*
 * Fillers of the vectored read and write calls (readv, preadv, writev,
 * pwritev): the payload is gathered from the vectors and cut by the
 * consumer's snaplen rules.
 *
 * Probe context; see filler_helpers.h and ppm_events/iovec.h. A read that
 * cannot gather its vectors loses the event; a write is recorded anyway,
 * with what could be read of it.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../ppm_events/iovec.h"

namespace {

int readv_like(FillerArgs *args, bool with_pos)
{
	const s64 res = filler_retval(args);
	int r = push_value(args, (u64)res);
	if (r == FILL_SUCCESS && res <= 0)
		r = push_value(args, 0);
	if (r == FILL_SUCCESS)
		r = res <= 0 ? push_empty_param(args)
			     : parse_task_iovs(args, args->args[1], args->args[2], res, IOV_PUSH_SIZE | IOV_PUSH_DATA);
	if (r == FILL_SUCCESS)
		r = push_value(args, (u64)(s64)(s32)args->args[0]);
	if (r == FILL_SUCCESS && with_pos)
		r = push_value(args, args->args[3]);
	return r;
}

/* The size is the sum of what was offered, whatever was written. */
int writev_like(FillerArgs *args, bool with_pos)
{
	const s64 snaplen = iov_writer_retval(args);
	int r = push_value(args, (u64)filler_retval(args));
	if (r == FILL_SUCCESS) {
		r = parse_task_iovs(args, args->args[1], args->args[2], snaplen, IOV_PUSH_DATA | IOV_IS_WRITE);
		if (r == FILL_USER_FAULT)
			r = push_empty_param(args);
	}
	if (r == FILL_SUCCESS)
		r = push_value(args, (u64)(s64)(s32)args->args[0]);
	if (r == FILL_SUCCESS) {
		r = parse_task_iovs(args, args->args[1], args->args[2], snaplen, IOV_PUSH_SIZE | IOV_IS_WRITE);
		if (r == FILL_USER_FAULT)
			r = push_value(args, 0);
	}
	if (r == FILL_SUCCESS && with_pos)
		r = push_value(args, args->args[3]);
	return r;
}

} // namespace

int f_sys_readv_x(FillerArgs *args) { return readv_like(args, false); }
int f_sys_preadv_x(FillerArgs *args) { return readv_like(args, true); }
int f_sys_writev_x(FillerArgs *args) { return writev_like(args, false); }
int f_sys_pwritev_x(FillerArgs *args) { return writev_like(args, true); }
