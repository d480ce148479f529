/*
 * Common header of the Linux side of the platform interface.
 *
 * Every file of this folder is C compiled against the running kernel's
 * headers and implements one area header of the interface (<area>.c
 * implements platform/<area>.h): one small function per kernel facility, no
 * policy. Kernel-version differences are settled here and nowhere else in
 * the driver. Each guard sits at the upstream version where the API
 * appeared (a distribution's backport, such as Debian 6.1's
 * inode_get_ctime, does not move it). The harness builds against 5.19, 6.1
 * and 6.12, so both sides of every guard between 5.19 and 6.12 are
 * compiled there; a guard at 6.13 or later says next to it that its upper
 * side is compiled only on a newer kernel. The opaque handles of the
 * interface are the kernel's own objects, cast at the boundary.
 */
#ifndef MORVO_PLATFORM_LINUX_SHIM_H
#define MORVO_PLATFORM_LINUX_SHIM_H

#include <linux/version.h>

/* The area headers declare the layout facts their inline forms rely on
 * (see MORVO_CORE_IN_MODULE in types.h) for the shim to define and check. */
#define MORVO_PLATFORM_SHIM 1
#include <asm/page.h>

#include "platform/types.h"
#include "platform/handles.h"
#include "platform/memory.h"

/* The core sizes the rings, the RingInfo page and the scratch pages by the
 * page size it was built with: the running kernel's (4, 16 or 64 KiB). */
static_assert(PLAT_PAGE_SIZE == PAGE_SIZE && PLAT_PAGE_SHIFT == PAGE_SHIFT, "page size differs");

/*
 * rcu_dereference for the accessors the probes call without rcu_read_lock:
 * a probe runs with preemption disabled, which every RCU grace period waits
 * for (one RCU since 5.0), and this says so to lockdep, whose plain
 * rcu_dereference check wants rcu_read_lock and would report each call
 * as suspicious on a kernel built with CONFIG_PROVE_RCU.
 */
#define probe_rcu_dereference(p) rcu_dereference_check((p), rcu_read_lock_any_held())

#define to_task(t) ((struct task_struct *)(t))
#define to_regs(r) ((struct pt_regs *)(r))

#endif
