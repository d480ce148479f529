/*
 * Allocations of the driver: ring memory, scratch pages, per-CPU storage and
 * small records.
 *
 * Process context only (device open/release and module init/exit), except
 * plat_per_cpu_ptr, which probes use to find their CPU's slot.
 *
 * Ring memory is mapped into user space page by page
 * (remap_pfn_range over vmalloc_to_pfn), so it comes from vmalloc_user:
 * page aligned, flagged for user mapping and zeroed, so that a mapping can
 * never show what the pages held before.
 */
#include <linux/gfp.h>
#include <linux/percpu.h>
#include <linux/slab.h>
#include <linux/vmalloc.h>

#include "shim.h"
#include "platform/memory.h"

void *plat_vmalloc(plat_size size)
{
	return vmalloc_user(size);
}

void plat_vfree(void *p)
{
	vfree(p);
}

void *plat_get_free_page(void)
{
	return (void *)__get_free_page(GFP_KERNEL);
}

void plat_free_page(void *p)
{
	free_page((unsigned long)p);
}

void *plat_alloc_percpu(plat_size size, plat_size align)
{
	return (void __force *)__alloc_percpu(size, align);
}

void plat_free_percpu(void *pcpu)
{
	free_percpu((void __percpu __force *)pcpu);
}

/* For the core's inline per_cpu_ptr (platform/memory.h). */
const plat_uptr *const plat_per_cpu_offsets = (const plat_uptr *)__per_cpu_offset;
_Static_assert(sizeof(__per_cpu_offset[0]) == sizeof(plat_uptr), "per-CPU offsets are words");

void *plat_per_cpu_ptr(void *pcpu, plat_u32 cpu)
{
	return per_cpu_ptr((void __percpu __force *)pcpu, cpu);
}

void *plat_kmalloc(plat_size size)
{
	return kmalloc(size, GFP_KERNEL);
}

void plat_kfree(void *p)
{
	kfree(p);
}
