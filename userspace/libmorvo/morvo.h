/*
 * libmorvo: the C interface of the morvo capture driver's consumer library.
 *
 * A program opens every CPU's device with morvo_open(), chooses what to
 * capture, calls morvo_start(), then waits for events with morvo_wait()
 * and takes them in time order with morvo_next(). The stream carries the
 * driver's losses in band: a loss item follows the last event read from a
 * CPU before that CPU's drop counters moved, and counts what was lost
 * there. The library leaves its caller's own threads out of the capture
 * (the driver does it where it can, the library otherwise).
 *
 * Which tracepoint produces which event (names as morvo_event_name() and
 * morvo_select_tracepoint() spell them):
 *
 *   sys_enter            enter events of openat, connect and openat2 only
 *   sys_exit             every other system call's event (the exit event;
 *                        a call without an event of its own gives "syscall"),
 *                        the parent's side of clone, fork, vfork and clone3,
 *                        and a failed execve or execveat
 *   sched_process_fork   the new child's "clone" exit event (tid = the child)
 *   sched_process_exec   a successful exec: an "execve" exit event with res 0
 *                        (for execveat too); the system-call exit of a
 *                        successful exec records nothing
 *   sched_process_exit   "procexit"
 *   sched_switch         "switch"
 *   signal_deliver       "signaldeliver"
 *
 * So a process-tree monitor selects the clone, fork, vfork, clone3, execve
 * and execveat calls together with the sched_process_fork,
 * sched_process_exec and sched_process_exit tracepoints.
 *
 * Errors are negative errno values (morvo_strerror() explains them); a
 * function documented to return a count or a flag returns it on success.
 * Pointers handed out (events, names, parameter data) stay valid until the
 * next morvo_next() or morvo_close() on the same handle.
 *
 * Threads: one handle belongs to the thread that opened it (the driver
 * makes that thread the consumer); use it from that thread only. Separate
 * handles are independent.
 *
 * Compatibility: symbols are versioned (MORVO_1); the soname changes when
 * a structure below or a function's meaning changes.
 */
#ifndef MORVO_H
#define MORVO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library version this header belongs to, and one number of it. */
#define MORVO_LIB_VERSION_MAJOR 1
#define MORVO_LIB_VERSION_MINOR 0
#define MORVO_LIB_VERSION_PATCH 0
#define MORVO_LIB_VERSION_ENCODE(major, minor, patch) (((major) << 16) | ((minor) << 8) | (patch))
#define MORVO_LIB_VERSION \
	MORVO_LIB_VERSION_ENCODE(MORVO_LIB_VERSION_MAJOR, MORVO_LIB_VERSION_MINOR, MORVO_LIB_VERSION_PATCH)

/* The version of the library actually loaded, as MORVO_LIB_VERSION and as
 * text ("1.0.0"). */
unsigned morvo_lib_version(void);
const char *morvo_lib_version_string(void);

/* A message for a negative errno result of this library. */
const char *morvo_strerror(int err);

typedef struct morvo_handle morvo_handle;
typedef struct morvo_event morvo_event;

/* ---- Opening -------------------------------------------------------------- */

/* Capture this process's own threads too (left out by default). */
#define MORVO_OPEN_KEEP_SELF 0x1u

/*
 * Opens every device under `dev_dir` ("/dev" when NULL) and maps every
 * CPU's ring. -ENOENT: no device (the module is not loaded); -EACCES:
 * not allowed (the devices are root's unless the administrator gave them
 * to a group); -EBUSY: the driver has its maximum of consumers; -EPROTO:
 * the driver's event schema has another major version than the library's.
 */
int morvo_open(const char *dev_dir, unsigned flags, morvo_handle **out);
/* Stops the capture and releases everything; NULL is ignored. */
void morvo_close(morvo_handle *h);

/* Rings mapped (one per CPU that was online at open) and their size. */
unsigned morvo_ring_count(const morvo_handle *h);
uint64_t morvo_ring_size(const morvo_handle *h);

/* ---- What to capture (before morvo_start) ----------------------------------
 *
 * With no selection, every system call and the tracepoints sys_enter,
 * sys_exit, sched_process_exit, sched_switch, signal_deliver,
 * sched_process_fork and sched_process_exec are captured. Selecting system
 * calls without tracepoints captures only those calls (sys_enter and
 * sys_exit); selecting tracepoints captures exactly those.
 */

