/*
 * The control interface of the devices, shared by the driver and its
 * user-space consumers: command numbers, the process-list snapshot record
 * and the version numbers the queries return.
 *
 * Plain C with no header of its own, so that the freestanding core, the
 * kernel shim and user space can all include it. Command numbers are the
 * kernel's _IO('s', n) encoding: type character 's', no direction and no
 * size bits, so they are spelled out here rather than built from the
 * kernel's macros.
 */
#ifndef MORVO_IOCTL_H
#define MORVO_IOCTL_H

#define MORVO_IOCTL_TYPE 0x73u
#define MORVO_IOCTL(n) ((MORVO_IOCTL_TYPE << 8) | (n))

/* Served by any open device file, without a consumer. */
#define PPM_IOCTL_GET_PROCLIST MORVO_IOCTL(0x10u)
#define PPM_IOCTL_GET_TRACEPOINT_HITS MORVO_IOCTL(0x14u)
#define PPM_IOCTL_GET_DRIVER_VERSION MORVO_IOCTL(0x15u)
#define PPM_IOCTL_GET_API_VERSION MORVO_IOCTL(0x18u)
#define PPM_IOCTL_GET_SCHEMA_VERSION MORVO_IOCTL(0x19u)

/* Served for the consumer that opened the file. */
#define PPM_IOCTL_DISABLE_DROPPING_MODE MORVO_IOCTL(0x02u)
#define PPM_IOCTL_ENABLE_DROPPING_MODE MORVO_IOCTL(0x03u)
#define PPM_IOCTL_SET_SNAPLEN MORVO_IOCTL(0x04u)
#define PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN MORVO_IOCTL(0x08u)
#define PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN MORVO_IOCTL(0x09u)
#define PPM_IOCTL_GET_NS_TID MORVO_IOCTL(0x0au)
#define PPM_IOCTL_GET_NS_PID MORVO_IOCTL(0x0bu)
#define PPM_IOCTL_GET_CALLER_TID MORVO_IOCTL(0x0cu)
#define PPM_IOCTL_GET_CALLER_PID MORVO_IOCTL(0x0du)
#define PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE MORVO_IOCTL(0x16u)
#define PPM_IOCTL_SET_STATSD_PORT MORVO_IOCTL(0x17u)
#define PPM_IOCTL_ENABLE_SYSCALL MORVO_IOCTL(0x1du)
#define PPM_IOCTL_DISABLE_SYSCALL MORVO_IOCTL(0x1eu)
#define PPM_IOCTL_ENABLE_TP MORVO_IOCTL(0x1fu)
#define PPM_IOCTL_DISABLE_TP MORVO_IOCTL(0x20u)
#define PPM_IOCTL_ENABLE_DROP_FAILED MORVO_IOCTL(0x21u)
#define PPM_IOCTL_DISABLE_DROP_FAILED MORVO_IOCTL(0x22u)
/* Not recorded for this consumer: the events of a thread group, and the
 * context switches into its threads. The argument's low 32 bits are a
 * process or thread id as the caller sees it (in the caller's pid
 * namespace: getpid() leaves the caller itself out, in a container too);
 * the driver resolves it at once and keeps that task's thread group, so
 * the setting does not follow the number if the group ends and the id is
 * used again. 0 records everything again; a negative id is EINVAL, an id
 * the caller sees no task with ESRCH, and either leaves the setting as it
 * was. Drivers before the command answer ENOTTY. */
#define PPM_IOCTL_SET_SKIP_TGID MORVO_IOCTL(0x23u)
/* Readiness, an addition of this driver: the devices answer poll, select
 * and epoll, readable (POLLIN | POLLRDNORM) when the file's ring holds at
 * least the watermark of bytes, or (EPOLLERR) when the file has no ring.
 * This command sets the watermark of the caller's consumer, for all its
 * rings: the argument is a byte count from 1 to the ring's data size less
 * one (the most a ring holds), anything else is EINVAL and leaves the
 * setting as it was. Until it is set, and again after every device open,
 * the watermark is a quarter of the ring
 * (MORVO_WAKEUP_WATERMARK_DEFAULT_DIVISOR).
 * A poll arms its ring and is woken once the watermark is reached, or at
 * its own timeout; the wake-up comes from deferred work shortly after the
 * event that crossed the mark, never from the probe itself. Drivers before
 * the command answer ENOTTY and have no poll operation (poll then returns
 * readable at once, POLLOUT included): a reader tells by this command's
 * result whether waiting in poll works. */
