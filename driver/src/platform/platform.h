/*
 * The narrow interface through which the driver core reaches the kernel.
 *
 * Every function here has C linkage and takes only the types of types.h and
 * opaque handles, so that one C file over the real kernel headers
 * (platform/linux) and one simulated kernel (platform/sim) can both
 * implement it. The core never sees a kernel structure: a task, a register
 * block or a siginfo is a handle, and the fields the core needs are read
 * through one accessor each.
 *
 * Contexts: functions marked [probe] may be called from tracepoint probes,
 * with preemption disabled; they never sleep, allocate or take a lock.
 * Functions marked [process] may sleep and are called only from module
 * init/exit and device operations.
 *
 * Later areas (devices, files, sockets, module parameters) live in their
 * own headers next to this one and are included at the end.
 */
#ifndef MORVO_PLATFORM_H
#define MORVO_PLATFORM_H

#include "types.h"

PLAT_EXTERN_C_BEGIN

/* ---- Opaque handles ----------------------------------------------------- */

typedef struct plat_task plat_task;             /* struct task_struct */
typedef struct plat_regs plat_regs;             /* struct pt_regs */
typedef struct plat_siginfo plat_siginfo;       /* struct kernel_siginfo */
typedef struct plat_tracepoint plat_tracepoint; /* struct tracepoint */

/* ---- CPUs [probe] -------------------------------------------------------- */

plat_u32 plat_smp_processor_id(void) PLAT_NOEXCEPT;
/* One past the highest possible CPU number (nr_cpu_ids). */
plat_u32 plat_nr_cpu_ids(void) PLAT_NOEXCEPT;
int plat_cpu_possible(plat_u32 cpu) PLAT_NOEXCEPT;
int plat_cpu_online(plat_u32 cpu) PLAT_NOEXCEPT;

/* ---- Time [probe] -------------------------------------------------------- */

/* Wall-clock nanoseconds: ktime_get_with_offset(TK_OFFS_REAL). */
plat_u64 plat_ktime_real_ns(void) PLAT_NOEXCEPT;

/* ---- Logging [probe] ------------------------------------------------------ */

#define PLAT_LOG_ERR 3
#define PLAT_LOG_INFO 6

/*
 * printk-style formatting: %d %i %u %x %ld %lu %lld %llu %llx %s %c %p %%
 * and %*ph (a hex dump of up to 64 bytes, width = byte count). The caller
 * supplies the whole line, "morvo: " prefix and newline included.
 */
void plat_log(int level, const char *fmt, ...) PLAT_NOEXCEPT;

/* ---- Tasks [probe] -------------------------------------------------------- */

plat_task *plat_current(void) PLAT_NOEXCEPT;
/* Thread id and thread-group id as seen from the initial pid namespace. */
plat_s32 plat_task_pid(const plat_task *t) PLAT_NOEXCEPT;
plat_s32 plat_task_tgid(const plat_task *t) PLAT_NOEXCEPT;
/* PF_KTHREAD, PF_EXITING. */
int plat_task_is_kthread(const plat_task *t) PLAT_NOEXCEPT;
int plat_task_is_exiting(const plat_task *t) PLAT_NOEXCEPT;
/* TIF_32BIT of the task's thread (only ever asked of current). */
int plat_task_is_32bit(const plat_task *t) PLAT_NOEXCEPT;
/* The task's exit_code: the wait status word. */
plat_s32 plat_task_exit_code(const plat_task *t) PLAT_NOEXCEPT;
/* The task's own major and minor page-fault counters. */
plat_u64 plat_task_maj_flt(const plat_task *t) PLAT_NOEXCEPT;
plat_u64 plat_task_min_flt(const plat_task *t) PLAT_NOEXCEPT;

/* Memory-descriptor counters, in pages; raw values, possibly negative. */
struct plat_mm_counters {
	plat_s64 total_vm;
	plat_s64 file_pages;
	plat_s64 anon_pages;
	plat_s64 shmem_pages;
	plat_s64 swap_ents;
};
/* Returns 0 and leaves *out untouched when the task has no mm. */
int plat_task_mm_counters(const plat_task *t, struct plat_mm_counters *out) PLAT_NOEXCEPT;

/* Process tree, as read by the exit-time reaper computation. */
int plat_task_has_children(const plat_task *t) PLAT_NOEXCEPT;
/* First thread of t's thread group, in list order, lacking PF_EXITING. */
plat_task *plat_task_first_live_thread(const plat_task *t) PLAT_NOEXCEPT;
plat_task *plat_task_real_parent(const plat_task *t) PLAT_NOEXCEPT;
/* child_reaper of task_active_pid_ns(t). */
plat_task *plat_task_ns_child_reaper(const plat_task *t) PLAT_NOEXCEPT;
/* signal->has_child_subreaper and signal->is_child_subreaper. */
int plat_task_has_child_subreaper(const plat_task *t) PLAT_NOEXCEPT;
int plat_task_is_child_subreaper(const plat_task *t) PLAT_NOEXCEPT;
/* Level of the pid namespace of task_pid(t). */
plat_u32 plat_task_pid_level(const plat_task *t) PLAT_NOEXCEPT;
int plat_task_is_init_task(const plat_task *t) PLAT_NOEXCEPT;

