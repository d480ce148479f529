/*
 * Copies between the current task's user memory and the kernel.
 *
 * The probe-side readers run with page faults disabled by the caller
 * (plat_pagefault_disable), so a missing page ends the copy instead of being
 * faulted in; the core has already checked the range with the access_ok
 * rule that plat_user_space_size and plat_current_untags_addresses describe.
 * plat_copy_to_user, plat_copy_from_user and plat_put_user_u64 are for
 * device operations in process context only: they check the range
 * themselves and may fault pages in.
 */
#include <linux/sched.h>
#include <linux/thread_info.h>
#include <linux/uaccess.h>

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

plat_u64 plat_copy_from_user_inatomic(void *to, plat_u64 from, plat_u64 n)
{
	return __copy_from_user_inatomic(to, (const void __user *)(uintptr_t)from, n);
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
