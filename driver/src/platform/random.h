/*
 * The kernel's random source, for secrets the driver chooses once.
 *
 * [process]: called at module load only; it may wait for the kernel's
 * random pool to be ready.
 */
#ifndef MORVO_PLATFORM_RANDOM_H
#define MORVO_PLATFORM_RANDOM_H

#include "types.h"

PLAT_EXTERN_C_BEGIN

/* Fills `n` bytes at `buf` with unpredictable bytes (get_random_bytes). */
void plat_get_random_bytes(void *buf, plat_size n) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
