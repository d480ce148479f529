/*
 * Parsing and storing module parameter values, for the core's setter of
 * g_buffer_bytes_dim.
 *
 * All [process]: module load or a sysfs write, under the kernel's
 * parameter lock.
 */
#ifndef MORVO_PLATFORM_PARAMS_H
#define MORVO_PLATFORM_PARAMS_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

/* kstrtoull: 0 and *res, or -EINVAL / -ERANGE (one trailing newline is
 * accepted, as sysfs writes carry one). */
int plat_kstrtoull(const char *s, plat_u32 base, plat_u64 *res) PLAT_NOEXCEPT;
/*
 * Stores an already parsed value in an unsigned long parameter: what
 * param_set_ulong does after its own parse (*(unsigned long *)kp->arg =
 * value). The setter validates the number it parsed and must store that
 * number: param_set_ulong would parse the text again with base 0 and read
 * "065536" as octal.
 */
void plat_param_store_ulong(const plat_kernel_param *kp, plat_u64 value) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
