/*
 * Fillers of the vectored read and write calls (readv, preadv, writev,
 * pwritev): the payload is gathered from the vectors and cut by the
 * consumer's snaplen rules.
 *
 * Probe context; see filler_helpers.h and ppm_events/iovec.h. Vectors that
 * cannot be read give a size of 0 and an empty payload; the event is
 * recorded either way.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../ppm_events/iovec.h"

namespace {

int readv_like(FillerArgs *args, bool with_pos)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res);
	if (res <= 0) {
		p.ints(0);
		p.empty();
	} else {
		p.then(parse_task_iovs, user_arg(args, 1), args->args[2], res, (u32)(IOV_PUSH_SIZE | IOV_PUSH_DATA));
	}
	p.ints((s64)(s32)args->args[0]);
	if (with_pos)
		p.ints(args->args[3]);
	return p.result();
}

/* The size is the sum of what was offered, whatever was written. */
int writev_like(FillerArgs *args, bool with_pos)
{
	const s64 snaplen = iov_writer_snaplen(args);
	const UserAddr vectors = user_arg(args, 1);
	const u64 count = args->args[2];
	EventParams p(args);
	p.ints(filler_retval(args));
	p.then(parse_task_iovs, vectors, count, snaplen, (u32)(IOV_PUSH_DATA | IOV_IS_WRITE));
	p.ints((s64)(s32)args->args[0]);
	p.then(parse_task_iovs, vectors, count, snaplen, (u32)(IOV_PUSH_SIZE | IOV_IS_WRITE));
	if (with_pos)
		p.ints(args->args[3]);
	return p.result();
}

} // namespace

int f_sys_readv_x(FillerArgs *args) { return readv_like(args, false); }
int f_sys_preadv_x(FillerArgs *args) { return readv_like(args, true); }
int f_sys_writev_x(FillerArgs *args) { return writev_like(args, false); }
int f_sys_pwritev_x(FillerArgs *args) { return writev_like(args, true); }
