/*
 * Kernel allocators: vmalloc, whole pages, per-CPU storage and kmalloc,
 * with failure injection and a registry of live blocks for leak checks.
 *
 * Process context: every allocator (GFP_KERNEL in the driver) and vfree
 * abort when called with preemption disabled or inside an RCU read-side
 * section, where the kernel's might_sleep() would complain; kfree,
 * free_page and free_percpu do not sleep and are allowed anywhere.
 * plat_per_cpu_ptr is probe side: it reads the immutable header of its
 * block and takes no lock.
 *
 * vmalloc memory is memfd-backed so that it can be mapped into user space
 * as the kernel maps it. Memory that the kernel does not zero is filled
 * with POISON, so a driver that exposes or parses it without clearing it
 * first is caught. Freeing
 * anything that is not a live block of the same allocator aborts. Blocks
 * outlive a reset (a failed test may leave the driver holding them); they
 * just stop counting as live in the new world.
 */
#include "device_objects.h"
#include "../memory.h"
#include "../cpu_time.h"

#include <cstdlib>
#include <cstring>

namespace sim::detail {

namespace {

enum class Kind { vmalloc, page, percpu, kmalloc };

const char *kind_name(Kind k)
{
	switch (k) {
	case Kind::vmalloc: return "vmalloc";
	case Kind::page: return "get_free_page";
	case Kind::percpu: return "alloc_percpu";
	case Kind::kmalloc: return "kmalloc";
	}
	return "?";
}

struct Block {
	Kind kind;
	size_t size;
	u64 generation;
};

std::mutex g_alloc_lock;
std::unordered_map<void *, Block> g_blocks;

constexpr u64 PERCPU_MAGIC = 0x706572637075ull; /* "percpu" */
constexpr size_t PCPU_MIN_UNIT_SIZE = 32 << 10;
constexpr size_t KMALLOC_MAX_SIZE = 4 << 20;
void *const ZERO_SIZE_PTR = reinterpret_cast<void *>(16);

struct PercpuHeader {
	u64 magic;
	size_t stride;
	u32 ncpus;
	u8 *base;
};

/* Counts one allocation call; true when this one is to fail. */
bool next_allocation_fails()
{
	std::lock_guard lock(g_alloc_lock);
	World &w = *g_world;
	w.alloc_calls++;
	if (w.fail_at_call && w.fail_at_call == w.alloc_calls) {
		w.fail_at_call = 0;
		return true;
	}
	return false;
}

void track(void *p, Kind kind, size_t size)
{
	std::lock_guard lock(g_alloc_lock);
	g_blocks[p] = {kind, size, g_generation.load(std::memory_order_relaxed)};
}

void untrack(void *p, Kind kind, const char *fn)
{
	std::lock_guard lock(g_alloc_lock);
	auto it = g_blocks.find(p);
	if (it == g_blocks.end())
		fatal("%s(%p): not a live allocation (double free or foreign pointer)", fn, p);
	if (it->second.kind != kind)
		fatal("%s(%p): the block came from %s", fn, p, kind_name(it->second.kind));
	g_blocks.erase(it);
}

size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

void *alloc_poisoned(size_t size, size_t align, Kind kind)
{
	const size_t total = round_up(size, align);
	void *p = std::aligned_alloc(align, total);
	if (!p)
		fatal("host out of memory (%zu bytes)", total);
	std::memset(p, POISON, total);
	track(p, kind, size);
	return p;
}

} // namespace

} // namespace sim::detail

