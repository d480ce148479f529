/*
 * Kernel log output.
 *
 * Any context: printk neither sleeps nor fails.
 */
#ifndef MORVO_PLATFORM_LOG_H
#define MORVO_PLATFORM_LOG_H

#include "types.h"

PLAT_EXTERN_C_BEGIN

#define PLAT_LOG_ERR 3
#define PLAT_LOG_INFO 6

/*
 * printk-style formatting: %d %i %u %x %ld %lu %lld %llu %llx %s %c %p %%
 * and %*ph (a hex dump of up to 64 bytes, width = byte count). The caller
 * supplies the whole line, "morvo: " prefix and newline included.
 */
void plat_log(int level, const char *fmt, ...) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
