/*
 * User address spaces and the copies across the user/kernel boundary.
 *
 * Each mm has 2^48 bytes of 4 KiB pages, mapped or not, and a mapped page
 * may be "old" (its access flag clear). The in-atomic copy behaves like the
 * shim's: first arm64's __arch_copy_from_user under pagefault_disable(), where
 * the hardware ignores the top byte of the address (TBI), any other address
 * at or above 2^48 faults, an unmapped page faults, an old page takes an
 * access-flag fault, and the copy ends at the first faulting byte with
 * everything before it delivered; then, from that byte on, the page-table
 * lookup that does not fault (get_user_page_fast_only), which reads mapped
 * pages whether old or young and stops at an unmapped one. It refuses to
 * run with page faults enabled, because in the kernel that copy could sleep
 * in probe context.
 *
 * The process-context copies (copy_from_user, copy_to_user, put_user) check
 * the range themselves and may "sleep", so they refuse probe context.
 *
 * Probe side: copies take the mm's lock shared, so CPUs reading the same
 * process do not order each other; a test writing user memory meanwhile
 * takes it exclusively.
 */
#include "world.h"
#include "../usermem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/uio.h>
#include <unistd.h>

namespace sim::detail {

namespace {

constexpr u64 TBI_MASK = (1ull << 56) - 1;

bool page_mapped(const AddressSpace &as, u64 page)
{
	auto it = as.mapped.upper_bound(page);
	if (it == as.mapped.begin())
		return false;
	--it;
	return page <= it->second;
}

void check_plain_range(const char *what, u64 addr, u64 len)
{
	if (addr >= USER_SPACE_SIZE || len > USER_SPACE_SIZE - addr)
		fatal("%s(0x%llx, %llu): range outside the 2^48-byte user space", what,
		      (unsigned long long)addr, (unsigned long long)len);
}

Mm &mm_of(const Task *t, const char *what)
{
	if (!t->mm)
		fatal("%s: task %d has no mm", what, t->pid);
	return *t->mm;
}

u8 *page_for_write(AddressSpace &as, u64 page)
{
	auto &p = as.pages[page];
	if (!p) {
		p = std::make_unique<u8[]>(PAGE_SIZE);
		std::memset(p.get(), 0, PAGE_SIZE);
	}
	return p.get();
}

/* Whether an access to a page faults: not mapped, or (for an access that
 * cannot service the fault) old. */
enum class Access { faulting, nonfaulting, lookup };

/*
 * Walks [addr, addr+n) of the current task's space page by page, as the
 * hardware sees the addresses, until a fault; returns the bytes done. A
 * faulting access makes each page it reaches young.
 */
template <typename Fn> u64 walk_user(AddressSpace &as, u64 addr, u64 n, Access access, Fn &&fn)
{
	u64 done = 0;
	while (done < n) {
		const u64 eff = (addr + done) & TBI_MASK;
		if (eff >= USER_SPACE_SIZE)
			break;
		const u64 page = eff / PAGE_SIZE;
		if (!page_mapped(as, page))
			break;
		if (access == Access::nonfaulting && as.old.count(page))
			break;
		if (access == Access::faulting)
			as.old.erase(page);
		const u64 off = eff % PAGE_SIZE;
		const u64 chunk = std::min(n - done, PAGE_SIZE - off);
		fn(page, off, done, chunk);
		done += chunk;
	}
	return done;
}

bool current_untags()
{
	const Task *t = thread_state().current;
	return (t->flags & PF_KTHREAD) || ((t->thread_flags >> TIF_TAGGED_ADDR) & 1);
}

/* access_ok for the current task: the untagged range lies in user space. */
bool access_ok(u64 addr, u64 n)
{
	if (current_untags())
		addr &= TBI_MASK;
	return n <= USER_SPACE_SIZE && addr <= USER_SPACE_SIZE - n;
}

} // namespace

} // namespace sim::detail

