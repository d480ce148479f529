/*
 * Allocations of the driver: ring memory, scratch pages, per-CPU storage
 * and small records.
 *
 * All [process] (they may sleep), except plat_per_cpu_ptr, which probes
 * use to find their CPU's slot.
 */
#ifndef MORVO_PLATFORM_MEMORY_H
#define MORVO_PLATFORM_MEMORY_H

#include "types.h"

PLAT_EXTERN_C_BEGIN

/* vmalloc_user-style: page-aligned, mappable page by page, NOT zeroed. */
void *plat_vmalloc(plat_size size) PLAT_NOEXCEPT;
void plat_vfree(void *p) PLAT_NOEXCEPT;
/* One page (order 0) of scratch memory. */
void *plat_get_free_page(void) PLAT_NOEXCEPT;
void plat_free_page(void *p) PLAT_NOEXCEPT;
/* __alloc_percpu: zeroed per-CPU storage; plat_per_cpu_ptr is [probe]. */
void *plat_alloc_percpu(plat_size size, plat_size align) PLAT_NOEXCEPT;
void plat_free_percpu(void *pcpu) PLAT_NOEXCEPT;
#if defined(MORVO_CORE_IN_MODULE) || defined(MORVO_PLATFORM_SHIM)
/* __per_cpu_offset, the kernel's table of per-CPU area offsets. */
extern const plat_uptr *const plat_per_cpu_offsets;
#endif
#if defined(MORVO_CORE_IN_MODULE)
/* per_cpu_ptr: the block's address plus the CPU's area offset. */
static inline void *plat_per_cpu_ptr(void *pcpu, plat_u32 cpu) PLAT_NOEXCEPT
{
	return (char *)pcpu + plat_per_cpu_offsets[cpu];
}
#else
void *plat_per_cpu_ptr(void *pcpu, plat_u32 cpu) PLAT_NOEXCEPT;
#endif
void *plat_kmalloc(plat_size size) PLAT_NOEXCEPT;
void plat_kfree(void *p) PLAT_NOEXCEPT;
/*
 * The page size: the running kernel's in the module (4 KiB, 16 KiB or
 * 64 KiB on arm64), named by its configuration: CONFIG_PAGE_SHIFT on newer
 * kernels (6.12 here), CONFIG_ARM64_PAGE_SHIFT on older ones (5.19, 6.1);
 * every object of the module is compiled with __KERNEL__. 4 KiB in the
 * simulator. The shim checks it against PAGE_SIZE.
 */
#if defined(__KERNEL__)
#if defined(CONFIG_PAGE_SHIFT)
#define PLAT_PAGE_SHIFT CONFIG_PAGE_SHIFT
#elif defined(CONFIG_ARM64_PAGE_SHIFT)
#define PLAT_PAGE_SHIFT CONFIG_ARM64_PAGE_SHIFT
#else
#error "the kernel configuration names no page shift"
#endif
#else
#define PLAT_PAGE_SHIFT 12
#endif
#define PLAT_PAGE_SIZE (1u << PLAT_PAGE_SHIFT)

PLAT_EXTERN_C_END

#endif
