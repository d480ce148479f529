/*
 * The module glue: metadata, the three parameters and the init/exit entry
 * points, all handed to the core (the devices' file operations are in
 * chardev.c, next to the cdevs that carry them).
 *
 * The parameter storage and every operation are the core's; this file only
 * tells the kernel about them.
 */
#include <linux/init.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "shim.h"
#include "platform/entry_points.h"
#include "main/module_info.h"

MODULE_LICENSE(MORVO_MODULE_LICENSE);
MODULE_DESCRIPTION(MORVO_MODULE_DESCRIPTION);
MODULE_VERSION(MORVO_MODULE_VERSION);
MODULE_INFO(build_commit, MORVO_MODULE_BUILD_COMMIT);
MODULE_INFO(api_version, MORVO_MODULE_API_VERSION);
MODULE_INFO(schema_version, MORVO_MODULE_SCHEMA_VERSION);

module_param(verbose, bool, MORVO_PARAM_VERBOSE_PERM);
MODULE_PARM_DESC(verbose, MORVO_PARAM_VERBOSE_DESC);

module_param(capture_32bit, bool, MORVO_PARAM_CAPTURE_32BIT_PERM);
MODULE_PARM_DESC(capture_32bit, MORVO_PARAM_CAPTURE_32BIT_DESC);

module_param(max_consumers, uint, MORVO_PARAM_MAX_CONSUMERS_PERM);
MODULE_PARM_DESC(max_consumers, MORVO_PARAM_MAX_CONSUMERS_DESC);

static int set_buffer_bytes_dim(const char *val, const struct kernel_param *kp)
{
	return set_g_buffer_bytes_dim(val, (const plat_kernel_param *)kp);
}

static const struct kernel_param_ops buffer_bytes_dim_ops = {
	.set = set_buffer_bytes_dim,
	.get = param_get_ulong,
};
module_param_cb(g_buffer_bytes_dim, &buffer_bytes_dim_ops, &g_buffer_bytes_dim,
		MORVO_PARAM_BUFFER_BYTES_DIM_PERM);
/* module_param_cb names no type; modinfo shows it like the other two. */
__MODULE_PARM_TYPE(g_buffer_bytes_dim, "ulong");
MODULE_PARM_DESC(g_buffer_bytes_dim, MORVO_PARAM_BUFFER_BYTES_DIM_DESC);

static int __init morvo_init(void)
{
	return ploz_init();
}

static void __exit morvo_exit(void)
{
	ploz_exit();
}

module_init(morvo_init);
module_exit(morvo_exit);
