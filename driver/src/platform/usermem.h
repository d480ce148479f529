/*
 * Copies between the current task's user memory and the kernel.
 *
 * The [probe] readers run with page faults disabled by the caller, so a
 * missing page ends the copy instead of being faulted in; the caller has
 * already checked the range with the access_ok rule that
 * plat_user_space_size and plat_current_untags_addresses describe. The
 * [process] copies (device operations only) check the range themselves
 * and may fault pages in.
 */
#ifndef MORVO_PLATFORM_USERMEM_H
#define MORVO_PLATFORM_USERMEM_H

#include "types.h"

PLAT_EXTERN_C_BEGIN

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
 * disabled; stops at the first byte of a page that is not present or not
 * readable. A present page whose access flag is clear ("old") is read too,
 * through a page-table lookup that does not fault. Returns the bytes NOT
 * copied.
 */
plat_u64 plat_copy_from_user_inatomic(void *to, plat_u64 from, plat_u64 n) PLAT_NOEXCEPT;
/* copy_from_kernel_nofault: 0 on success, negative when the read faulted. */
int plat_copy_from_kernel_nofault(void *to, const void *from, plat_size n) PLAT_NOEXCEPT;
/* copy_to_user [process]: the bytes NOT copied. */
plat_u64 plat_copy_to_user(plat_u64 to, const void *from, plat_u64 n) PLAT_NOEXCEPT;

/* copy_from_user (range check included, may fault pages in): the bytes
 * NOT copied; the uncopied tail of `to` is zeroed, as the kernel does. */
plat_u64 plat_copy_from_user(void *to, plat_u64 from, plat_u64 n) PLAT_NOEXCEPT;
/* put_user of a u64 (range check included): 0 or -EFAULT. */
int plat_put_user_u64(plat_u64 value, plat_u64 addr) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
