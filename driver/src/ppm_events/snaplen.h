/*
 * How many payload bytes a buffer parameter may carry (the consumer's
 * snaplen rules); see snaplen.cpp.
 *
 * Probe context.
 */
#ifndef MORVO_PPM_EVENTS_SNAPLEN_H
#define MORVO_PPM_EVENTS_SNAPLEN_H

#include "filler_args.h"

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

#endif
