/*
 * Kernel log output.
 *
 * plat_log: process context (device operations, load and unload). printk
 * neither sleeps nor fails, but it may print to the consoles right away,
 * which takes the console lock and can wake tasks up.
 *
 * plat_log_deferred: every line a probe can emit. The line enters the log
 * at once; the consoles get it later, from an interrupt-work callback. The
 * probes run inside the scheduler (sched_switch fires with the run queue
 * locked), where waking a task to print would take that lock again.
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
/* The same, with the kernel's deferred printing (printk_deferred). */
void plat_log_deferred(int level, const char *fmt, ...) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
