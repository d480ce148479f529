/*
 * Small helpers shared by the fillers. Probe context: nothing here sleeps,
 * allocates or locks.
 */
#ifndef MORVO_PPM_FILLERS_FILLER_HELPERS_H
#define MORVO_PPM_FILLERS_FILLER_HELPERS_H

#include "../ppm_events/ppm_events.h"
#include "../tables/fixed_layouts.h"
#include "../main/recorder.h"
#include "../main/event_data.h"
#include "../platform/memory.h"
#include "../platform/tasks.h"

/* The syscall's return value: register 0, sign-extended for 32-bit tasks. */
inline s64 filler_retval(const FillerArgs *args)
{
	return syscall_return_value(args->regs, args->compat);
}

/* ---- The call's arguments ------------------------------------------------ */

/* Argument i as the C int the call takes (a descriptor, a pid, a signal),
 * sign-extended as events carry it. */
inline s64 arg_s32(const FillerArgs *args, u32 i) { return (s64)(s32)args->args[i]; }
inline s64 arg_fd(const FillerArgs *args, u32 i) { return arg_s32(args, i); }

/* Argument i as a user address: a 32-bit task's pointers are 32 bits wide. */
inline u64 arg_user_ptr(const FillerArgs *args, u32 i)
{
	return args->compat ? (u32)args->args[i] : args->args[i];
}

/* The same, under the name the socket and ptrace fillers use. */
inline u64 user_ptr(const FillerArgs *args, u32 i) { return arg_user_ptr(args, i); }

/* ---- What the probe passed, by kind (none of the kind: 0) ----------------- */

/* The two pointers of a context hit: the tasks switched out and in, the
 * exiting task twice, or a hotplugged CPU's number and 0. */
inline void *event_context_first(const FillerArgs *args)
{
	return args->event->kind == EVKIND_CONTEXT ? args->event->context.first : nullptr;
}
inline void *event_context_second(const FillerArgs *args)
{
	return args->event->kind == EVKIND_CONTEXT ? args->event->context.second : nullptr;
}

inline s32 event_signal(const FillerArgs *args)
{
	return args->event->kind == EVKIND_SIGNAL ? args->event->signal.sig : 0;
}
/* The siginfo of a delivered signal; none for the kernel's own signals. */
inline const plat_siginfo *event_siginfo(const FillerArgs *args)
{
	return args->event->kind == EVKIND_SIGNAL ? args->event->signal.info : nullptr;
}

inline plat_binprm *event_exec(const FillerArgs *args)
{
	return args->event->kind == EVKIND_EXEC ? args->event->exec : nullptr;
}
inline plat_task *event_fork_child(const FillerArgs *args)
{
	return args->event->kind == EVKIND_FORK ? args->event->fork_child : nullptr;
}

/* ---- Appending parameters ------------------------------------------------- */

/* Appends a kernel-side integer (or kernel address) parameter. */
[[nodiscard]] CORE_ALWAYS_INLINE inline int push_value(FillerArgs *args, u64 val)
{
	return val_to_ring_int(args, val);
}

/* The low `width` bytes of a 64-bit value, by width (1 to 8). */
struct WidthMasks {
	u64 of[9];
	constexpr WidthMasks() : of()
	{
		for (u32 w = 1; w <= 8; w++)
			of[w] = ~0ull >> (64 - 8 * w);
	}
};
inline constexpr WidthMasks width_masks;

/* Stores an integer of `width` bytes (1 to 8) little-endian as eight bytes,
 * the ones past its width zero: the caller has room for all eight, and the
 * next value (or nothing, past the event's end) takes the rest. */
inline void store_int8(u8 *dst, u32 width, u64 val) { put_le64(dst, val & width_masks.of[width]); }

/*
 * Appends each value in order; stops at the first failure and returns it.
 *
 * The common case, integer parameters with room for eight bytes each, is
 * stored in one step: the room is checked once for all of them, and the
 * block's position is kept in locals while the bytes are written (the
 * compiler must assume a byte store into the ring may change any field of
 * FillerArgs, and would reload them after each one). Anything else goes one
 * value at a time, with the same bytes and result either way.
 */
