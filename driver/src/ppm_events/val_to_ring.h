/*
 * The parameter encoder: the two primitives that append a parameter of the
 * event under construction, and the inline integer path of the first.
 * Fillers do not call these: they go through the typed pushers of
 * push_params.h, which set val_to_ring's from_user from the argument type.
 *
 * Runs in probe context only (preemption disabled, on the CPU that owns the
 * ring): touches the FillerArgs on the probe's stack and the reserved,
 * unpublished bytes of that CPU's ring; never sleeps, allocates or locks.
 */
#ifndef MORVO_PPM_EVENTS_VAL_TO_RING_H
#define MORVO_PPM_EVENTS_VAL_TO_RING_H

#include "filler_args.h"
#include "../tables/fixed_layouts.h"

/* Largest data of one parameter: its length must fit the 16-bit slot. */
constexpr u32 PPM_MAX_ARG_SIZE = 65000;

/*
 * val_to_ring - append parameter number args->curarg.
 * @val: the value for integer types, the address of the data otherwise.
 * @val_len: byte count for the buffer classes.
 * @from_user: @val is a user address of current (read through the safe
 *             readers) rather than a kernel address.
 * @dyn_idx: selector of a PARAM_DYNAMIC parameter.
 */
[[nodiscard]] int val_to_ring(FillerArgs *args, u64 val, u32 val_len, bool from_user, u8 dyn_idx);
/* Kernel-side integers vals[0..n), one val_to_ring_int after another;
 * stops at the first failure and returns it. */
[[nodiscard]] int val_to_ring_ints(FillerArgs *args, const u64 *vals, u32 n);
[[nodiscard]] int push_empty_param(FillerArgs *args);

/*
 * val_to_ring for a kernel-side integer: the common case (a fixed-width
 * parameter with room for it) is stored here, inline in the filler, with
 * the same result val_to_ring gives; everything else (too many arguments,
 * no room, a dynamic or non-integer type) goes to val_to_ring itself.
 */
[[nodiscard]] CORE_ALWAYS_INLINE inline int val_to_ring_int(FillerArgs *args, u64 val)
{
	const u32 i = args->curarg;
	if (likely(i < args->nargs)) {
		const u32 width = g_param_widths.of[args->event_type][i];
		/* room = min(data_room, PPM_MAX_ARG_SIZE) >= width exactly when
		 * data_room >= width, as no width exceeds the cap. */
		if (likely(width != 0 && args->data_room >= width)) {
			u8 *slot = args->param_area + 2 * i;
			u8 *dst = args->param_area + args->data_offset;
			switch (width) {
			case 1: *dst = (u8)val; break;
			case 2: put_le16(dst, (u16)val); break;
			case 4: put_le32(dst, (u32)val); break;
			default: put_le64(dst, val); break;
			}
			put_le16(slot, (u16)width);
			args->data_offset += width;
			args->data_room -= width;
			args->curarg = i + 1;
			return FILL_SUCCESS;
		}
	}
	return val_to_ring(args, val, 0, false, 0);
}

#endif
