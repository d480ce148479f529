/*
 * What a probe hands to the recorder, and the recorder itself.
 *
 * Probe context only: preemption disabled, on the CPU whose ring is filled;
 * no allocation, no lock, no sleep.
 */
#ifndef MORVO_MAIN_RECORDER_H
#define MORVO_MAIN_RECORDER_H

#include "../platform/core.h"
#include "../platform/probe_abi.h"
#include "../platform/regs_siginfo.h"

struct Consumer;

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
	u32 kind;
	bool compat;
	bool socketcall;
	bool mask_exempt;
	union {
		struct {
			const plat_regs *regs;
			s64 id;
			u64 mmsg_index;
			u64 mmsg_count;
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

/* Event numbers the capture engine itself names. */
enum : u32 {
	PPME_GENERIC_X = 1,
	PPME_CLOSE_X = 5,
	PPME_SOCKET_BIND_X = 21,
	PPME_SOCKET_CONNECT_E = 22,
	PPME_SOCKET_SENDMMSG_X = 51,
	PPME_SOCKET_RECVMMSG_X = 55,
	PPME_DROP_E = 148,
	PPME_DROP_X = 149,
	PPME_SYSCALL_FCNTL_X = 151,
	PPME_SCHEDSWITCH_6_E = 152,
	PPME_PROCEXIT_1_E = 186,
	PPME_SYSCALL_CLONE_20_X = 223,
	PPME_SYSCALL_FORK_20_X = 225,
	PPME_SYSCALL_VFORK_20_X = 227,
	PPME_SIGNALDELIVER_E = 232,
	PPME_CPU_HOTPLUG_E = 244,
	PPME_SYSCALL_EXECVE_19_X = 293,
	PPME_SYSCALL_EXECVEAT_X = 331,
	PPME_SYSCALL_CLONE3_X = 335,
};

/* Returns 1 when the event was committed to the ring, 0 otherwise. */
int record_event_consumer(Consumer *consumer, u32 event_type, u32 drop_flags, u64 ts,
			  EventData *event_data, u32 tp_id);

/* Return value of the syscall in `regs`, as fillers and filters read it. */
inline s64 syscall_return_value(const plat_regs *regs, bool compat)
{
	const u64 r0 = plat_regs_get(regs, 0);
	return compat ? (s64)(s32)r0 : (s64)r0;
}

#endif
