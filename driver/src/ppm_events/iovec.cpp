/*
 * The vectored payload gatherer. The vector array is read in chunks of
 * IOV_CHUNK_BYTES into a buffer on the stack, so any number of vectors the
 * kernel accepts is gathered with bounded memory; the payload is gathered
 * into the scratch page, which bounds it (the snaplen rules cut it further).
 *
 * Probe context; user memory is read only through ppm_copy_from_user. The
 * user vectors may change under another thread meanwhile: what is recorded
 * is one snapshot of each chunk, and every length is bounded here again, so
 * a changed vector cannot make a copy leave the scratch page.
 */
#include "iovec.h"
#include "../tables/event_types.h"

namespace {

/* The last scratch byte is never filled. */
constexpr u32 SCRATCH_USABLE = SCRATCH_BYTES - 1;
/* Bytes of the vector array read at once: 16 vectors of a 64-bit task. */
constexpr u32 IOV_CHUNK_BYTES = 256;
/* The most vectors a call takes (UIO_MAXIOV); with more the kernel fails
 * it, and the event shows the first ones, so the work stays bounded. */
constexpr u64 KERNEL_UIO_MAXIOV = 1024;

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

/* The size and data parameters of `flags`: `size`, and `n` gathered bytes
 * (none: an empty data parameter). */
int push_size_data(FillerArgs *args, u32 flags, u64 size, const u8 *payload, u32 n)
{
	if (flags & IOV_PUSH_SIZE) {
		const int r = push_int(args, size);
		if (r != FILL_SUCCESS)
			return r;
	}
	if (!(flags & IOV_PUSH_DATA))
		return FILL_SUCCESS;
	if (!payload)
		return push_empty(args);
	/* The process_vm calls name a process, not a descriptor: their payload
	 * has no socket behind it. */
	const bool no_fd = args->event_type == PPME_PROCESS_VM_READV_X || args->event_type == PPME_PROCESS_VM_WRITEV_X;
	args->snaplen_fd = no_fd ? -1 : (s32)args->args[0];
	args->apply_snaplen = true;
	return push_kernel_bytes(args, payload, n);
}

template <bool Compat> int parse_iovs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags)
{
	constexpr u64 elem = Compat ? 8 : 16;
	constexpr u64 chunk_vectors = IOV_CHUNK_BYTES / elem;
	count = min_t<u64>(count, KERNEL_UIO_MAXIOV);
	const bool is_write = flags & IOV_IS_WRITE;
	const bool want_size = flags & IOV_PUSH_SIZE;
	bool gathering = (flags & IOV_PUSH_DATA) && retval > 0 && count > 0;
	/* A read wrote at most retval bytes. */
	const u32 limit = is_write ? SCRATCH_USABLE : (u32)min_t<u64>(SCRATCH_USABLE, (u64)retval);
	u8 *payload = args->string_storage;
	u8 chunk[IOV_CHUNK_BYTES];
	u64 total = 0;
	u32 collected = 0;
	bool payload_fault = false;

	for (u64 i = 0; i < count && (gathering || want_size); i += chunk_vectors) {
		/* A read's size is min(total, retval): known once total reaches it. */
		if (!gathering && !is_write && retval >= 0 && total >= (u64)retval)
			break;
		const u64 n = min_t<u64>(chunk_vectors, count - i);
		/* Unreadable vectors (the call failed, or another thread unmapped
		 * them): every caller records a size of 0 and no payload. */
		if (ppm_copy_from_user(chunk, vectors + i * elem, n * elem) != 0)
			return push_size_data(args, flags, 0, nullptr, 0);
		for (u64 j = 0; j < n; j++) {
			const Iov v = load_iov<Compat>(chunk, j);
			/* Saturating: lengths that wrap the sum (the user rewrote them
			 * after the call) must not report less than the payload. */
			if (__builtin_add_overflow(total, v.len, &total))
				total = ~0ull;
			if (!gathering)
				continue;
			const u64 take = min_t<u64>(limit - collected, v.len);
			if (take && ppm_copy_from_user(payload + collected, v.base, take) != 0) {
				/* An unreadable buffer: no payload, the size still stands. */
				payload_fault = true;
				gathering = false;
				continue;
			}
			collected += (u32)take;
			if (take < v.len)
				gathering = false;
		}
	}

	const u64 size = is_write ? total : min_t<u64>(total, (u64)retval);
	const bool with_data = (flags & IOV_PUSH_DATA) && retval > 0 && count > 0 && !payload_fault;
	return push_size_data(args, flags, size, with_data ? payload : nullptr, collected);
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
