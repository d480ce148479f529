/*
 * Small helpers shared by the fillers. Probe context: nothing here sleeps,
 * allocates or locks.
 */
#ifndef MORVO_PPM_FILLERS_FILLER_HELPERS_H
#define MORVO_PPM_FILLERS_FILLER_HELPERS_H

#include "../ppm_events/push_params.h"
#include "../tables/fixed_layouts.h"
#include "../platform/memory.h"
#include "../platform/tasks.h"

/* The syscall's return value: register 0, sign-extended for 32-bit tasks. */
inline s64 filler_retval(const FillerArgs *args)
{
	return syscall_return_value(args->regs, args->compat);
}

/* ---- The call's arguments ------------------------------------------------ */

/* Argument i as the C int the call takes (a descriptor, a pid, a signal),
 * sign-extended as events carry it. */
inline s64 arg_s32(const FillerArgs *args, u32 i) { return (s64)(s32)args->args[i]; }
inline s64 arg_fd(const FillerArgs *args, u32 i) { return arg_s32(args, i); }

/* ---- What the probe passed, by kind (none of the kind: 0) ----------------- */

/* The two pointers of a context hit: the tasks switched out and in, the
 * exiting task twice, or a hotplugged CPU's number and 0. */
inline void *event_context_first(const FillerArgs *args)
{
	return args->event->kind == EVKIND_CONTEXT ? args->event->context.first : nullptr;
}
inline void *event_context_second(const FillerArgs *args)
{
	return args->event->kind == EVKIND_CONTEXT ? args->event->context.second : nullptr;
}

inline s32 event_signal(const FillerArgs *args)
{
	return args->event->kind == EVKIND_SIGNAL ? args->event->signal.sig : 0;
}
/* The siginfo of a delivered signal; none for the kernel's own signals. */
inline const plat_siginfo *event_siginfo(const FillerArgs *args)
{
	return args->event->kind == EVKIND_SIGNAL ? args->event->signal.info : nullptr;
}

inline plat_binprm *event_exec(const FillerArgs *args)
{
	return args->event->kind == EVKIND_EXEC ? args->event->exec : nullptr;
}
inline plat_task *event_fork_child(const FillerArgs *args)
{
	return args->event->kind == EVKIND_FORK ? args->event->fork_child : nullptr;
}

/* ---- Appending parameters ------------------------------------------------- */

/* Appends `len` payload bytes at `buf` (the call's argument 1), cut by the
 * snaplen rules of the call's descriptor (argument 0); empty when len is 0
 * or negative. */
[[nodiscard]] inline int push_user_payload(FillerArgs *args, UserAddr buf, s64 len)
{
	args->snaplen_fd = (s32)args->args[0];
	args->apply_snaplen = true;
	if (len <= 0)
		return push_empty(args);
	return push_user_bytes(args, buf, (u32)min_t<u64>((u64)len, 0xffffffffu));
}

/* One kernel bit (or bit group) and the wire bits it stands for. */
struct BitMap {
	u64 kernel;
	u32 wire;
};

/* The wire bits of every kernel bit set in `kernel`; others are dropped. */
template <usize N> constexpr u32 map_bits(u64 kernel, const BitMap (&map)[N])
{
	u32 wire = 0;
	for (const BitMap &m : map)
		if (kernel & m.kernel)
			wire |= m.wire;
	return wire;
}

/* One kernel value and the wire value of the same meaning (whole values,
 * where a flag word maps bit by bit with BitMap). */
struct ValueMap {
	u64 kernel;
	u32 wire;
};

/* The wire value of `kernel`; 0 (no wire name) for a value not listed. */
template <usize N> constexpr u32 map_value(u64 kernel, const ValueMap (&map)[N])
{
	for (const ValueMap &m : map)
		if (m.kernel == kernel)
			return m.wire;
	return 0;
}

/* A task's memory footprint in KiB, as events carry it: 4 KiB pages, and a
 * counter caught negative by per-CPU caching counts as 0. All 0 without a
 * memory descriptor (a kernel thread). */
struct MemFootprint {
	u32 vm_size;
	u32 vm_rss;
	u32 vm_swap;
};

/* Pages of the running kernel in KiB (4 per page with 4 KiB pages, 16 with
 * 16 KiB ones). */
inline u64 pages_kib(s64 pages) { return pages > 0 ? (u64)pages << (PLAT_PAGE_SHIFT - 10) : 0; }

inline MemFootprint task_footprint(const plat_task *t)
{
	plat_mm_counters mm = {};
	if (!plat_task_mm_counters(t, &mm))
		return {0, 0, 0};
	return {(u32)pages_kib(mm.total_vm),
		(u32)(pages_kib(mm.file_pages) + pages_kib(mm.anon_pages) + pages_kib(mm.shmem_pages)),
		(u32)pages_kib(mm.swap_ents)};
}

#endif
