/*
 * Module-wide settings: the module parameters. They have C linkage
 * so that the Linux shim can hand them to the kernel's parameter machinery
 * by name; the core reads them with plain loads (they change only through
 * sysfs writes, and a stale read is harmless).
 */
#ifndef MORVO_MAIN_PARAMS_H
#define MORVO_MAIN_PARAMS_H

#include "../platform/core.h"

extern "C" {
extern bool verbose;
extern bool capture_32bit;
extern unsigned int max_consumers;
extern unsigned long g_buffer_bytes_dim;
}

inline bool verbose_on() { return PLAT_READ_ONCE(verbose); }
/* Read by the syscall probes of a 32-bit task, once per hit; writable at
 * run time (sysfs), so a hit sees the old or the new value. */
inline bool capture_32bit_on() { return PLAT_READ_ONCE(capture_32bit); }

#endif
