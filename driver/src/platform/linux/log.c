/*
 * Kernel log output.
 *
 * The core hands over the whole line ("morvo: " prefix and newline
 * included) with printk's own conversions, so the line is passed through
 * %pV untouched. plat_log is for process context; plat_log_deferred, for
 * probe context, stores the line at once and leaves the console output to
 * irq_work, so it never takes the console lock or wakes a task from inside
 * the scheduler.
 */
#include <linux/printk.h>
#include <linux/stdarg.h>

#include "shim.h"
#include "platform/log.h"

/*
 * printk_deferred itself is not exported to modules; it is vprintk_emit with
 * the scheduler's pseudo level, which stores the line (its KERN_ prefix
 * still gives the level) and queues the console output instead of doing it.
 */
static __printf(1, 2) void emit_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vprintk_emit(0, LOGLEVEL_SCHED, NULL, fmt, args);
	va_end(args);
}

static void emit(int level, bool deferred, const char *fmt, va_list *args)
{
	struct va_format vaf = { .fmt = fmt, .va = args };

	if (deferred)
		emit_deferred(level == PLAT_LOG_ERR ? KERN_ERR "%pV" : KERN_INFO "%pV", &vaf);
	else if (level == PLAT_LOG_ERR)
		printk(KERN_ERR "%pV", &vaf);
	else
		printk(KERN_INFO "%pV", &vaf);
}

void plat_log(int level, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	emit(level, false, fmt, &args);
	va_end(args);
}

void plat_log_deferred(int level, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	emit(level, true, fmt, &args);
	va_end(args);
}
