/*
 * The open device files and the user mappings of the rings.
 *
 * All [process]: device operations, called with the file referenced by the
 * kernel; mmap runs with the caller's mmap lock held for writing, as
 * remap_pfn_range requires.
 */
#ifndef MORVO_PLATFORM_FILES_MAPPINGS_H
#define MORVO_PLATFORM_FILES_MAPPINGS_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

plat_u32 plat_iminor(const plat_inode *inode) PLAT_NOEXCEPT;
/* iminor(file_inode(file)). */
plat_u32 plat_file_minor(const plat_file *file) PLAT_NOEXCEPT;
void *plat_file_private_data(const plat_file *file) PLAT_NOEXCEPT;
void plat_file_set_private_data(plat_file *file, void *data) PLAT_NOEXCEPT;

/* vm_flags bits, the kernel's values. */
#define PLAT_VM_READ 0x1ull
#define PLAT_VM_WRITE 0x2ull
#define PLAT_VM_EXEC 0x4ull
#define PLAT_VM_SHARED 0x8ull
/* MAP_SHARED was asked (VM_SHARED itself is cleared for a file opened
 * read-only, so this is the bit that tells a shared request). */
#define PLAT_VM_MAYSHARE 0x80ull

plat_u64 plat_vma_start(const plat_vma *vma) PLAT_NOEXCEPT;
plat_u64 plat_vma_end(const plat_vma *vma) PLAT_NOEXCEPT;
plat_u64 plat_vma_pgoff(const plat_vma *vma) PLAT_NOEXCEPT;
plat_u64 plat_vma_flags(const plat_vma *vma) PLAT_NOEXCEPT;
/* vma->vm_page_prot = the protection the kernel computes for the vma's
 * flags (vm_get_page_prot): writable only when the mapping asked for
 * PROT_WRITE, with the page-table bits of the running CPU and kernel. */
void plat_vma_set_page_shared(plat_vma *vma) PLAT_NOEXCEPT;
/* A mapping that stays read-only: clears VM_MAYWRITE (so mprotect cannot add
 * PROT_WRITE later), then sets vm_page_prot as plat_vma_set_page_shared. */
void plat_vma_make_readonly(plat_vma *vma) PLAT_NOEXCEPT;
/* Clears VM_MAYEXEC, so mprotect cannot add PROT_EXEC later. */
void plat_vma_forbid_exec(plat_vma *vma) PLAT_NOEXCEPT;
/* vmalloc_to_pfn of one address of plat_vmalloc memory. */
plat_u64 plat_vmalloc_to_pfn(const void *addr) PLAT_NOEXCEPT;
/* remap_pfn_range(vma, addr, pfn, size, vma->vm_page_prot): 0 or -errno. */
int plat_remap_pfn_range(plat_vma *vma, plat_u64 addr, plat_u64 pfn, plat_u64 size) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
