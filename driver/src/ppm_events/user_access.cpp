/*
 * The only door to user memory: block and string reads of the current
 * task's address space that never sleep and never oops.
 *
 * Probe context, any CPU. Page faults are disabled around every copy, so a
 * page that is not present (even one merely swapped out) ends the copy at
 * the faulting byte instead of being serviced; the caller sees a short copy.
 * The range check is the kernel's access_ok rule, done here so that a bad
 * pointer never reaches the architecture copy routine.
 */
#include "user_access.h"
#include "../platform/usermem.h"

namespace {

/* Clears the top byte (the address tag) the way untagged_addr() does. */
constexpr u64 untag(u64 addr) { return addr & ~(0xffull << 56); }

/* access_ok: the whole range lies inside the user address space. */
inline bool user_range_ok(u64 addr, u64 n)
{
	if (plat_current_untags_addresses())
		addr = untag(addr);
	const u64 limit = plat_user_space_size();
	return n <= limit && addr <= limit - n;
}

struct FaultsDisabled {
	FaultsDisabled() { plat_pagefault_disable(); }
	~FaultsDisabled() { plat_pagefault_enable(); }
	FaultsDisabled(const FaultsDisabled &) = delete;
	FaultsDisabled &operator=(const FaultsDisabled &) = delete;
};

} // namespace

u64 ppm_copy_from_user(void *to, UserAddr user, u64 n)
{
	const u64 from = user.value();
	FaultsDisabled guard;
	if (!user_range_ok(from, n))
		return n;
	if (n == 0)
		return 0;
	return plat_copy_from_user_inatomic(to, from, n);
}

/*
 * Reads in 4-byte chunks so that a string ending just before an unmapped
 * page is still readable when its NUL closes a chunk; the cost is that up to
 * three bytes past the NUL are read (and copied into `to`).
 */
s64 ppm_strncpy_from_user(char *to, UserAddr user, u64 n)
{
	const u64 from = user.value();
	if (n == 0)
		return 0;

	FaultsDisabled guard;
	u64 left = n;
	u64 done = 0;
	for (;;) {
		const u64 chunk = min_t<u64>(left, 4);
		if (!user_range_ok(from + done, chunk))
			return -1;
		if (plat_copy_from_user_inatomic(to + done, from + done, chunk) != 0)
			return -1;
		for (u64 i = 0; i < chunk; i++) {
			if (to[done + i] == '\0')
				return (s64)(done + i + 1);
		}
		left -= chunk;
		done += chunk;
		if (left == 0)
			return (s64)n;
	}
}
