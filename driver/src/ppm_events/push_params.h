/*
 * The typed filler API: one named pusher per kind of value a parameter is
 * built from, over the encoder (val_to_ring), and EventParams, which chains
 * them with a sticky status so that a filler reads as its schema row does.
 *
 *   integers            push_int, push_ints, push_fixed_layout
 *   kernel string       push_kernel_string(const char *)
 *   user string         push_user_string(UserAddr)
 *   user bytes          push_user_bytes(UserAddr, len)
 *   kernel bytes        push_kernel_bytes(const void *, len)
 *   empty               push_empty
 *   dynamic type        push_dynamic(selector, integer), push_dynamic_user_string,
 *                       push_dynamic_user_bytes
 *
 * A user address where a kernel pointer belongs, a kernel pointer where a
 * user address belongs, or either where an integer belongs, does not
 * compile (the unit tests check it). Fillers never call val_to_ring
 * themselves: its `from_user` flag is set here, from the argument's type.
 *
 * Everything is inline (the integer pushers always): the fast paths of the
 * encoder stay in the filler. Probe context, like the encoder.
 */
#ifndef MORVO_PPM_EVENTS_PUSH_PARAMS_H
#define MORVO_PPM_EVENTS_PUSH_PARAMS_H

#include "val_to_ring.h"
#include "user_access.h"

/* ---- User addresses among the call's arguments ---------------------------- */

/* Argument i as a user address: a 32-bit task's pointers are 32 bits wide. */
inline UserAddr user_arg(const FillerArgs *args, u32 i) { return UserAddr::of_task(args->args[i], args->compat); }

/* ---- What counts as an integer -------------------------------------------- */

/* The built-in integer types and enumerations; no pointer, no class (so no
 * UserAddr). The core has no standard library: the list is spelt out. */
template <typename T> struct IsWireInt {
	static constexpr bool value = __is_enum(T);
};
#define MORVO_WIRE_INT(T)                               \
	template <> struct IsWireInt<T> {               \
		static constexpr bool value = true;     \
	}
MORVO_WIRE_INT(bool);
MORVO_WIRE_INT(char);
MORVO_WIRE_INT(signed char);
MORVO_WIRE_INT(unsigned char);
MORVO_WIRE_INT(short);
MORVO_WIRE_INT(unsigned short);
MORVO_WIRE_INT(int);
MORVO_WIRE_INT(unsigned int);
MORVO_WIRE_INT(long);
MORVO_WIRE_INT(unsigned long);
MORVO_WIRE_INT(long long);
MORVO_WIRE_INT(unsigned long long);
#undef MORVO_WIRE_INT

template <typename T> concept WireInt = IsWireInt<T>::value;

/* ---- Integers ------------------------------------------------------------- */

/* An integer parameter (any fixed-width type of the schema). */
template <WireInt T> [[nodiscard]] CORE_ALWAYS_INLINE inline int push_int(FillerArgs *args, T val)
{
	return val_to_ring_int(args, (u64)val);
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
 * Appends each integer in order; stops at the first failure and returns it.
 *
 * The common case, integer parameters with room for eight bytes each, is
 * stored in one step: the room is checked once for all of them, and the
 * block's position is kept in locals while the bytes are written (the
 * compiler must assume a byte store into the ring may change any field of
 * FillerArgs, and would reload them after each one). Anything else goes one
 * value at a time, with the same bytes and result either way.
 */
template <WireInt... V> [[nodiscard]] CORE_ALWAYS_INLINE inline int push_ints(FillerArgs *args, V... vals)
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
 * push_ints, which it falls back to for anything but a fresh event of
 * that type with room for all of it.
 */
template <const FixedLayout &L, WireInt... V>
[[nodiscard]] CORE_ALWAYS_INLINE inline int push_fixed_layout(FillerArgs *args, V... vals)
{
	static_assert(sizeof...(V) == L.nparams, "one value per parameter of the layout");
	constexpr u32 bytes = L.data_bytes();
	if (unlikely(args->event_type != L.event || args->curarg != 0 || args->data_room < bytes))
		return push_ints(args, vals...);
	u8 *const slots = args->param_area;
	const u32 offset = args->data_offset;
	store_fixed_params<L>(slots, slots + offset, vals...);
	args->curarg = L.nparams;
	args->data_offset = offset + bytes;
	args->data_room -= bytes;
	return FILL_SUCCESS;
}

/* ---- Strings and buffers --------------------------------------------------- */

/* A NUL-terminated string in kernel memory; null: an empty parameter. */
[[nodiscard]] inline int push_kernel_string(FillerArgs *args, const char *s)
{
	return val_to_ring(args, (u64)(uptr)s, 0, false, 0);
}