namespace sim {

using namespace detail;

void map_user(Task *t, u64 addr, u64 len)
{
	check_plain_range("map_user", addr, len);
	if (len == 0)
		return;
	AddressSpace &as = mm_of(t, "map_user").space;
	std::unique_lock lock(as.lock);
	u64 first = addr / PAGE_SIZE;
	u64 last = (addr + len - 1) / PAGE_SIZE;
	/* Merge every range that overlaps or touches [first, last]. */
	auto it = as.mapped.upper_bound(first);
	if (it != as.mapped.begin() && std::prev(it)->second + 1 >= first)
		--it;
	while (it != as.mapped.end() && it->first <= last + 1) {
		first = std::min(first, it->first);
		last = std::max(last, it->second);
		it = as.mapped.erase(it);
	}
	as.mapped[first] = last;
}

void unmap_user(Task *t, u64 addr, u64 len)
{
	check_plain_range("unmap_user", addr, len);
	if (len == 0)
		return;
	AddressSpace &as = mm_of(t, "unmap_user").space;
	std::unique_lock lock(as.lock);
	const u64 first = addr / PAGE_SIZE;
	const u64 last = (addr + len - 1) / PAGE_SIZE;
	auto it = as.mapped.upper_bound(first);
	if (it != as.mapped.begin() && std::prev(it)->second >= first)
		--it;
	while (it != as.mapped.end() && it->first <= last) {
		const u64 lo = it->first, hi = it->second;
		it = as.mapped.erase(it);
		if (lo < first)
			as.mapped[lo] = first - 1;
		if (hi > last)
			as.mapped[last + 1] = hi;
	}
}

void write_user(Task *t, u64 addr, const void *bytes, u64 len)
{
	check_plain_range("write_user", addr, len);
	AddressSpace &as = mm_of(t, "write_user").space;
	std::unique_lock lock(as.lock);
	const u8 *src = static_cast<const u8 *>(bytes);
	u64 done = 0;
	while (done < len) {
		const u64 a = addr + done;
		const u64 off = a % PAGE_SIZE;
		const u64 chunk = std::min(len - done, PAGE_SIZE - off);
		std::memcpy(page_for_write(as, a / PAGE_SIZE) + off, src + done, chunk);
		done += chunk;
	}
}

void write_user(Task *t, u64 addr, std::string_view bytes)
{
	write_user(t, addr, bytes.data(), bytes.size());
}

void put_user_bytes(Task *t, u64 addr, std::string_view bytes)
{
	map_user(t, addr, bytes.size());
	write_user(t, addr, bytes);
}

std::vector<u8> read_user(const Task *t, u64 addr, u64 len)
{
	check_plain_range("read_user", addr, len);
	const AddressSpace &as = mm_of(t, "read_user").space;
	std::shared_lock lock(as.lock);
	std::vector<u8> out(len, 0);
	u64 done = 0;
	while (done < len) {
		const u64 a = addr + done;
		const u64 off = a % PAGE_SIZE;
		const u64 chunk = std::min(len - done, PAGE_SIZE - off);
		auto it = as.pages.find(a / PAGE_SIZE);
		if (it != as.pages.end())
			std::memcpy(out.data() + done, it->second.get() + off, chunk);
		done += chunk;
	}
	return out;
}

void make_user_pages_old(Task *t, u64 addr, u64 len)
{
	check_plain_range("make_user_pages_old", addr, len);
	AddressSpace &as = mm_of(t, "make_user_pages_old").space;
	std::unique_lock lock(as.lock);
	for (u64 page = addr / PAGE_SIZE; len && page <= (addr + len - 1) / PAGE_SIZE; page++)
		if (page_mapped(as, page))
			as.old.insert(page);
}

bool user_page_mapped(const Task *t, u64 addr)
{
	if (addr >= USER_SPACE_SIZE)
		return false;
	const AddressSpace &as = mm_of(t, "user_page_mapped").space;
	std::shared_lock lock(as.lock);
	return page_mapped(as, addr / PAGE_SIZE);
}

int pagefault_disable_count() { return thread_state().pagefault_disabled; }

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

void plat_pagefault_disable(void) noexcept { thread_state().pagefault_disabled++; }

void plat_pagefault_enable(void) noexcept
{
	ThreadState &ts = thread_state();
	if (ts.pagefault_disabled <= 0)
		fatal("plat_pagefault_enable() without a matching plat_pagefault_disable()");
	ts.pagefault_disabled--;
}

plat_u64 plat_user_space_size(void) noexcept { return USER_SPACE_SIZE; }

int plat_current_untags_addresses(void) noexcept { return current_untags(); }

plat_u64 plat_copy_from_user_inatomic(void *to, plat_u64 from, plat_u64 n) noexcept
{
	if (thread_state().pagefault_disabled <= 0)
		fatal("plat_copy_from_user_inatomic(0x%llx, %llu) with page faults enabled",
		      (unsigned long long)from, (unsigned long long)n);
	run_hook(Hook::user_copy);
	Mm *mm = thread_state().current->mm.get();
	if (!mm)
		return n; /* a kernel thread: no user mapping at all */
	AddressSpace &as = mm->space;
	std::shared_lock lock(as.lock);
	u8 *dst = static_cast<u8 *>(to);
	const auto copy = [&](u64 page, u64 off, u64 at, u64 chunk) {
		auto it = as.pages.find(page);
		if (it != as.pages.end())
			std::memcpy(dst + at, it->second.get() + off, chunk);
		else
			std::memset(dst + at, 0, chunk);
	};
	const u64 direct = walk_user(as, from, n, Access::nonfaulting, copy);
	if (direct == n)
		return 0;
	const u64 looked_up = walk_user(as, from + direct, n - direct, Access::lookup,
					[&](u64 page, u64 off, u64 at, u64 chunk) { copy(page, off, direct + at, chunk); });
	return n - direct - looked_up;
}

int plat_copy_from_kernel_nofault(void *to, const void *from, plat_size n) noexcept
{
	if (n == 0)
		return 0;
	if (reinterpret_cast<plat_uptr>(from) < PAGE_SIZE)
		return -EFAULT;
	/*
	 * Probe the source through the kernel first, so that an unreadable
	 * address reports a fault instead of crashing; then copy it for real so
	 * that the sanitizers see the access.
	 */
	struct iovec local = {to, n};
	struct iovec remote = {const_cast<void *>(from), n};
	const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
	if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
		/* No way to probe here: trust the pointer. */
	} else if (got != static_cast<ssize_t>(n)) {
		return -EFAULT;
	}
	std::memcpy(to, from, n);
	return 0;
}

