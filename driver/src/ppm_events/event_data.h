/*
 * What a probe hands to the recorder about one tracepoint hit, and through
 * it to the filler (FillerArgs::event): the kind of hit and the objects the
 * tracepoint passed.
 *
 * Lives on the probe's stack for the duration of the recording; the objects
 * it points to are the tracepoint's and stay valid until the probe returns.
 * Only the member of the union named by `kind` is set (the rest is zero).
 */
#ifndef MORVO_PPM_EVENTS_EVENT_DATA_H
#define MORVO_PPM_EVENTS_EVENT_DATA_H

#include "../platform/core.h"

enum EventKind : u32 {
	EVKIND_INTERNAL = 0,
	EVKIND_SYSCALL = 1,
	EVKIND_CONTEXT = 2,
	EVKIND_SIGNAL = 3,
	EVKIND_PAGE_FAULT = 4,
	EVKIND_EXEC = 5,
	EVKIND_FORK = 6,
};

struct EventData {
	u8 kind; /* EventKind */
	bool compat;
	bool socketcall;
	bool mask_exempt;
	/* The CPU the probe runs on, read once by the probe: preemption stays
	 * disabled until it returns, so every recording of the hit is on it. */
	u32 cpu;
	/* The task that hit the tracepoint, when the probe has read it already
	 * (the syscall probes do, for their 32-bit test); none: the recorder
	 * reads it. */
	plat_task *current;
	union {
		struct {
			const plat_regs *regs;
			/* A native number of the table (or the enter probe's); for a
			 * 32-bit task's call the native call it is, by which it is
			 * selected and named (COMPAT_ONLY_ID | compat_nr, with
			 * mask_exempt, when there is none). */
			s32 id;
			/* sendmmsg/recvmmsg exit: the message this event records (at
			 * most MMSG_MAX; the probe records one event per message the
			 * call processed). */
			u16 mmsg_index;
			/* A 32-bit task's call (compat): its 32-bit number, which
			 * says how its registers are read (compat_args.h). */
			u16 compat_nr;
		} syscall;
		struct {
			void *first;
			void *second;
		} context;
		struct {
			s32 sig;
			const plat_siginfo *info;
			void *ka;
		} signal;
		u64 fault[3];
		plat_binprm *exec;
		plat_task *fork_child;
	};
};
/* Small enough for the probes to clear with a few stores (a larger block
 * becomes a call to memset in the kernel build). */
static_assert(sizeof(EventData) == 40);

#endif
