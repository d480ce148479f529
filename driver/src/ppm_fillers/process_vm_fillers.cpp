/*
 * Fillers of process_vm_readv and process_vm_writev: the transfer's result,
 * the other process and the payload as it stands in the caller's own
 * (local) vectors, in both directions at most the bytes transferred.
 *
 * The remote side is never read: it belongs to another address space,
 * which the non-sleeping user readers cannot and must not reach. The calls
 * have no descriptor, so the payload gatherer applies the snaplen rules
 * without a socket (iovec.h).
 *
 * Probe context (see filler_helpers.h); no lock.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../ppm_events/iovec.h"

namespace {

[[nodiscard]] int process_vm_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res, arg_s32(args, 0));
	if (res <= 0)
		p.empty();
	else /* Local vectors at argument 1, their count in argument 2; the
	      * result bounds the payload whichever way the bytes went. */
		p.then(parse_task_iovs, user_arg(args, 1), args->args[2], res, (u32)IOV_PUSH_DATA);
	return p.result();
}

} // namespace

int f_sys_process_vm_readv_x(FillerArgs *args) { return process_vm_x(args); }
int f_sys_process_vm_writev_x(FillerArgs *args) { return process_vm_x(args); }