/* A system call by name ("openat"): -ENOENT for an unknown name. */
int morvo_select_syscall(morvo_handle *h, const char *name);
/* A tracepoint by name (table above): -ENOENT for an unknown name. */
int morvo_select_tracepoint(morvo_handle *h, const char *name);

/* Payload bytes kept per buffer (the driver's default is 80). */
int morvo_set_snaplen(morvo_handle *h, unsigned bytes);
/* The driver enlarges the snaplen for recognised protocols. */
int morvo_set_dynamic_snaplen(morvo_handle *h, int on);
/* Sampling: 1 keeps everything, 2, 4, ... 128 keep one in that many of
 * the events the driver may sample. */
int morvo_set_sampling(morvo_handle *h, unsigned ratio);
/* Leave out system calls that failed. */
int morvo_set_drop_failed(morvo_handle *h, int on);
/* Whole payloads for sockets whose port is in [first, last]. */
int morvo_set_fullcapture_ports(morvo_handle *h, uint16_t first, uint16_t last);
/* The larger snaplen of the statsd rule for traffic to this port (0: off). */
int morvo_set_statsd_port(morvo_handle *h, uint16_t port);

/* ---- Capturing ---------------------------------------------------------- */

/* Applies the selection and starts recording. -EALREADY when started. */
int morvo_start(morvo_handle *h);
/* Stops recording; what was recorded before still comes out of
 * morvo_next(), all of it at once (no further reordering wait). A handle
 * captures once: start it again and it returns -EALREADY. */
int morvo_stop(morvo_handle *h);

/*
 * Waits until items are ready or `timeout_ms` milliseconds have passed
 * (0: look once, -1: no limit). Returns the number of items ready (> 0),
 * 0 on timeout, or a negative errno. Events are released in time order
 * once no older event can still arrive from another CPU, which holds each
 * one back for a short reordering window (50 ms).
 */
int morvo_wait(morvo_handle *h, int timeout_ms);

/* The next item, without waiting: 1 with *out set, 0 when none is ready,
 * or a negative errno. */
int morvo_next(morvo_handle *h, const morvo_event **out);

/* ---- Items ------------------------------------------------------------------ */

enum morvo_item_kind {
	MORVO_ITEM_EVENT = 0,
	MORVO_ITEM_LOSS = 1,
};

enum morvo_item_kind morvo_event_kind(const morvo_event *ev);
/* Wall-clock nanoseconds since the epoch, and the CPU whose ring it
 * came from; for events and loss items alike. */
uint64_t morvo_event_ts(const morvo_event *ev);
unsigned morvo_event_cpu(const morvo_event *ev);

/* Events: the thread id, and its process id and command name as the
 * library learned them (-1 and NULL when unknown). */
int64_t morvo_event_tid(const morvo_event *ev);
int64_t morvo_event_pid(const morvo_event *ev);
const char *morvo_event_comm(const morvo_event *ev);
/* Event number, name ("openat") and direction ('E' enter, 'X' exit). */
unsigned morvo_event_type(const morvo_event *ev);
const char *morvo_event_name(const morvo_event *ev);
char morvo_event_dir(const morvo_event *ev);
/* Why the record as a whole does not add up, or NULL. */
const char *morvo_event_error(const morvo_event *ev);
/* The record as the driver wrote it (header included). */
const void *morvo_event_record(const morvo_event *ev, size_t *len);

enum morvo_value_kind {
	MORVO_VALUE_EMPTY = 0,  /* recorded empty */
	MORVO_VALUE_INT,        /* .i */
	MORVO_VALUE_UINT,       /* .u */
	MORVO_VALUE_STRING,     /* .data, .len (no NUL counted; .data ends with one) */
	MORVO_VALUE_BYTES,      /* .data, .len */
	MORVO_VALUE_SOCKADDR,   /* .addr */
	MORVO_VALUE_SOCKTUPLE,  /* .tuple */
	MORVO_VALUE_FDLIST,     /* .fd_count entries, morvo_param_fd() */
	MORVO_VALUE_FLAGS,      /* .u, a word of flag bits */
	MORVO_VALUE_ENUM,       /* .u, one named value */
	MORVO_VALUE_MALFORMED,  /* .error; .data, .len hold the bytes as recorded */
};

