/*
 * The wire structures shared by the driver and its user-space consumers.
 *
 * This is the only header user space needs to read the rings: the event
 * header, the RingInfo page and (with the control interface) the ioctl
 * numbers and the process-list record. Everything is little-endian and
 * packed; offsets are checked below so that a change that breaks the ABI
 * fails to compile on both sides.
 */
#ifndef MORVO_ABI_H
#define MORVO_ABI_H

#ifdef __cplusplus
extern "C" {
#endif

/* 26-byte header of every event; one u16 length per parameter follows. */
struct EventHeader {
	__UINT64_TYPE__ ts;      /* wall-clock ns */
	__UINT64_TYPE__ tid;     /* thread id, sign-extended */
	__UINT32_TYPE__ len;     /* whole record, header included */
	__UINT16_TYPE__ type;    /* event number */
	__UINT32_TYPE__ nparams; /* number of u16 lengths after the header */
} __attribute__((packed));

/* The header's size and its fields' offsets, for code that reads or writes
 * records as bytes (the ring's memory is not aligned for EventHeader). */
#define MORVO_EVENT_HEADER_LEN 26u
#define MORVO_EVENT_TS_OFFSET 0u
#define MORVO_EVENT_TID_OFFSET 8u
#define MORVO_EVENT_LEN_OFFSET 16u
#define MORVO_EVENT_TYPE_OFFSET 20u
#define MORVO_EVENT_NPARAMS_OFFSET 22u

/* The page shared with user space; user space writes `tail` only. Naturally
 * aligned, so both sides can use whole-word atomic loads and stores. */
struct RingInfo {
	__UINT32_TYPE__ head;
	__UINT32_TYPE__ tail;
	__UINT64_TYPE__ n_events;
	__UINT64_TYPE__ n_drops_buffer;
	__UINT64_TYPE__ n_drops_clone_fork_exit;
	__UINT64_TYPE__ n_drops_execve_exit;
	__UINT64_TYPE__ n_drops_connect_enter;
	__UINT64_TYPE__ n_drops_connect_exit;
	__UINT64_TYPE__ n_drops_open_enter;
	__UINT64_TYPE__ n_drops_open_exit;
	__UINT64_TYPE__ n_drops_dir_file_exit;
	__UINT64_TYPE__ n_drops_other_exit;
	__UINT64_TYPE__ n_drops_close_exit;
	__UINT64_TYPE__ n_drops_proc_exit;
	__UINT64_TYPE__ n_drops_page_fault;
	__UINT64_TYPE__ n_preemptions;
	__UINT64_TYPE__ n_context_switches;
} __attribute__((aligned(8)));

/* Family byte of the socket-address and tuple parameters (the Linux
 * AF_UNIX, AF_INET and AF_INET6 values); no other family is encoded. */
#define MORVO_WIRE_AF_LOCAL 1u
#define MORVO_WIRE_AF_INET 2u
#define MORVO_WIRE_AF_INET6 10u

/* Bytes past the ring end into which one event may run before the fold. */
#define MORVO_RING_SLACK 8192u

#ifdef __cplusplus
}
static_assert(sizeof(EventHeader) == MORVO_EVENT_HEADER_LEN, "EventHeader is 26 bytes");
static_assert(__builtin_offsetof(EventHeader, ts) == MORVO_EVENT_TS_OFFSET &&
		      __builtin_offsetof(EventHeader, tid) == MORVO_EVENT_TID_OFFSET &&
		      __builtin_offsetof(EventHeader, len) == MORVO_EVENT_LEN_OFFSET &&
		      __builtin_offsetof(EventHeader, type) == MORVO_EVENT_TYPE_OFFSET &&
		      __builtin_offsetof(EventHeader, nparams) == MORVO_EVENT_NPARAMS_OFFSET,
	      "EventHeader layout");
static_assert(sizeof(RingInfo) == 128, "RingInfo is 128 bytes");
static_assert(__builtin_offsetof(RingInfo, n_drops_page_fault) == 104, "RingInfo layout");
static_assert(__builtin_offsetof(RingInfo, n_context_switches) == 120, "RingInfo layout");
#else
_Static_assert(sizeof(struct EventHeader) == MORVO_EVENT_HEADER_LEN, "EventHeader is 26 bytes");
_Static_assert(__builtin_offsetof(struct EventHeader, nparams) == MORVO_EVENT_NPARAMS_OFFSET,
	       "EventHeader layout");
_Static_assert(sizeof(struct RingInfo) == 128, "RingInfo is 128 bytes");
#endif

#endif