/* ---- Saved user registers and signal info [probe] ------------------------ */

/* regs[i] (i < 31) of the saved user registers. */
plat_u64 plat_regs_get(const plat_regs *r, plat_u32 i) PLAT_NOEXCEPT;
/* Register 0 as it was at syscall entry (orig_x0). */
plat_u64 plat_regs_orig_arg0(const plat_regs *r) PLAT_NOEXCEPT;
/* The six arguments of the system call: orig_x0, then regs[1] to regs[5]
 * (one call for what every syscall event needs). */
void plat_regs_syscall_args(const plat_regs *r, plat_u64 out[6]) PLAT_NOEXCEPT;
/* The syscall number recorded in the registers (syscallno). */
plat_s64 plat_regs_syscall_nr(const plat_regs *r) PLAT_NOEXCEPT;

plat_s32 plat_siginfo_pid(const plat_siginfo *si) PLAT_NOEXCEPT;
plat_s32 plat_siginfo_code(const plat_siginfo *si) PLAT_NOEXCEPT;

/* ---- User memory [probe] -------------------------------------------------- */

void plat_pagefault_disable(void) PLAT_NOEXCEPT;
void plat_pagefault_enable(void) PLAT_NOEXCEPT;
/* Size of the user address space (TASK_SIZE_MAX). */
plat_u64 plat_user_space_size(void) PLAT_NOEXCEPT;
/* Whether access_ok strips the address tag for current: a kernel thread or a
 * task with the tagged-address ABI (TIF_TAGGED_ADDR). */
int plat_current_untags_addresses(void) PLAT_NOEXCEPT;
/*
 * __copy_from_user_inatomic: copies n bytes from the user address `from` of
 * current, with the range already checked by the caller and page faults
 * disabled; stops at the first faulting byte. Returns the bytes NOT copied.
 */
plat_u64 plat_copy_from_user_inatomic(void *to, plat_u64 from, plat_u64 n) PLAT_NOEXCEPT;
/* copy_from_kernel_nofault: 0 on success, negative when the read faulted. */
int plat_copy_from_kernel_nofault(void *to, const void *from, plat_size n) PLAT_NOEXCEPT;
/* copy_to_user [process]: the bytes NOT copied. */
plat_u64 plat_copy_to_user(plat_u64 to, const void *from, plat_u64 n) PLAT_NOEXCEPT;

/* ---- Memory [process] ----------------------------------------------------- */

/* vmalloc_user-style: page-aligned, mappable page by page, NOT zeroed. */
void *plat_vmalloc(plat_size size) PLAT_NOEXCEPT;
void plat_vfree(void *p) PLAT_NOEXCEPT;
/* One page (order 0) of scratch memory. */
void *plat_get_free_page(void) PLAT_NOEXCEPT;
void plat_free_page(void *p) PLAT_NOEXCEPT;
/* __alloc_percpu: zeroed per-CPU storage; plat_per_cpu_ptr is [probe]. */
void *plat_alloc_percpu(plat_size size, plat_size align) PLAT_NOEXCEPT;
void plat_free_percpu(void *pcpu) PLAT_NOEXCEPT;
void *plat_per_cpu_ptr(void *pcpu, plat_u32 cpu) PLAT_NOEXCEPT;
void *plat_kmalloc(plat_size size) PLAT_NOEXCEPT;
void plat_kfree(void *p) PLAT_NOEXCEPT;
#define PLAT_PAGE_SIZE 4096u

/* ---- Locking and RCU ------------------------------------------------------ */

/* The one sleeping lock of the driver, g_consumer_mutex [process]. */
void plat_consumer_mutex_lock(void) PLAT_NOEXCEPT;
void plat_consumer_mutex_unlock(void) PLAT_NOEXCEPT;
/* For assertions: whether current holds it (the simulator knows; the Linux
 * side answers through mutex_is_locked). */
int plat_consumer_mutex_held(void) PLAT_NOEXCEPT;

void plat_rcu_read_lock(void) PLAT_NOEXCEPT;   /* [probe] */
void plat_rcu_read_unlock(void) PLAT_NOEXCEPT; /* [probe] */
void plat_synchronize_rcu(void) PLAT_NOEXCEPT; /* [process] */

/* ---- Tracepoints [process] ----------------------------------------------- */

typedef void (*plat_tracepoint_visitor)(plat_tracepoint *tp, void *priv);
void plat_for_each_kernel_tracepoint(plat_tracepoint_visitor fn, void *priv) PLAT_NOEXCEPT;
const char *plat_tracepoint_name(const plat_tracepoint *tp) PLAT_NOEXCEPT;
/*
 * The probe has the kernel's calling convention for that tracepoint: the
 * private data pointer first, then the tracepoint's arguments.
 */
int plat_tracepoint_probe_register(plat_tracepoint *tp, void *probe, void *data) PLAT_NOEXCEPT;
int plat_tracepoint_probe_unregister(plat_tracepoint *tp, void *probe, void *data) PLAT_NOEXCEPT;
/* synchronize_srcu(&tracepoint_srcu) then synchronize_rcu(): afterwards no
 * probe that started before the call is still running. */
void plat_tracepoint_synchronize(void) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#include "atomic.h"

#endif