plat_u64 plat_copy_to_user(plat_u64 to, const void *from, plat_u64 n) noexcept
{
	might_sleep("plat_copy_to_user");
	u64 addr = to;
	if (current_untags())
		addr &= ~(0xffull << 56);
	if (n > USER_SPACE_SIZE || addr > USER_SPACE_SIZE - n)
		return n; /* access_ok */
	if (n == 0)
		return 0;
	Mm *mm = thread_state().current->mm.get();
	if (!mm)
		return n;
	AddressSpace &as = mm->space;
	std::unique_lock lock(as.lock);
	const u8 *src = static_cast<const u8 *>(from);
	const u64 done = walk_user(as, to, n, Access::faulting, [&](u64 page, u64 off, u64 at, u64 chunk) {
		std::memcpy(page_for_write(as, page) + off, src + at, chunk);
	});
	return n - done;
}

plat_u64 plat_copy_from_user(void *to, plat_u64 from, plat_u64 n) noexcept
{
	might_sleep("plat_copy_from_user");
	u8 *dst = static_cast<u8 *>(to);
	if (!access_ok(from, n)) {
		std::memset(dst, 0, n);
		return n;
	}
	const Task *t = current();
	u64 done = 0;
	while (done < n && t->mm) {
		const u64 eff = (from + done) & TBI_MASK;
		if (eff >= USER_SPACE_SIZE || !user_page_mapped(t, eff))
			break;
		const u64 chunk = std::min(n - done, PAGE_SIZE - eff % PAGE_SIZE);
		const std::vector<u8> bytes = read_user(t, eff, chunk);
		std::memcpy(dst + done, bytes.data(), chunk);
		done += chunk;
	}
	/* The kernel zeroes what it could not copy. */
	std::memset(dst + done, 0, n - done);
	return n - done;
}

int plat_put_user_u64(plat_u64 value, plat_u64 addr) noexcept
{
	return plat_copy_to_user(addr, &value, sizeof(value)) == 0 ? 0 : -EFAULT;
}

} // extern "C"
