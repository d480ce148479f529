/*
 * The simulated allocators: poison, zeroing, failure injection and the
 * leak count that the driver's error-path tests rely on.
 */
#include <gtest/gtest.h>

#include "platform/sim/sim.h"

#include <cstdint>
#include <set>

namespace {

// Checks the simulated allocators for contents, alignment, refused sizes, injected failures and
// aborts on misuse, with three possible CPUs of which two are online. The vmalloc, page, kmalloc
// and per-CPU allocators share one count of live blocks and one count of calls, so a failure can
// be aimed at the nth call whichever allocator it reaches. Tests free what they allocate and
// expect the live count to return to zero.
class SimMemoryTest : public ::testing::Test {
protected:
	void SetUp() override { sim::reset({.possible_cpus = 3, .online_cpus = 2}); }
};

bool all_bytes(const void *p, size_t n, plat_u8 v)
{
	const auto *b = static_cast<const plat_u8 *>(p);
	for (size_t i = 0; i < n; i++)
		if (b[i] != v)
			return false;
	return true;
}

TEST_F(SimMemoryTest, UnzeroedAllocatorsReturnPoisonZeroedOnesZero)
{
	void *v = plat_vmalloc(10000);
	ASSERT_NE(v, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % PLAT_PAGE_SIZE, 0u);
	// 10000 bytes round up to three pages, and the poison must reach the end of the last one.
	EXPECT_TRUE(all_bytes(v, 3 * PLAT_PAGE_SIZE, sim::POISON)) << "whole pages, not zeroed";
	void *page = plat_get_free_page();
	ASSERT_NE(page, nullptr);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % PLAT_PAGE_SIZE, 0u);
	EXPECT_TRUE(all_bytes(page, PLAT_PAGE_SIZE, sim::POISON));
	void *k = plat_kmalloc(100);
	ASSERT_NE(k, nullptr);
	EXPECT_TRUE(all_bytes(k, 100, sim::POISON));

	/* One zeroed slot per possible CPU, distinct and aligned. */
	void *pcpu = plat_alloc_percpu(24, 8);
	ASSERT_NE(pcpu, nullptr);
	std::set<void *> slots;
	// The loop covers possible CPUs, so CPU 2 gets a slot although it is offline.
	for (plat_u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++) {
		void *slot = plat_per_cpu_ptr(pcpu, cpu);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(slot) % 8, 0u);
		EXPECT_TRUE(all_bytes(slot, 24, 0));
		// Written after the zero check, so if slots overlapped, this byte could turn up in the
		// check of a later slot.
		static_cast<plat_u8 *>(slot)[23] = 1; /* writable to its end */
		slots.insert(slot);
	}
	EXPECT_EQ(slots.size(), 3u);
	// The per-CPU area counts as one allocation, not one per slot.
	EXPECT_EQ(sim::live_allocations(), 4u);

	plat_vfree(v);
	plat_free_page(page);
	plat_kfree(k);
	plat_free_percpu(pcpu);
	EXPECT_EQ(sim::live_allocations(), 0u);
}

TEST_F(SimMemoryTest, NullAndEmptyAreNoOps)
{
	plat_vfree(nullptr);
	plat_free_page(nullptr);
	plat_kfree(nullptr);
	plat_free_percpu(nullptr);
	EXPECT_EQ(plat_vmalloc(0), nullptr);
	void *zero = plat_kmalloc(0); /* ZERO_SIZE_PTR: not null, not usable */
	EXPECT_NE(zero, nullptr);
	plat_kfree(zero);
	EXPECT_EQ(plat_alloc_percpu(0, 8), nullptr);
	EXPECT_EQ(plat_alloc_percpu(8, 24), nullptr) << "alignment must be a power of two";
	EXPECT_EQ(plat_alloc_percpu(8, 2 * PLAT_PAGE_SIZE), nullptr);
	EXPECT_EQ(plat_alloc_percpu(64 << 10, 8), nullptr) << "larger than a per-CPU unit";
	EXPECT_EQ(sim::live_allocations(), 0u);
}

TEST_F(SimMemoryTest, NthAllocationFailsWhicheverAllocatorItIs)
{
	// Only the difference is used below, so calls counted earlier do not matter.
	const plat_u64 before = sim::allocation_calls();
	sim::fail_nth_allocation(3);
	void *a = plat_kmalloc(8);
	void *b = plat_get_free_page();
	void *c = plat_vmalloc(100); /* the third: fails */
	void *d = plat_alloc_percpu(8, 8);
	EXPECT_NE(a, nullptr);
	EXPECT_NE(b, nullptr);
	EXPECT_EQ(c, nullptr);
	EXPECT_NE(d, nullptr) << "one failure only";
	// The failed call is counted too: four calls, but three live blocks.
	EXPECT_EQ(sim::allocation_calls() - before, 4u);
	EXPECT_EQ(sim::live_allocations(), 3u);

	sim::fail_nth_allocation(1);
	EXPECT_EQ(plat_alloc_percpu(8, 8), nullptr);
	sim::fail_nth_allocation(1);
	// Zero withdraws the failure armed just before, which would otherwise hit the next kmalloc.
	sim::fail_nth_allocation(0); /* cancelled */
	void *e = plat_kmalloc(8);
	EXPECT_NE(e, nullptr);

	plat_kfree(a);
	plat_free_page(b);
	plat_free_percpu(d);
	plat_kfree(e);
	EXPECT_EQ(sim::live_allocations(), 0u);
}

TEST_F(SimMemoryTest, LeakedBlocksStopCountingAfterResetAndCanStillBeFreed)
{
	void *leak = plat_kmalloc(8);
	EXPECT_EQ(sim::live_allocations(), 1u);
	sim::reset();
	EXPECT_EQ(sim::live_allocations(), 0u);
	// The count is already 0 here and must stay there rather than drop below it.
	plat_kfree(leak); /* a block of the previous world: accepted */
	EXPECT_EQ(sim::live_allocations(), 0u);
}

using SimMemoryDeathTest = SimMemoryTest;

TEST_F(SimMemoryDeathTest, BadFreesAndSleepingAllocationsAbort)
{
	void *k = plat_kmalloc(8);
	// The bad free happens in the child process of the death test, so k is still live here and can
	// be freed properly below.
	EXPECT_DEATH(plat_vfree(k), "came from kmalloc");
	int local;
	EXPECT_DEATH(plat_kfree(&local), "not a live allocation");
	plat_kfree(k);
	EXPECT_DEATH(plat_kfree(k), "not a live allocation");
	EXPECT_DEATH(
		{
			sim::PreemptScope probe_context;
			(void)plat_kmalloc(8);
		},
		"preemption disabled");
	// The read lock is taken only in the child, which dies holding it; the parent can go on
	// allocating.
	EXPECT_DEATH(
		{
			plat_rcu_read_lock();
			(void)plat_vmalloc(8);
		},
		"read-side");
	void *pcpu = plat_alloc_percpu(8, 8);
	// Possible CPUs are 0 to 2, so 3 is the first number out of range.
	EXPECT_DEATH(plat_per_cpu_ptr(pcpu, 3), "not possible");
	plat_free_percpu(pcpu);
}

} // namespace
