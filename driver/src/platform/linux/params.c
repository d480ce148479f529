/*
 * Parsing and storing module parameter values, for the core's setter of
 * g_buffer_bytes_dim.
 *
 * Process context: module load or a sysfs write, under the kernel's
 * parameter lock.
 */
#include <linux/kstrtox.h>
#include <linux/moduleparam.h>

#include "shim.h"

int plat_kstrtoull(const char *s, plat_u32 base, plat_u64 *res)
{
	unsigned long long v;
	int err = kstrtoull(s, base, &v);

	if (!err)
		*res = v;
	return err;
}

int plat_param_set_ulong(const char *val, const plat_kernel_param *kp)
{
	return param_set_ulong(val, (const struct kernel_param *)kp);
}
