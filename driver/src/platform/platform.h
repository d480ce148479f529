/*
 * The narrow interface through which the driver core reaches the kernel.
 *
 * One header per kernel area, each implemented by platform/linux/<area>.c
 * (a thin C shim over the real kernel headers) and platform/sim/<area>.cpp
 * (the simulated kernel the tests drive), both of the same name:
 *
 *   cpu_time.h        CPU numbers and masks, the wall clock
 *   log.h             kernel log lines
 *   tasks.h           task fields read by probes and fillers
 *   regs_siginfo.h    saved syscall registers, siginfo
 *   usermem.h         user-memory copies (probe and process side)
 *   memory.h          vmalloc, pages, per-CPU storage, kmalloc
 *   sync.h            the consumer mutex and RCU
 *   tracepoints.h     tracepoint lookup and probe registration
 *   chardev.h         device numbers, cdevs, the class and its devices
 *   files_mappings.h  open device files and ring mappings
 *   params.h          module parameter parsing and storage
 *   proclist.h        the task list, CPU times, pid-namespace lookups
 *   net.h             the socket behind a descriptor
 *   fs.h              files, paths, mounts and inodes: a task's open
 *                     descriptors, its directories, an executable
 *   cred.h            credentials: ids, capabilities, login uid
 *   ns.h              namespace identities and the pid namespace view
 *   exec.h            argument/environment areas, executable, terminal,
 *                     open-file limit, clone3 block (process fillers)
 *   cgroup.h          the current task's cgroup path per controller
 *   wakeup.h          a ring's poll wait queue and its deferred wake-up
 *
 * and, in the other direction, entry_points.h: the functions the core
 * implements and the platform calls. handles.h has the opaque kernel
 * objects, probe_abi.h the probes' calling conventions, atomic.h the inline
 * barriers and atomics, core.h the core's fixed-width names and memory
 * builtins (no shim needed for these).
 *
 * Every function has C linkage and takes only the types of types.h and
 * opaque handles. Contexts: functions marked [probe] may be called from
 * tracepoint probes, with preemption disabled; they never sleep, allocate
 * or take a lock. Functions marked [process] may sleep and are called only
 * from module init/exit and device operations.
 *
 * This header includes the areas of the capture engine (the first nine
 * above), and device.h adds those of the device interface, for code that
 * wants all of them; a new source includes the area headers it uses.
 */
#ifndef MORVO_PLATFORM_H
#define MORVO_PLATFORM_H

#include "types.h"
#include "handles.h"
#include "cpu_time.h"
#include "log.h"
#include "tasks.h"
#include "regs_siginfo.h"
#include "usermem.h"
#include "memory.h"
#include "sync.h"
#include "tracepoints.h"
#include "atomic.h"

#endif
