/*
 * Gathering the payload of a vectored transfer (readv, writev, the message
 * calls, process_vm_readv/writev) into one buffer parameter.
 *
 * Probe context. The gathered bytes go to the event's scratch page
 * (FillerArgs::string_storage), which belongs to the ring of the current CPU
 * and to one event at a time; the vector array is read in small chunks on
 * the stack; nothing else is written.
 */
#ifndef MORVO_PPM_EVENTS_IOVEC_H
#define MORVO_PPM_EVENTS_IOVEC_H

#include "push_params.h"

/* What parse_readv_writev_bufs appends, and how it reads the vectors. */
enum IovFlags : u32 {
	IOV_PUSH_SIZE = 1, /* the total size parameter */
	IOV_PUSH_DATA = 2, /* the gathered payload parameter */
	/* The call writes: the vectors hold what was offered and the result
	 * does not bound the payload. */
	IOV_IS_WRITE = 4,
};

/*
 * Appends the size and/or the data parameter (in that order) of the
 * `count` vectors at user address `vectors`. For a read `retval` is the
 * byte count the call transferred; writers pass the consumer's snaplen,
 * which matters only for the empty-data test (0 gives empty data).
 *
 * Any count the kernel accepts (up to 1024 vectors) is gathered; the size is
 * their total (a read's: at most retval) and the data their first bytes, up
 * to one scratch page. An unreadable vector array gives a size of 0 and
 * empty data, an unreadable payload buffer empty data, for every caller:
 * the event is recorded either way. The result is that of the appends.
 * When it gathers data it sets snaplen_fd (the call's descriptor, or -1 for
 * the process_vm calls) and apply_snaplen for the rest of the event.
 */
[[nodiscard]] int parse_readv_writev_bufs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags);
/* The same for a 32-bit task: 8-byte vectors of 32-bit base and length. */
[[nodiscard]] int compat_parse_readv_writev_bufs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags);

/* The variant of the calling task (FillerArgs::compat). */
[[nodiscard]] int parse_task_iovs(FillerArgs *args, UserAddr vectors, u64 count, s64 retval, u32 flags);

/* What a writer passes as parse_task_iovs's retval: the consumer's base
 * snaplen (0 gives an empty payload). */
s64 iov_writer_snaplen(const FillerArgs *args);

#endif
