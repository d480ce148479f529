/*
 * Barriers and atomics of the core, inline so that the hot path pays no call.
 *
 * Built on the compiler's __atomic builtins, which the kernel build turns
 * into inline LL/SC or LSE instructions (our Kbuild adds -mno-outline-atomics:
 * the kernel has no libgcc helpers for them) and
 * which the sanitizers of the user-space build understand. plat_smp_wmb() is
 * the kernel's smp_wmb(): "dmb ishst" on arm64; elsewhere (the simulator on
 * x86-64, a TSO machine) a release fence.
 */
#ifndef MORVO_PLATFORM_ATOMIC_H
#define MORVO_PLATFORM_ATOMIC_H

#include "types.h"

static inline void plat_smp_wmb(void)
{
#if defined(__SANITIZE_THREAD__)
	/* ThreadSanitizer models no fences; the release store of the ring head
	 * that follows every barrier carries the ordering it checks. */
	__asm__ __volatile__("" ::: "memory");
#elif defined(__aarch64__)
	__asm__ __volatile__("dmb ishst" ::: "memory");
#else
	__atomic_thread_fence(__ATOMIC_RELEASE);
#endif
}

/* Fully ordered increment-and-return (atomic_inc_return). */
static inline plat_s32 plat_atomic_inc_return(plat_s32 *v)
{
	return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}

/* Unordered decrement (atomic_dec). */
static inline void plat_atomic_dec(plat_s32 *v)
{
	__atomic_sub_fetch(v, 1, __ATOMIC_RELAXED);
}

/* Decrement with release ordering: every store before it is visible to
 * whoever sees the new value with acquire ordering. */
static inline void plat_atomic_sub_release(plat_s32 *v, plat_s32 n)
{
	__atomic_sub_fetch(v, n, __ATOMIC_RELEASE);
}

/* Compare-and-swap with acquire ordering on success: 1 when *v was `old`
 * and is now `desired`. */
static inline int plat_atomic_cmpxchg_acquire(plat_s32 *v, plat_s32 old, plat_s32 desired)
{
	return __atomic_compare_exchange_n(v, &old, desired, 0, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static inline plat_s32 plat_atomic_read(const plat_s32 *v)
{
	return __atomic_load_n(v, __ATOMIC_RELAXED);
}

static inline void plat_atomic_set(plat_s32 *v, plat_s32 x)
{
	__atomic_store_n(v, x, __ATOMIC_RELAXED);
}

/* cmpxchg on a 64-bit word, relaxed: 1 when *v was `old` and is now
 * `desired`. */
static inline int plat_cmpxchg64_relaxed(plat_u64 *v, plat_u64 old, plat_u64 desired)
{
	return __atomic_compare_exchange_n(v, &old, desired, 0, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

/* set_bit / clear_bit / test_bit on a 64-bit word. */
static inline void plat_set_bit64(plat_u32 nr, plat_u64 *words)
{
	__atomic_fetch_or(&words[nr / 64], (plat_u64)1 << (nr % 64), __ATOMIC_RELAXED);
}

static inline void plat_clear_bit64(plat_u32 nr, plat_u64 *words)
{
	__atomic_fetch_and(&words[nr / 64], ~((plat_u64)1 << (nr % 64)), __ATOMIC_RELAXED);
}

static inline int plat_test_bit64(plat_u32 nr, const plat_u64 *words)
{
	return (int)((__atomic_load_n(&words[nr / 64], __ATOMIC_RELAXED) >> (nr % 64)) & 1);
}

/* READ_ONCE / WRITE_ONCE for word-sized fields shared with probes. */
#define PLAT_READ_ONCE(x) __atomic_load_n(&(x), __ATOMIC_RELAXED)
#define PLAT_WRITE_ONCE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELAXED)
/* rcu_assign_pointer / rcu_dereference (acquire is at least as strong). */
#define PLAT_STORE_RELEASE(x, v) __atomic_store_n(&(x), (v), __ATOMIC_RELEASE)
#define PLAT_LOAD_ACQUIRE(x) __atomic_load_n(&(x), __ATOMIC_ACQUIRE)

#endif
