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

void plat_vma_set_page_shared(plat_vma *vma)
{
	to_vma(vma)->vm_page_prot = PAGE_SHARED;
}

void plat_vma_make_readonly(plat_vma *vma)
{
	struct vm_area_struct *v = to_vma(vma);

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	vm_flags_clear(v, VM_MAYWRITE);
#else
	v->vm_flags &= ~VM_MAYWRITE;
#endif
	v->vm_page_prot = PAGE_READONLY;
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
