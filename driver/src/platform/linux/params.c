/*
 * Parsing and storing module parameter values, for the core's setter of
 * g_buffer_bytes_dim: it parses the text as decimal, validates the number
 * and stores that very number (what param_set_ulong does after a parse of
 * its own, which would take base 0 and read a leading zero as octal).
 *
 * Process context: module load or a sysfs write, under the kernel's
 * parameter lock.
 */
#include <linux/kstrtox.h>
#include <linux/moduleparam.h>

#include "shim.h"
#include "platform/params.h"

int plat_kstrtoull(const char *s, plat_u32 base, plat_u64 *res)
{
	unsigned long long v;
	int err = kstrtoull(s, base, &v);

	if (!err)
		*res = v;
	return err;
}

void plat_param_store_ulong(const plat_kernel_param *kp, plat_u64 value)
{
	*(unsigned long *)((const struct kernel_param *)kp)->arg = value;
}
