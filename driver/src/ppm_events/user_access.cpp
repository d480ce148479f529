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
#include "../platform/memory.h"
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

/* Scans `n` copied bytes for the NUL; its index, or -1. */
inline s64 nul_in(const char *p, u64 n)
{
	for (u64 i = 0; i < n; i++)
		if (p[i] == '\0')
			return (s64)i;
	return -1;
}

/*
 * Reads the string a chunk at a time, each chunk within one page of the
 * caller's memory, so that a string ending just before an unmapped page
 * reads without touching that page, and one copy covers a short string
 * whole. A chunk that cannot be read as a whole is read again in 4-byte
 * steps (a page can be readable in parts, as with memory tags), so the
 * result is that of a byte-exact reader: only the bytes up to the chunk
 * that holds the NUL are read. Up to STRING_CHUNK - 1 bytes past the NUL
 * may be copied into `to` (within its n bytes).
 */
constexpr u64 STRING_CHUNK = 64;
constexpr u64 STRING_STEP = 4;

s64 ppm_strncpy_from_user(char *to, UserAddr user, u64 n)
{
	const u64 from = user.value();
	if (n == 0)
		return 0;

	FaultsDisabled guard;
	u64 done = 0;
	while (done < n) {
		const u64 at = from + done;
		const u64 to_page_end = PLAT_PAGE_SIZE - (at & (PLAT_PAGE_SIZE - 1));
		const u64 chunk = min_t<u64>(min_t<u64>(n - done, STRING_CHUNK), to_page_end);
		if (user_range_ok(at, chunk) && plat_copy_from_user_inatomic(to + done, at, chunk) == 0) {
			if (const s64 i = nul_in(to + done, chunk); i >= 0)
				return (s64)(done + (u64)i + 1);
			done += chunk;
			continue;
		}
		/* Byte-exact retry of this chunk, in small steps. */
		for (u64 step_done = 0; step_done < chunk;) {
			const u64 step = min_t<u64>(chunk - step_done, STRING_STEP);
			const u64 step_at = at + step_done;
			if (!user_range_ok(step_at, step) ||
			    plat_copy_from_user_inatomic(to + done + step_done, step_at, step) != 0)
				return -1;
			if (const s64 i = nul_in(to + done + step_done, step); i >= 0)
				return (s64)(done + step_done + (u64)i + 1);
			step_done += step;
		}
		done += chunk;
	}
	return (s64)n;
}
