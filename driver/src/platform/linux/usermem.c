/*
 * Copies between the current task's user memory and the kernel.
 *
 * The probe-side readers run with page faults disabled by the caller
 * (plat_pagefault_disable), so a missing page ends the copy instead of being
 * faulted in; the core has already checked the range with the access_ok
 * rule that plat_user_space_size and plat_current_untags_addresses describe.
 * plat_copy_from_user_inatomic is the door of every such read: a page that
 * is present but "old" (its access flag clear, as fork leaves the child's
 * pages on CPUs without hardware access-flag updates, ARMv8.0) makes the
 * non-faulting copy fail, because the access-flag fault it raises is not
 * serviced; the rest of the copy then goes page by page through the
 * lockless page-table walk of get_user_page_fast_only, which neither faults
 * nor minds the access flag, and never sleeps or takes a lock.
 * plat_copy_to_user, plat_copy_from_user and plat_put_user_u64 are for
 * device operations in process context only: they check the range
 * themselves and may fault pages in.
 *
 * The hardened usercopy check (CONFIG_HARDENED_USERCOPY, on in distribution
 * kernels) runs on every copy. Before 6.1 it looks a vmalloc destination up
 * in the vmap-area tree under the global vmap_area_lock, page faults
 * disabled or not; from 6.1 on it leaves vmalloc memory alone while page
 * faults are disabled, as they are here. The rings are vmalloc memory, so on
 * the older kernels every copy into one would take that lock, on every CPU
 * that records: there, copies into vmalloc memory go through the linear-map
 * address of each destination page instead (the same memory; the check then
 * looks at the page, without a lock).
 */
#include <linux/highmem.h>
#include <linux/mm.h>
#include <linux/sched.h>
#include <linux/thread_info.h>
#include <linux/uaccess.h>
#include <linux/version.h>
#include <linux/vmalloc.h>

#include "shim.h"
#include "platform/usermem.h"

void plat_pagefault_disable(void)
{
	pagefault_disable();
}

void plat_pagefault_enable(void)
{
	pagefault_enable();
}

plat_u64 plat_user_space_size(void)
{
	return TASK_SIZE_MAX;
}

/* The arm64 access_ok rule: kernel threads and tasks with the tagged-address
 * ABI have the tag byte stripped before the range check. */
int plat_current_untags_addresses(void)
{
	return IS_ENABLED(CONFIG_ARM64_TAGGED_ADDR_ABI) &&
	       ((current->flags & PF_KTHREAD) || test_thread_flag(TIF_TAGGED_ADDR));
}

/*
 * Copies [from, from + n) of current's memory through the pages' kernel
 * mappings, page by page, while the pages are present and readable by the
 * user; returns the bytes NOT copied. The walk refuses what a user read
 * would fault on for good (no page, PROT_NONE, no read permission) and the
 * pages without a struct page behind them (device and PFN mappings), and
 * takes a reference on each page only while it is copied, so the page
 * cannot be freed under the copy. Nothing here marks a page accessed or
 * dirty: the traced process's memory is left as it was.
 *
 * On PREEMPT_RT the walk is not used: dropping the reference can free the
 * page when the process unmapped it meanwhile, and freeing takes the zone
 * lock, which sleeps there; an old page then reads as absent.
 */
static plat_u64 copy_through_pages(u8 *to, unsigned long from, plat_u64 n)
{
	if (IS_ENABLED(CONFIG_PREEMPT_RT))
		return n;
	while (n) {
		const unsigned long off = offset_in_page(from);
		const plat_u64 chunk = min_t(plat_u64, n, PAGE_SIZE - off);
		struct page *page;
		void *kaddr;

		if (!get_user_page_fast_only(from, 0, &page))
			break;
		kaddr = kmap_local_page(page);
		memcpy(to, (const u8 *)kaddr + off, chunk);
		kunmap_local(kaddr);
		put_page(page);
		to += chunk;
		from += chunk;
		n -= chunk;
	}
	return n;
}

#if IS_ENABLED(CONFIG_HARDENED_USERCOPY) && LINUX_VERSION_CODE < KERNEL_VERSION(6, 1, 0)
/* __copy_from_user_inatomic into vmalloc memory, one destination page at a
 * time through its linear-map address; the bytes NOT copied. */
static plat_u64 copy_into_vmalloc(u8 *to, const u8 __user *from, plat_u64 n)
{
	while (n) {
		const unsigned long off = offset_in_page(to);
		const plat_u64 chunk = min_t(plat_u64, n, PAGE_SIZE - off);
		struct page *page = vmalloc_to_page(to);
		plat_u64 left;

		if (!page)
			return n;
		left = __copy_from_user_inatomic((u8 *)page_address(page) + off, from, chunk);
		n -= chunk - left;
		if (left)
			break;
		to += chunk;
		from += chunk;
	}
	return n;
}

static plat_u64 copy_inatomic(void *to, const void __user *from, plat_u64 n)
{
	if (is_vmalloc_addr(to))
		return copy_into_vmalloc(to, from, n);
	return __copy_from_user_inatomic(to, from, n);
}
#else
static plat_u64 copy_inatomic(void *to, const void __user *from, plat_u64 n)
{
	return __copy_from_user_inatomic(to, from, n);
}
#endif

plat_u64 plat_copy_from_user_inatomic(void *to, plat_u64 from, plat_u64 n)
{
	const plat_u64 left = copy_inatomic(to, (const void __user *)(uintptr_t)from, n);
	const plat_u64 done = n - left;

	if (left == 0)
		return 0;
	return copy_through_pages((u8 *)to + done, (unsigned long)(from + done), left);
}

int plat_copy_from_kernel_nofault(void *to, const void *from, plat_size n)
{
	return copy_from_kernel_nofault(to, from, n) ? -EFAULT : 0;
}

plat_u64 plat_copy_to_user(plat_u64 to, const void *from, plat_u64 n)
{
	return copy_to_user((void __user *)(uintptr_t)to, from, n);
}

plat_u64 plat_copy_from_user(void *to, plat_u64 from, plat_u64 n)
{
	return copy_from_user(to, (const void __user *)(uintptr_t)from, n);
}

int plat_put_user_u64(plat_u64 value, plat_u64 addr)
{
	return put_user((u64)value, (u64 __user *)(uintptr_t)addr);
}
