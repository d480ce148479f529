/*
 * Kernel log output.
 *
 * Any context: printk neither sleeps nor fails. The core hands over the
 * whole line ("morvo: " prefix and newline included) with printk's own
 * conversions, so the line is passed through %pV untouched.
 */
#include <linux/printk.h>
#include <linux/stdarg.h>

#include "shim.h"
#include "platform/log.h"

void plat_log(int level, const char *fmt, ...)
{
	struct va_format vaf;
	va_list args;

	va_start(args, fmt);
	vaf.fmt = fmt;
	vaf.va = &args;
	if (level == PLAT_LOG_ERR)
		printk(KERN_ERR "%pV", &vaf);
	else
		printk(KERN_INFO "%pV", &vaf);
	va_end(args);
}
