/*
 * The argument block of an event under construction (FillerArgs), what it
 * points at (the probe's EventData, the consumer's CaptureSettings), the
 * filler results and the syscall's return value.
 *
 * Probe context only (preemption disabled, on the CPU that owns the ring):
 * the block lives on the probe's stack for one recording.
 */
#ifndef MORVO_PPM_EVENTS_FILLER_ARGS_H
#define MORVO_PPM_EVENTS_FILLER_ARGS_H

#include "../platform/core.h"
#include "../platform/memory.h"
#include "../platform/regs_siginfo.h"
#include "../tables/event_info.h"
#include "event_data.h"

/* Filler results, also returned by val_to_ring and push_empty_param. */
enum FillResult : s32 {
	FILL_SUCCESS = 0,
	FILL_BUFFER_FULL = -1,
	FILL_USER_FAULT = -2,
	FILL_FAILURE = -3,
	FILL_SKIP = -4,
};

/*
 * What a consumer's control commands set and the fillers and the snaplen
 * rules read: part of the consumer record (main/consumer.h), written by the
 * device operations with single stores, read by the probes without a lock
 * (PLAT_READ_ONCE), so each field is either its old or its new value.
 */
struct CaptureSettings {
	u32 snaplen;
	u32 sampling_ratio;
	/* One aligned 32-bit word, which the port-range command stores whole. */
	u16 fullcapture_port_range_start;
	u16 fullcapture_port_range_end;
	u16 statsd_port;
	bool dynamic_snaplen;
};

/* The scratch memory of FillerArgs::string_storage: one page per ring,
 * which belongs to one event at a time. */
constexpr u32 SCRATCH_BYTES = PLAT_PAGE_SIZE;

struct FillerArgs {
	/* The settings of the consumer whose ring receives the event. */
	const CaptureSettings *settings;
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
	/* The probe's data about the hit (event_data.h), for fillers of the
	 * non-syscall kinds; ppm_fillers/filler_helpers.h has the readers. */
	const EventData *event;
	u8 *string_storage; /* SCRATCH_BYTES of per-CPU scratch */
	u64 args[6];
	bool compat;
	u16 compat_nr; /* with compat: the call's 32-bit number */
	s32 snaplen_fd;
	bool apply_snaplen;
	s32 dpid;
};

/* Return value of the syscall in `regs`, as fillers and filters read it:
 * register 0, sign-extended from 32 bits for a 32-bit task. */
inline s64 syscall_return_value(const plat_regs *regs, bool compat)
{
	const u64 r0 = plat_regs_get(regs, 0);
	return compat ? (s64)(s32)r0 : (s64)r0;
}

#endif
