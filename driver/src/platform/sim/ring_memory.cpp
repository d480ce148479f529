/*
 * Memory that the simulated kernel can map into the test process a second
 * and third time, as the real kernel maps vmalloc pages into a consumer:
 * every block is a memfd mapped shared, so remap_pfn_range can map any of
 * its pages again at another address and both views show the same bytes.
 *
 * A block freed while a user mapping still shows it would be a use after
 * free in the kernel (the pages would go back to the allocator while user
 * space reads them); here it aborts, so the driver's lifetime rules are
 * checked rather than papered over by the memfd's own reference.
 *
 * Thread-safe: the block table has its own lock; the mapping check takes
 * g_dev_lock, which is never held while calling in here.
 *
 * Simulator-only machinery behind memory.cpp and files_mappings.cpp: the
 * kernel's vmalloc pages need no such backing.
 */
#include "device_objects.h"

#include <map>
#include <sys/mman.h>
#include <unistd.h>

namespace sim::detail {

namespace {

struct Block {
	size_t len;
	int fd;
};

std::mutex g_block_lock;
std::map<uptr, Block> g_blocks; /* by start address */

size_t page_round(size_t n) { return (n + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE; }

} // namespace

void *backed_alloc(size_t size)
{
	const size_t len = page_round(size ? size : 1);
	const int fd = memfd_create("morvo-vmalloc", MFD_CLOEXEC);
	if (fd < 0)
		fatal("memfd_create failed");
	if (ftruncate(fd, (off_t)len) != 0)
		fatal("ftruncate of a %zu-byte memfd failed", len);
	void *p = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	if (p == MAP_FAILED)
		fatal("mmap of a %zu-byte memfd failed", len);
	std::lock_guard lock(g_block_lock);
	g_blocks[(uptr)p] = {len, fd};
	return p;
}

bool backed_free(void *p)
{
	Block b;
	{
		std::lock_guard lock(g_block_lock);
		auto it = g_blocks.find((uptr)p);
		if (it == g_blocks.end())
			return false;
		b = it->second;
		g_blocks.erase(it);
	}
	{
		std::lock_guard lock(g_dev_lock);
		for (const Mapping &m : dev_world().mappings)
			for (const void *blk : m.blocks)
				if (blk == p)
					fatal("vfree(%p): the memory is still mapped into user space at 0x%llx", p,
					      (unsigned long long)m.addr);
	}
	munmap(p, b.len);
	close(b.fd);
	return true;
}

bool backing_of(const void *addr, Backing *out)
{
	std::lock_guard lock(g_block_lock);
	auto it = g_blocks.upper_bound((uptr)addr);
	if (it == g_blocks.begin())
		return false;
	--it;
	const uptr start = it->first;
	if ((uptr)addr >= start + it->second.len)
		return false;
	out->block = (const void *)start;
	out->fd = it->second.fd;
	out->offset = ((uptr)addr - start) / PAGE_SIZE * PAGE_SIZE;
	return true;
}

} // namespace sim::detail
