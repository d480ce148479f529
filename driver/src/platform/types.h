/*
 * Fixed-width types of the platform interface.
 *
 * Shared by the freestanding C++ core and by the C shims; built only on the
 * compiler's own type macros so that it needs no header of any libc or of
 * the kernel, and cannot clash with the kernel's u8/u32 typedefs in the
 * Linux shim.
 */
#ifndef MORVO_PLATFORM_TYPES_H
#define MORVO_PLATFORM_TYPES_H

typedef __INT8_TYPE__ plat_s8;
typedef __INT16_TYPE__ plat_s16;
typedef __INT32_TYPE__ plat_s32;
typedef __INT64_TYPE__ plat_s64;
typedef __UINT8_TYPE__ plat_u8;
typedef __UINT16_TYPE__ plat_u16;
typedef __UINT32_TYPE__ plat_u32;
typedef __UINT64_TYPE__ plat_u64;
typedef __UINTPTR_TYPE__ plat_uptr;
typedef __SIZE_TYPE__ plat_size;

/*
 * MORVO_CORE_IN_MODULE is defined for the C++ core when Kbuild compiles it
 * into the arm64 module (driver/Kbuild). A few [probe] accessors of the hot
 * path then have a static inline form in their area header instead of the
 * out-of-line call: reads of current (sp_el0, as the arm64 kernel's own
 * get_current), of fixed pt_regs fields and of task fields at offsets the
 * shim computes from the kernel's headers, and the per-CPU offset table.
 * Every layout fact they use is checked by the shim at build time
 * (_Static_assert) or taken from the kernel's headers there. The shim keeps
 * the out-of-line functions, and the simulator has only those.
 */
#ifdef __cplusplus
#define PLAT_EXTERN_C_BEGIN extern "C" {
#define PLAT_EXTERN_C_END }
#define PLAT_NOEXCEPT noexcept
#else
#define PLAT_EXTERN_C_BEGIN
#define PLAT_EXTERN_C_END
#define PLAT_NOEXCEPT
#endif

#endif
