/*
 * The recorder's entry point and the ids of the tracepoints it is called
 * for (what a probe hands it about the hit is in ppm_events/event_data.h;
 * the pipeline, with its producer steps and the events that leave the
 * usual path, is described at the top of record_event.cpp).
 *
 * Probe context only: preemption disabled, on the CPU whose ring is filled;
 * no allocation, no lock, no sleep.
 */
#ifndef MORVO_MAIN_RECORDER_H
#define MORVO_MAIN_RECORDER_H

#include "../platform/core.h"
#include "../tables/event_types.h"
#include "../ppm_events/filler_args.h"
#include "../platform/regs_siginfo.h"

struct Consumer;

/* Tracepoint ids: the indexes of kmod_prog_names, and the recorder's own. */
enum TracepointId : u32 {
	TP_SYS_ENTER = 0,
	TP_SYS_EXIT = 1,
	TP_SCHED_PROCESS_EXIT = 2,
	TP_SCHED_SWITCH = 3,
	TP_PAGE_FAULT_USER = 4,
	TP_PAGE_FAULT_KERNEL = 5,
	TP_SIGNAL_DELIVER = 6,
	TP_SCHED_PROC_FORK = 7,
	TP_SCHED_PROC_EXEC = 8,
	TP_INTERNAL = 9,
};
constexpr u32 KMOD_PROG_COUNT = 9;

/* Returns 1 when the event was committed to the ring, 0 otherwise. */
int record_event_consumer(Consumer *consumer, u32 event_type, u32 drop_flags, u64 ts,
			  EventData *event_data, u32 tp_id);
/* The same for the generic exit of a syscall-kind hit (event PPME_SYSCALL_X,
 * UF_SAMPLING_DROP, the sys_exit tracepoint), compiled for those values. */
int record_generic_exit_consumer(Consumer *consumer, u64 ts, EventData *event_data);

#endif
