/*
 * The vectored payload gatherer. The vector array is copied to the start of
 * the scratch page and the payload gathered right behind it, so one page
 * bounds both: the more vectors, the less payload.
 *
 * Probe context; user memory is read only through ppm_copy_from_user. The
 * user vectors may change under another thread meanwhile: what is recorded
 * is one snapshot of them, and every length is bounded here again, so a
 * changed vector cannot make a copy leave the scratch page.
 */
#include "iovec.h"
#include "../tables/event_types.h"

namespace {

/* The last scratch byte is never filled. */
constexpr u32 SCRATCH_USABLE = SCRATCH_BYTES - 1;

/* One user vector, widened to 64 bits. */
struct Iov {
	UserAddr base;
	u64 len;
};

template <bool Compat> Iov load_iov(const u8 *array, u64 i)
{
	if constexpr (Compat) {
		u32 v[2];
		core_memcpy(v, array + i * 8, 8);
		return {UserAddr::compat(v[0]), v[1]};
	} else {
		u64 v[2];
		core_memcpy(v, array + i * 16, 16);
		return {UserAddr::native(v[0]), v[1]};
	}
}

template <bool Compat> int parse_iovs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags)
{
	constexpr u64 elem = Compat ? 8 : 16;
	/* The count test comes first: it keeps the product below from wrapping. */
	if (count > 0xfffffffeull || count * elem > SCRATCH_USABLE)
		return FILL_BUFFER_FULL;
	const u32 array_bytes = (u32)(count * elem);
	u8 *array = args->string_storage;
	if (ppm_copy_from_user(array, vectors, array_bytes) != 0)
		return FILL_USER_FAULT;

	const bool is_write = flags & IOV_IS_WRITE;
	if (flags & IOV_PUSH_SIZE) {
		/* Saturating: lengths that wrap the sum (the user rewrote them after
		 * the call) must not report less than the payload recorded. */
		u64 total = 0;
		for (u64 i = 0; i < count; i++)
			if (__builtin_add_overflow(total, load_iov<Compat>(array, i).len, &total))
				total = ~0ull;
		const u64 size = is_write ? total : min_t<u64>(total, (u64)retval);
		const int r = push_int(args, size);
		if (r != FILL_SUCCESS)
			return r;
	}
	if (!(flags & IOV_PUSH_DATA))
		return FILL_SUCCESS;
	if (retval <= 0 || count == 0)
		return push_empty(args);

	/* The process_vm calls name a process, not a descriptor: their payload
	 * has no socket behind it. */
	const bool no_fd = args->event_type == PPME_PROCESS_VM_READV_X || args->event_type == PPME_PROCESS_VM_WRITEV_X;
	args->snaplen_fd = no_fd ? -1 : (s32)args->args[0];

	u8 *payload = array + array_bytes;
	const u32 capacity = SCRATCH_USABLE - array_bytes;
	u32 collected = 0;
	for (u64 i = 0; i < count; i++) {
		const Iov v = load_iov<Compat>(array, i);
		u64 n = min_t<u64>(capacity - collected, v.len);
		if (!is_write) {
			if ((u64)collected >= (u64)retval)
				break;
			n = min_t<u64>(n, (u64)retval - collected);
		}
		if (ppm_copy_from_user(payload + collected, v.base, n) != 0)
			return FILL_USER_FAULT;
		collected += (u32)n;
		if (n < v.len)
			break;
	}

	args->apply_snaplen = true;
	return push_kernel_bytes(args, payload, collected);
}

} // namespace

int parse_readv_writev_bufs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags)
{
	return parse_iovs<false>(args, vectors, count, retval, flags);
}

int compat_parse_readv_writev_bufs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags)
{
	return parse_iovs<true>(args, vectors, count, retval, flags);
}

int parse_task_iovs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags)
{
	if (args->compat)
		return compat_parse_readv_writev_bufs(args, vectors, count, retval, flags);
	return parse_readv_writev_bufs(args, vectors, count, retval, flags);
}

s64 iov_writer_snaplen(const FillerArgs *args) { return PLAT_READ_ONCE(args->settings->snaplen); }
