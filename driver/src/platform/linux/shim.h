/*
 * Common header of the Linux side of the platform interface.
 *
 * Every file of this folder is C compiled against the running kernel's
 * headers and implements one area header of the interface (<area>.c
 * implements platform/<area>.h): one small function per kernel facility, no
 * policy. Kernel-version differences are settled here and nowhere else in
 * the driver. The opaque handles of the interface are
 * the kernel's own objects, cast at the boundary.
 */
#ifndef MORVO_PLATFORM_LINUX_SHIM_H
#define MORVO_PLATFORM_LINUX_SHIM_H

#include <linux/version.h>

#include "platform/types.h"
#include "platform/handles.h"

#define to_task(t) ((struct task_struct *)(t))
#define to_regs(r) ((struct pt_regs *)(r))

#endif