namespace sim {

using namespace detail;

void fail_nth_allocation(u64 n)
{
	std::lock_guard lock(g_alloc_lock);
	g_world->fail_at_call = n ? g_world->alloc_calls + n : 0;
}

u64 allocation_calls()
{
	std::lock_guard lock(g_alloc_lock);
	return g_world->alloc_calls;
}

u64 live_allocations()
{
	std::lock_guard lock(g_alloc_lock);
	const u64 gen = g_generation.load(std::memory_order_relaxed);
	u64 n = 0;
	for (const auto &[p, b] : g_blocks)
		n += b.generation == gen;
	return n;
}

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

void *plat_vmalloc(plat_size size) noexcept
{
	might_sleep("plat_vmalloc");
	if (size == 0)
		return nullptr;
	if (next_allocation_fails())
		return nullptr;
	/* Shareable pages, so that remap_pfn_range can map them into user
	 * space again (ring_memory.cpp). */
	void *p = backed_alloc(size);
	std::memset(p, POISON, round_up(size, PAGE_SIZE));
	track(p, Kind::vmalloc, size);
	return p;
}

void plat_vfree(void *p) noexcept
{
	might_sleep("plat_vfree");
	if (!p)
		return;
	untrack(p, Kind::vmalloc, "plat_vfree");
	if (!backed_free(p))
		fatal("plat_vfree(%p): the block has no backing", p);
}

void *plat_get_free_page(void) noexcept
{
	might_sleep("plat_get_free_page");
	if (next_allocation_fails())
		return nullptr;
	return alloc_poisoned(PAGE_SIZE, PAGE_SIZE, Kind::page);
}

void plat_free_page(void *p) noexcept
{
	if (!p)
		return;
	untrack(p, Kind::page, "plat_free_page");
	std::free(p);
}

void *plat_alloc_percpu(plat_size size, plat_size align) noexcept
{
	might_sleep("plat_alloc_percpu");
	/* pcpu_alloc() refuses these with a warning and no allocation. */
	if (align < 4)
		align = 4;
	size = round_up(size, 4);
	if (size == 0 || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || (align & (align - 1)))
		return nullptr;
	if (next_allocation_fails())
		return nullptr;

	const u32 ncpus = g_world->cfg.possible_cpus;
	const size_t stride = round_up(size, align);
	const size_t base_align = align < 16 ? 16 : align;
	u8 *base = static_cast<u8 *>(std::aligned_alloc(base_align, round_up(stride * ncpus, base_align)));
	if (!base)
		fatal("host out of memory (per-CPU block)");
	auto *hdr = new PercpuHeader{PERCPU_MAGIC, stride, ncpus, base};
	std::memset(base, 0, stride * ncpus);
	track(hdr, Kind::percpu, size);
	return hdr;
}

void plat_free_percpu(void *pcpu) noexcept
{
	if (!pcpu)
		return;
	untrack(pcpu, Kind::percpu, "plat_free_percpu");
	auto *hdr = static_cast<PercpuHeader *>(pcpu);
	wakers_check_freed(hdr->base, hdr->stride * hdr->ncpus);
	hdr->magic = 0;
	std::free(hdr->base);
	delete hdr;
}

void *plat_per_cpu_ptr(void *pcpu, plat_u32 cpu) noexcept
{
	auto *hdr = static_cast<PercpuHeader *>(pcpu);
	if (!hdr || hdr->magic != PERCPU_MAGIC)
		fatal("plat_per_cpu_ptr(%p): not a per-CPU block", pcpu);
	if (cpu >= hdr->ncpus)
		fatal("plat_per_cpu_ptr(%p, %u): CPU is not possible", pcpu, cpu);
	return hdr->base + static_cast<size_t>(cpu) * hdr->stride;
}

void *plat_kmalloc(plat_size size) noexcept
{
	might_sleep("plat_kmalloc");
	if (size == 0)
		return ZERO_SIZE_PTR;
	if (next_allocation_fails() || size > KMALLOC_MAX_SIZE)
		return nullptr;
	return alloc_poisoned(size, 16, Kind::kmalloc);
}

void plat_kfree(void *p) noexcept
{
	if (!p || p == ZERO_SIZE_PTR)
		return;
	untrack(p, Kind::kmalloc, "plat_kfree");
	std::free(p);
}

} // extern "C"