template <typename... V> [[nodiscard]] CORE_ALWAYS_INLINE inline int push_values(FillerArgs *args, V... vals)
{
	constexpr u32 N = sizeof...(V);
	const u32 first = args->curarg;
	const u32 room = args->data_room;
	if (likely(first + N <= args->nargs && room >= 8 * N)) {
		const u8 *const table = &g_param_widths.of[args->event_type][first];
		u32 widths[N];
		bool integers = true;
#pragma GCC unroll 32
		for (u32 k = 0; k < N; k++) {
			widths[k] = table[k];
			integers &= widths[k] != 0;
		}
		if (likely(integers)) {
			u8 *const slots = args->param_area + 2 * first;
			u8 *const data = args->param_area;
			const u32 start = args->data_offset;
			u32 offset = start, k = 0;
			((put_le16(slots + 2 * k, (u16)widths[k]), store_int8(data + offset, widths[k], (u64)vals),
			  offset += widths[k], k++),
			 ...);
			args->curarg = first + N;
			args->data_offset = offset;
			args->data_room = room - (offset - start);
			return FILL_SUCCESS;
		}
	}
	const u64 each[N] = {(u64)vals...};
	return val_to_ring_ints(args, each, N);
}

/* Stores value I.. of a fixed layout: its length slot, then its bytes. */
template <const FixedLayout &L, u32 I = 0, typename V0, typename... V>
inline void store_fixed_params(u8 *slots, u8 *data, V0 v0, V... rest)
{
	constexpr u32 width = L.widths[I];
	constexpr u32 offset = L.offset_of(I);
	put_le16(slots + 2 * I, (u16)width);
	if constexpr (width == 1)
		data[offset] = (u8)v0;
	else if constexpr (width == 2)
		put_le16(data + offset, (u16)v0);
	else if constexpr (width == 4)
		put_le32(data + offset, (u32)v0);
	else
		put_le64(data + offset, (u64)v0);
	if constexpr (sizeof...(V) > 0)
		store_fixed_params<L, I + 1>(slots, data, rest...);
}

/*
 * Appends all parameters of an event with a fixed layout (every one a
 * fixed-width integer) in one step: the same bytes and result as
 * push_values, which it falls back to for anything but a fresh event of
 * that type with room for all of it.
 */
template <const FixedLayout &L, typename... V>
[[nodiscard]] CORE_ALWAYS_INLINE inline int push_fixed_layout(FillerArgs *args, V... vals)
{
	static_assert(sizeof...(V) == L.nparams, "one value per parameter of the layout");
	constexpr u32 bytes = L.data_bytes();
	if (unlikely(args->event_type != L.event || args->curarg != 0 || args->data_room < bytes))
		return push_values(args, vals...);
	u8 *const slots = args->param_area;
	const u32 offset = args->data_offset;
	store_fixed_params<L>(slots, slots + offset, vals...);
	args->curarg = L.nparams;
	args->data_offset = offset + bytes;
	args->data_room -= bytes;
	return FILL_SUCCESS;
}

/* Appends `len` payload bytes at the user address in argument 1, cut by
 * the snaplen rules of the call's descriptor (argument 0); empty when len
 * is 0 or negative. */
[[nodiscard]] inline int push_user_payload(FillerArgs *args, s64 len)
{
	args->snaplen_fd = (s32)args->args[0];
	args->apply_snaplen = true;
	if (len <= 0)
		return push_empty_param(args);
	return val_to_ring(args, args->args[1], (u32)min_t<u64>((u64)len, 0xffffffffu), true, 0);
}

/* One kernel bit (or bit group) and the wire bits it stands for. */
struct BitMap {
	u64 kernel;
	u32 wire;
};

/* The wire bits of every kernel bit set in `kernel`; others are dropped. */
template <usize N> constexpr u32 map_bits(u64 kernel, const BitMap (&map)[N])
{
	u32 wire = 0;
	for (const BitMap &m : map)
		if (kernel & m.kernel)
			wire |= m.wire;
	return wire;
}

/* A task's memory footprint in KiB, as events carry it: 4 KiB pages, and a
 * counter caught negative by per-CPU caching counts as 0. All 0 without a
 * memory descriptor (a kernel thread). */
struct MemFootprint {
	u32 vm_size;
	u32 vm_rss;
	u32 vm_swap;
};

/* Pages of the running kernel in KiB (4 per page with 4 KiB pages, 16 with
 * 16 KiB ones). */
inline u64 pages_kib(s64 pages) { return pages > 0 ? (u64)pages << (PLAT_PAGE_SHIFT - 10) : 0; }

inline MemFootprint task_footprint(const plat_task *t)
{
	plat_mm_counters mm = {};
	if (!plat_task_mm_counters(t, &mm))
		return {0, 0, 0};
	return {(u32)pages_kib(mm.total_vm),
		(u32)(pages_kib(mm.file_pages) + pages_kib(mm.anon_pages) + pages_kib(mm.shmem_pages)),
		(u32)pages_kib(mm.swap_ents)};
}

#endif
