/*
 * The argument block of an event under construction and the two primitives
 * that append its parameters.
 *
 * Runs in probe context only (preemption disabled, on the CPU that owns the
 * ring): touches the FillerArgs on the probe's stack and the reserved,
 * unpublished bytes of that CPU's ring; never sleeps, allocates or locks.
 */
#ifndef MORVO_PPM_EVENTS_H
#define MORVO_PPM_EVENTS_H

#include "../platform/core.h"
#include "../tables/event_info.h"
#include "../tables/fixed_layouts.h"
#include "user_access.h"

struct Consumer;
struct EventData;

/* Filler results, also returned by val_to_ring and push_empty_param. */
enum FillResult : s32 {
	FILL_SUCCESS = 0,
	FILL_BUFFER_FULL = -1,
	FILL_USER_FAULT = -2,
	FILL_FAILURE = -3,
	FILL_SKIP = -4,
};

/* Largest data of one parameter: its length must fit the 16-bit slot. */
constexpr u32 PPM_MAX_ARG_SIZE = 65000;

struct FillerArgs {
	Consumer *consumer;
	u8 *param_area;   /* record start + the header: the u16 length slots */
	/* The event's schema row (g_event_info[event_type].params), looked up
	 * once per event rather than once per parameter. */
	const ParamInfo *params;
	u32 syscall_nr;   /* 0xFFFFFFFF for non-syscall events */
	u32 ring_events;  /* committed events of this ring, for the error log */
	u32 curarg;
	u32 nargs;
	u32 data_offset;  /* from param_area */
	u32 data_room;
	u32 event_type;
	const plat_regs *regs;
	/* The probe's data about the hit (main/event_data.h), for fillers of
	 * the non-syscall kinds; filler_helpers.h has the readers. */
	const EventData *event;
	u8 *string_storage; /* one page of per-CPU scratch */
	u64 args[6];
	bool compat;
	s32 snaplen_fd;
	bool apply_snaplen;
	s32 dpid;
};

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
 * Width in bytes of a type the encoder stores as a fixed-width integer; 0
 * for every other type. PARAM_PORT has a width in the schema but only other
 * producers write it, so the encoder refuses it.
 */
constexpr u32 encoded_fixed_width(s32 type)
{
	return type == PARAM_PORT ? 0 : param_fixed_width(type);
}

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

/*
 * Snaplen rules of the consumer for a payload at @buf (the first bytes of the
 * payload, already in kernel memory) of @len bytes: the consumer's snaplen,
 * raised with dynamic snaplen on by the ports and the content of the
 * traffic of the socket behind args->snaplen_fd (-1: none).
 */
u32 compute_snaplen(FillerArgs *args, const u8 *buf, u32 len);

/*
 * When the snaplen rules would not look at the payload (dynamic snaplen
 * off, or no descriptor to inspect), sets *snaplen to what compute_snaplen
 * returns and returns true; the payload can then be copied in one step.
 */
bool payload_independent_snaplen(const FillerArgs *args, u32 *snaplen);

/*
 * The first four payload bytes of the HTTP methods and of a response, as a
 * little-endian 32-bit load yields them; set once by dpi_lookahead_init at
 * module load, read-only in probe context afterwards.
 */
extern u32 g_http_options_intval;
extern u32 g_http_get_intval;
extern u32 g_http_head_intval;
extern u32 g_http_post_intval;
extern u32 g_http_put_intval;
extern u32 g_http_delete_intval;
extern u32 g_http_trace_intval;
extern u32 g_http_connect_intval;
extern u32 g_http_resp_intval;
int dpi_lookahead_init();

#endif