#define PPM_IOCTL_SET_WAKEUP_WATERMARK MORVO_IOCTL(0x24u)

/* Limits of the arguments. */
#define MORVO_MAX_SNAPLEN 65000u
#define MORVO_MAX_SAMPLING_RATIO 128u
#define MORVO_SYSCALL_NR_MAX 511u   /* highest native number in the mask */
#define MORVO_TP_ID_MAX 8u          /* highest tracepoint id */
#define MORVO_PROCLIST_MAX_ENTRIES 1000000u
/* The default wake-up watermark: the ring's data size divided by this. */
#define MORVO_WAKEUP_WATERMARK_DEFAULT_DIVISOR 4u

/*
 * Process-list snapshot, in the caller's memory. The caller fills
 * max_entries and supplies room for that many entries; the driver writes
 * n_entries (the number of threads, also when they did not fit) and, on
 * success only, the entries. CPU times are in ticks of 100 Hz.
 */
struct ProclistEntry {
	__INT64_TYPE__ pid;
	__UINT64_TYPE__ utime;
	__UINT64_TYPE__ stime;
};

struct ProclistInfo {
	__UINT64_TYPE__ n_entries;
	__UINT64_TYPE__ max_entries;
	struct ProclistEntry entries[];
};

#define MORVO_PROCLIST_HEADER_LEN 16u
#define MORVO_PROCLIST_ENTRY_LEN 24u
#define MORVO_PROCLIST_TICK_NS 10000000ull

/*
 * Versions. The numeric queries return major in bits 63..44, minor in
 * bits 43..24 and patch in bits 23..0; the texts are what the module's
 * metadata shows.
 */
#define MORVO_VERSION_PACK(major, minor, patch) \
	((((__UINT64_TYPE__)(major)) << 44) | (((__UINT64_TYPE__)(minor)) << 24) | ((__UINT64_TYPE__)(patch)))
#define MORVO_VERSION_MAJOR(v) (((v) >> 44) & 0xfffffu)
#define MORVO_VERSION_MINOR(v) (((v) >> 24) & 0xfffffu)
#define MORVO_VERSION_PATCH(v) ((v)&0xffffffu)

#define MORVO_DRIVER_VERSION "10.1.0+driver"
#define MORVO_API_VERSION "10.0.0"
#define MORVO_API_VERSION_PACKED MORVO_VERSION_PACK(10, 0, 0)
#define MORVO_SCHEMA_VERSION "4.5.0"
#define MORVO_SCHEMA_VERSION_PACKED MORVO_VERSION_PACK(4, 5, 0)

/* Bytes GET_DRIVER_VERSION stores: the text and its terminating NUL. */
#define MORVO_DRIVER_VERSION_LEN 14u

#ifdef __cplusplus
static_assert(sizeof(ProclistEntry) == MORVO_PROCLIST_ENTRY_LEN, "ProclistEntry is 24 bytes");
static_assert(sizeof(ProclistInfo) == MORVO_PROCLIST_HEADER_LEN, "ProclistInfo header is 16 bytes");
static_assert(sizeof(MORVO_DRIVER_VERSION) == MORVO_DRIVER_VERSION_LEN, "driver version text");
static_assert(MORVO_API_VERSION_PACKED == 0x0000A00000000000ull, "API version 10.0.0");
static_assert(MORVO_SCHEMA_VERSION_PACKED == 0x0000400005000000ull, "schema version 4.5.0");
static_assert(PPM_IOCTL_DISABLE_DROPPING_MODE == 0x7302 && PPM_IOCTL_DISABLE_DROP_FAILED == 0x7322,
	      "command number range");
static_assert(PPM_IOCTL_SET_SKIP_TGID == 0x7323, "the command added after the range");
static_assert(PPM_IOCTL_SET_WAKEUP_WATERMARK == 0x7324, "the second command after the range");
#else
_Static_assert(sizeof(struct ProclistEntry) == MORVO_PROCLIST_ENTRY_LEN, "ProclistEntry is 24 bytes");
_Static_assert(sizeof(struct ProclistInfo) == MORVO_PROCLIST_HEADER_LEN, "ProclistInfo header is 16 bytes");
#endif

#endif
