/*
 * How many payload bytes one buffer parameter may carry.
 *
 * Probe context. The consumer's base snaplen always applies; the
 * protocol-aware enlargement (ports and lookahead of the socket behind
 * snaplen_fd) needs the socket layer of the platform and joins it, so until
 * then a consumer with dynamic snaplen on gets the base length too, which
 * captures less, never more, than asked.
 */
#include "ppm_events.h"
#include "../main/consumer.h"

u32 compute_snaplen(FillerArgs *args, const u8 *, u32)
{
	return PLAT_READ_ONCE(args->consumer->snaplen);
}
