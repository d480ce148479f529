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

/* The size is the sum of what was offered, whatever was written; vectors
 * that cannot be read give an empty payload and a size of 0. */
int writev_like(FillerArgs *args, bool with_pos)
{
	const s64 snaplen = iov_writer_snaplen(args);
	const UserAddr vectors = user_arg(args, 1);
	const u64 count = args->args[2];
	EventParams p(args);
	p.ints(filler_retval(args));
	p.then([&](FillerArgs *a) {
		const int r = parse_task_iovs(a, vectors, count, snaplen, IOV_PUSH_DATA | IOV_IS_WRITE);
		return r == FILL_USER_FAULT ? push_empty(a) : r;
	});
	p.ints((s64)(s32)args->args[0]);
	p.then([&](FillerArgs *a) {
		const int r = parse_task_iovs(a, vectors, count, snaplen, IOV_PUSH_SIZE | IOV_IS_WRITE);
		return r == FILL_USER_FAULT ? push_int(a, 0) : r;
	});
	if (with_pos)
		p.ints(args->args[3]);
	return p.result();
}

} // namespace

int f_sys_readv_x(FillerArgs *args) { return readv_like(args, false); }
int f_sys_preadv_x(FillerArgs *args) { return readv_like(args, true); }
int f_sys_writev_x(FillerArgs *args) { return writev_like(args, false); }
int f_sys_pwritev_x(FillerArgs *args) { return writev_like(args, true); }
