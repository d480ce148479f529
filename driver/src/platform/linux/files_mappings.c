/*
 * Open device files and the mappings of the rings.
 *
 * Process context: device operations, called with the file referenced by
 * the kernel; mmap runs with the caller's mmap lock held for writing, as
 * remap_pfn_range requires. Every page entered is one page of vmalloc
 * memory (plat_vmalloc), resolved to its frame one by one because vmalloc
 * memory is not physically contiguous.
 */
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/version.h>
#include <linux/vmalloc.h>

#include "shim.h"
#include "platform/files_mappings.h"

static_assert(VM_READ == PLAT_VM_READ && VM_WRITE == PLAT_VM_WRITE && VM_EXEC == PLAT_VM_EXEC &&
		      VM_SHARED == PLAT_VM_SHARED && VM_MAYSHARE == PLAT_VM_MAYSHARE,
	      "vm_flags bits differ");

plat_u32 plat_iminor(const plat_inode *inode)
{
	return iminor((const struct inode *)inode);
}

plat_u32 plat_file_minor(const plat_file *file)
{
	return iminor(file_inode((const struct file *)file));
}

void *plat_file_private_data(const plat_file *file)
{
	return ((const struct file *)file)->private_data;
}

void plat_file_set_private_data(plat_file *file, void *data)
{
	((struct file *)file)->private_data = data;
}

#define to_vma(v) ((struct vm_area_struct *)(v))

plat_u64 plat_vma_start(const plat_vma *vma)
{
	return to_vma(vma)->vm_start;
}

plat_u64 plat_vma_end(const plat_vma *vma)
{
	return to_vma(vma)->vm_end;
}

plat_u64 plat_vma_pgoff(const plat_vma *vma)
{
	return to_vma(vma)->vm_pgoff;
}

plat_u64 plat_vma_flags(const plat_vma *vma)
{
	return to_vma(vma)->vm_flags;
}

/*
 * The protection of the ring pages is the one the kernel computes for the
 * vma's own flags (vm_get_page_prot), never a fixed PAGE_SHARED:
 * - under LPA2 (52-bit physical addresses, e.g. 6.12 on a CPU with FEAT_LPA2)
 *   the PTE's shareability bits hold address bits, and the kernel clears
 *   them from its protection map at boot; PAGE_SHARED still sets them, so
 *   the pages pointed at the wrong frame and the first read was a SIGBUS;
 * - PAGE_SHARED carries the dirty-bit-managed write permission, so on a CPU
 *   with hardware dirty-bit management a mapping asked for PROT_READ (even
 *   from a read-only descriptor) was writable without a fault.
 * The flags are final here: the caller has already cleared VM_MAYWRITE or
 * VM_MAYEXEC, which do not take part in the protection.
 */
static void set_prot_from_flags(struct vm_area_struct *v)
{
	v->vm_page_prot = vm_get_page_prot(v->vm_flags);
}

void plat_vma_set_page_shared(plat_vma *vma)
{
	set_prot_from_flags(to_vma(vma));
}

void plat_vma_make_readonly(plat_vma *vma)
{
	struct vm_area_struct *v = to_vma(vma);

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(v, VM_MAYWRITE);
#else
	v->vm_flags &= ~VM_MAYWRITE;
#endif
	set_prot_from_flags(v);
}

void plat_vma_forbid_exec(plat_vma *vma)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(to_vma(vma), VM_MAYEXEC);
#else
	to_vma(vma)->vm_flags &= ~VM_MAYEXEC;
#endif
}

plat_u64 plat_vmalloc_to_pfn(const void *addr)
{
	return vmalloc_to_pfn(addr);
}

int plat_remap_pfn_range(plat_vma *vma, plat_u64 addr, plat_u64 pfn, plat_u64 size)
{
	return remap_pfn_range(to_vma(vma), addr, pfn, size, to_vma(vma)->vm_page_prot);
}