/* Address families of morvo_sockaddr and morvo_socktuple. */
#define MORVO_FAMILY_UNIX 1
#define MORVO_FAMILY_INET 2
#define MORVO_FAMILY_INET6 10

struct morvo_sockaddr {
	uint8_t family;
	uint8_t addr[16]; /* network order; the first 4 bytes for IPv4 */
	uint16_t port;
	const char *path; /* local sockets; not NUL-terminated */
	size_t path_len;
};

struct morvo_socktuple {
	uint8_t family;
	uint8_t src[16], dst[16]; /* network order */
	uint16_t sport, dport;
	uint64_t src_id, dst_id; /* local sockets: opaque socket identities */
	const char *path;        /* local sockets; not NUL-terminated */
	size_t path_len;
};

struct morvo_param {
	const char *name;           /* the schema's name ("fd", "res"...) */
	unsigned type;              /* the schema's parameter type number */
	enum morvo_value_kind kind;
	int64_t i;
	uint64_t u;
	const void *data;
	size_t len;
	struct morvo_sockaddr addr;
	struct morvo_socktuple tuple;
	unsigned fd_count;
	const char *error;
};

unsigned morvo_event_nparams(const morvo_event *ev);
/* Parameter `index` (schema order): 0, or -ERANGE. */
int morvo_event_param(const morvo_event *ev, unsigned index, struct morvo_param *out);
/* The parameter of that name: its index, or -ENOENT. */
int morvo_event_param_by_name(const morvo_event *ev, const char *name, struct morvo_param *out);
/* Entry n of a descriptor list: 0, or -ERANGE. */
int morvo_param_fd(const morvo_event *ev, unsigned index, unsigned n, int64_t *fd, unsigned *poll_flags);
/* Parameter `index` as morvo-capture prints it (flags and errors by
 * name, addresses, escaped strings), NUL-terminated into buf; returns the
 * length of the whole text (more than size - 1: it was cut), or -ERANGE. */
int morvo_event_param_text(const morvo_event *ev, unsigned index, char *buf, size_t size);

/* Loss items: the events lost on morvo_event_cpu() since its previous
 * loss item, and what the loss consists of: category `n` (0, 1, ... in
 * order, non-zero ones only) as its name and count; 0, or -ENOENT past
 * the last one. */
uint64_t morvo_loss_count(const morvo_event *ev);
int morvo_loss_category(const morvo_event *ev, unsigned n, const char **name, uint64_t *count);

/* ---- Statistics and queries ------------------------------------------------- */

struct morvo_stats {
	uint64_t events;       /* events handed out by morvo_next() */
	uint64_t lost;         /* the sum of the loss items handed out */
	uint64_t late;         /* events that came after the reordering window */
	uint64_t ring_faults;  /* corrupt rings found and resynchronised */
	uint64_t self_dropped; /* own events the library left out */
};
int morvo_get_stats(const morvo_handle *h, struct morvo_stats *out);

struct morvo_cpu_stats {
	unsigned cpu;
	uint64_t recorded;  /* events the driver wrote into this ring */
	uint64_t lost;      /* events the driver counted as lost there */
	uint64_t switches;  /* context switches the driver saw there */
	uint64_t fill;      /* bytes waiting in the ring now */
};
/* Ring `index` (0 ... morvo_ring_count() - 1): 0, or -ERANGE. */
int morvo_get_cpu_stats(const morvo_handle *h, unsigned index, struct morvo_cpu_stats *out);

/* The driver's version text ("10.1.0+driver") into buf (size bytes). */
int morvo_driver_version(morvo_handle *h, char *buf, size_t size);
/* The driver's API and schema versions as major.minor.patch. */
int morvo_api_version(morvo_handle *h, unsigned *major, unsigned *minor, unsigned *patch);
int morvo_schema_version(morvo_handle *h, unsigned *major, unsigned *minor, unsigned *patch);

#ifdef __cplusplus
}
#endif

#endif
