/*
 * Freestanding basics of the C++ core: short fixed-width names, min/max and
 * the compiler's memory builtins. The core includes no standard header (it is
 * compiled with -nostdinc) and no kernel header: besides this file, it sees
 * the world only through the platform area headers (platform.h lists them),
 * each source including those it calls.
 */
#ifndef MORVO_PLATFORM_CORE_H
#define MORVO_PLATFORM_CORE_H

#include "types.h"
#include "handles.h"
#include "atomic.h"

using s8 = plat_s8;
using s16 = plat_s16;
using s32 = plat_s32;
using s64 = plat_s64;
using u8 = plat_u8;
using u16 = plat_u16;
using u32 = plat_u32;
using u64 = plat_u64;
using uptr = plat_uptr;
using usize = plat_size;

static_assert(sizeof(u64) == 8 && sizeof(u32) == 4 && sizeof(u16) == 2 && sizeof(void *) == 8,
	      "the core assumes an LP64 target");

template <typename T> constexpr T min_t(T a, T b) { return a < b ? a : b; }
template <typename T> constexpr T max_t(T a, T b) { return a > b ? a : b; }

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

/*
 * A local the compiler must not clear on entry, where the kernel builds
 * with automatic zeroing of stack variables (CONFIG_INIT_STACK_ALL_ZERO):
 * for hot-path blocks whose every field is written before it is read.
 */
#if __has_attribute(__uninitialized__)
#define CORE_NO_AUTO_INIT __attribute__((__uninitialized__))
#else
#define CORE_NO_AUTO_INIT
#endif
/*
 * A helper of the hot path that must stay in its caller. Beyond speed, in
 * the module an inline function the compiler keeps out of line becomes a
 * COMDAT copy in every object using it, and the kernel's module link
 * rejects the copies it discards, which the function-entry table of
 * ftrace still names; so the fillers' push helpers are always inlined and
 * call out of line only for plain functions.
 */
#define CORE_ALWAYS_INLINE __attribute__((__always_inline__))
#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

inline void *core_memcpy(void *d, const void *s, usize n) { return __builtin_memcpy(d, s, n); }
inline void *core_memset(void *d, int c, usize n) { return __builtin_memset(d, c, n); }

constexpr usize core_strlen(const char *s)
{
	usize n = 0;
	while (s[n])
		n++;
	return n;
}

constexpr int core_strcmp(const char *a, const char *b)
{
	while (*a && *a == *b) {
		a++;
		b++;
	}
	return (int)(u8)*a - (int)(u8)*b;
}

/* Little-endian stores into unaligned ring memory. */
inline void put_le16(u8 *p, u16 v) { __builtin_memcpy(p, &v, 2); }
inline void put_le32(u8 *p, u32 v) { __builtin_memcpy(p, &v, 4); }
inline void put_le64(u8 *p, u64 v) { __builtin_memcpy(p, &v, 8); }
inline u16 get_le16(const u8 *p) { u16 v; __builtin_memcpy(&v, p, 2); return v; }
inline u32 get_le32(const u8 *p) { u32 v; __builtin_memcpy(&v, p, 4); return v; }
inline u64 get_le64(const u8 *p) { u64 v; __builtin_memcpy(&v, p, 8); return v; }

/* The kernel's errno values (the core sees no libc or kernel header);
 * device operations return them negated. */
#define EPERM 1
#define ENOENT 2
#define ESRCH 3
#define EIO 5
#define E2BIG 7
#define ENOMEM 12
#define EFAULT 14
#define EBUSY 16
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#define ENOSPC 28
#define EINPROGRESS 115

#endif