/* A string in the caller's memory, cut at the room; null or unreadable: an
 * empty parameter. */
[[nodiscard]] inline int push_user_string(FillerArgs *args, UserAddr s)
{
	return val_to_ring(args, s.value(), 0, true, 0);
}

/* `len` bytes of the caller's memory (cut to the room and by the snaplen
 * rules when apply_snaplen is set); unreadable: an empty parameter. */
[[nodiscard]] inline int push_user_bytes(FillerArgs *args, UserAddr p, u32 len)
{
	return val_to_ring(args, p.value(), len, true, 0);
}

/* `len` bytes of kernel memory (a byte buffer, or a structured parameter
 * the caller has encoded already); FILL_BUFFER_FULL when they do not fit. */
[[nodiscard]] inline int push_kernel_bytes(FillerArgs *args, const void *p, u32 len)
{
	return val_to_ring(args, (u64)(uptr)p, len, false, 0);
}

/* An empty (length 0) parameter, whatever its type. */
[[nodiscard]] inline int push_empty(FillerArgs *args) { return push_empty_param(args); }

/* ---- Dynamic-type parameters ------------------------------------------------ */

/* Row `selector` of the parameter's dynamic table, holding an integer. */
template <WireInt T> [[nodiscard]] inline int push_dynamic(FillerArgs *args, u8 selector, T val)
{
	return val_to_ring(args, (u64)val, 0, false, selector);
}
/* Row `selector`, holding a string of the caller's memory. */
[[nodiscard]] inline int push_dynamic_user_string(FillerArgs *args, u8 selector, UserAddr s)
{
	return val_to_ring(args, s.value(), 0, true, selector);
}
/* Row `selector`, holding `len` bytes of the caller's memory. */
[[nodiscard]] inline int push_dynamic_user_bytes(FillerArgs *args, u8 selector, UserAddr p, u32 len)
{
	return val_to_ring(args, p.value(), len, true, selector);
}

/* ---- One filler, one sequence ---------------------------------------------- */

/*
 * The parameters of the event under construction, appended in schema order.
 * The first failure sticks: every later push is skipped and result() returns
 * it, as a filler must ("the first non-success result unchanged"). A filler
 * thus reads as one sequence of pushes:
 *
 *     EventParams p(args);
 *     p.ints(res, arg_fd(args, 0));
 *     p.user_string(user_arg(args, 1));
 *     p.then(push_fd_path, fd);
 *     return p.result();
 *
 * Lives in a local: the status stays in a register, and after a failure the
 * compiler jumps straight to the return.
 */
class EventParams {
public:
	explicit EventParams(FillerArgs *args) : args_(args) {}
	EventParams(const EventParams &) = delete;
	EventParams &operator=(const EventParams &) = delete;

	bool ok() const { return status_ == FILL_SUCCESS; }
	[[nodiscard]] int result() const { return status_; }

	/* Integers, one or several (push_int, push_ints). */
	template <WireInt... V> CORE_ALWAYS_INLINE EventParams &ints(V... v)
	{
		if (ok()) {
			if constexpr (sizeof...(V) == 1)
				status_ = push_int(args_, v...);
			else
				status_ = push_ints(args_, v...);
		}
		return *this;
	}
	EventParams &kernel_string(const char *s)
	{
		if (ok())
			status_ = push_kernel_string(args_, s);
		return *this;
	}
	EventParams &user_string(UserAddr s)
	{
		if (ok())
			status_ = push_user_string(args_, s);
		return *this;
	}
	EventParams &user_bytes(UserAddr p, u32 len)
	{
		if (ok())
			status_ = push_user_bytes(args_, p, len);
		return *this;
	}
	EventParams &kernel_bytes(const void *p, u32 len)
	{
		if (ok())
			status_ = push_kernel_bytes(args_, p, len);
		return *this;
	}
	EventParams &empty()
	{
		if (ok())
			status_ = push_empty(args_);
		return *this;
	}
	/* A helper that appends one or more parameters itself:
	 * fn(args, extra...) returns a FillResult. */
	template <typename Fn, typename... A> CORE_ALWAYS_INLINE EventParams &then(Fn fn, A... extra)
	{
		if (ok())
			status_ = fn(args_, extra...);
		return *this;
	}
	/* Ends the event early with `code` (a filler refusing it), unless an
	 * earlier push failed already. */
	EventParams &fail(int code)
	{
		if (ok())
			status_ = code;
		return *this;
	}

private:
	FillerArgs *args_;
	int status_ = FILL_SUCCESS;
};

#endif
