/*
 * Fillers of the plain read and write calls: the result, the payload (cut by
 * the consumer's snaplen rules), the descriptor and the requested size.
 * Probe context; see filler_helpers.h.
 */
#include "fillers.h"
#include "filler_helpers.h"

namespace {

/* The payload buffer (argument 1) is taken before anything is pushed: a
 * store into the ring could change FillerArgs as far as the compiler
 * knows, and the task's width is read for the result already. */
int read_like(FillerArgs *args, bool with_pos)
{
	const s64 res = filler_retval(args);
	const UserAddr buf = user_arg(args, 1);
	EventParams p(args);
	p.ints(res);
	p.then(push_user_payload, buf, res);
	p.ints((s64)(s32)args->args[0], (u32)args->args[2]);
	if (with_pos)
		p.ints(args->args[3]);
	return p.result();
}

/* A failed or empty write still shows what was offered. */
int write_like(FillerArgs *args, bool with_pos)
{
	const s64 res = filler_retval(args);
	const UserAddr buf = user_arg(args, 1);
	EventParams p(args);
	p.ints(res);
	p.then(push_user_payload, buf, res > 0 ? res : (s64)args->args[2]);
	p.ints((s64)(s32)args->args[0], (u32)args->args[2]);
	if (with_pos)
		p.ints(args->args[3]);
	return p.result();
}

} // namespace

int f_sys_read_x(FillerArgs *args) { return read_like(args, false); }
int f_sys_pread64_x(FillerArgs *args) { return read_like(args, true); }
int f_sys_write_x(FillerArgs *args) { return write_like(args, false); }
int f_sys_pwrite64_x(FillerArgs *args) { return write_like(args, true); }
