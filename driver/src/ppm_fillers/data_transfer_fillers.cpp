/*
 * Fillers of the calls that move data between two descriptors inside the
 * kernel (sendfile, splice, copy_file_range): no payload, only the
 * descriptors, offsets and sizes.
 *
 * Probe context; see filler_helpers.h. The sendfile offset is read from user
 * memory after the call, so it is the offset the kernel advanced to.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../ppm_events/compat_args.h"

namespace {

/* SPLICE_F_MOVE, _NONBLOCK, _MORE and _GIFT (1, 2, 4, 8) keep their bits;
 * the rest, SPLICE_F_FD_IN_FIXED included, has no wire name. */
constexpr u32 splice_flags_to_wire(u64 flags) { return (u32)flags & 0xf; }

/* The input offset after the call: a 64-bit loff_t, or 32 bits at a 32-bit
 * pointer for a 32-bit task's sendfile (its sendfile64 passes a loff_t);
 * 0 when there is none or it cannot be read. */
u64 sendfile_offset(const FillerArgs *args)
{
	const UserAddr addr = user_arg(args, 2);
	u64 off = 0; /* a 4-byte read fills the low half: little-endian */
	if (addr.is_null() || ppm_copy_from_user(&off, addr, args->compat && !compat_call_is_wide(args) ? 4 : 8) != 0)
		return 0;
	return off;
}

} // namespace

int f_sys_sendfile_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), sendfile_offset(args), arg_fd(args, 0), arg_fd(args, 1),
			   args->args[3]);
}

int f_sys_splice_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), arg_fd(args, 2), args->args[4],
			   splice_flags_to_wire(args->args[5]));
}

/* The offsets are recorded as the user addresses of the offset variables
 * (0 when absent), the way the call received them. */
int f_sys_copy_file_range_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 2), args->args[3], arg_fd(args, 0),
			   args->args[1], args->args[4]);
}
