/*
 * The module glue: metadata, the three parameters, the devices' file
 * operations and the init/exit entry points, all handed to the core.
 *
 * The parameter storage and every operation are the core's; this file only
 * tells the kernel about them. The file operations have an owner, so an open
 * device file holds a reference on the module and rmmod is refused until
 * the last one is closed.
 */
#include <linux/cdev.h>
#include <linux/fs.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/moduleparam.h>

#include "shim.h"
#include "cdev_storage.h"
#include "main/module_info.h"

MODULE_LICENSE(MORVO_MODULE_LICENSE);
MODULE_DESCRIPTION(MORVO_MODULE_DESCRIPTION);
MODULE_VERSION(MORVO_MODULE_VERSION);
MODULE_INFO(build_commit, MORVO_MODULE_BUILD_COMMIT);
MODULE_INFO(api_version, MORVO_MODULE_API_VERSION);
MODULE_INFO(schema_version, MORVO_MODULE_SCHEMA_VERSION);

module_param(verbose, bool, MORVO_PARAM_VERBOSE_PERM);
MODULE_PARM_DESC(verbose, MORVO_PARAM_VERBOSE_DESC);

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

static int morvo_open(struct inode *inode, struct file *file)
{
	return ppm_open((plat_inode *)inode, (plat_file *)file);
}

static int morvo_release(struct inode *inode, struct file *file)
{
	return ppm_release((plat_inode *)inode, (plat_file *)file);
}

static int morvo_mmap(struct file *file, struct vm_area_struct *vma)
{
	return ppm_mmap((plat_file *)file, (plat_vma *)vma);
}

static long morvo_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	return ppm_ioctl((plat_file *)file, cmd, arg);
}

/* No read, write, poll or 32-bit ioctl: the rings are read through mmap. */
static const struct file_operations morvo_fops = {
	.owner = THIS_MODULE,
	.open = morvo_open,
	.release = morvo_release,
	.mmap = morvo_mmap,
	.unlocked_ioctl = morvo_ioctl,
};

void plat_cdev_init(plat_cdev *cdev)
{
	cdev_init(to_cdev(cdev), &morvo_fops);
	/* An open device then pins the module, so it cannot be unloaded. */
	to_cdev(cdev)->owner = THIS_MODULE;
}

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
