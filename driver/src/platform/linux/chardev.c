/*
 * Character devices, their region and the device class.
 *
 * Process context (module init and exit only), run alone: the module loader
 * serialises them, so the one class and its devnode callback are plain
 * statics. The devices' file operations have an owner, so an open device
 * file holds a reference on the module and rmmod is refused until the last
 * one is closed. The driver embeds a struct cdev and a wait queue head in
 * its own records as opaque storage; the asserts below keep that storage
 * large enough for whatever this kernel's configuration makes of them.
 */
#include <linux/cdev.h>
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/wait.h>

#include "shim.h"
#include "platform/chardev.h"
#include "platform/entry_points.h"
#include "platform/wakeup.h"

static_assert(sizeof(wait_queue_head_t) <= sizeof(plat_wait_queue_head),
	      "plat_wait_queue_head too small");
static_assert(__alignof__(wait_queue_head_t) <= __alignof__(plat_wait_queue_head),
	      "plat_wait_queue_head under-aligned");
static_assert(MINORBITS == PLAT_MINORBITS, "dev_t encoding differs");
static_assert(sizeof(struct cdev) <= sizeof(plat_cdev), "plat_cdev too small for struct cdev");
static_assert(__alignof__(struct cdev) <= __alignof__(plat_cdev), "plat_cdev under-aligned");

#define to_cdev(c) ((struct cdev *)(c)->opaque)

int plat_alloc_chrdev_region(plat_dev_t *first, plat_u32 first_minor, plat_u32 count, const char *name)
{
	dev_t dev;
	int err = alloc_chrdev_region(&dev, first_minor, count, name);

	if (!err)
		*first = dev;
	return err;
}

void plat_unregister_chrdev_region(plat_dev_t first, plat_u32 count)
{
	unregister_chrdev_region(first, count);
}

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

static __poll_t morvo_poll(struct file *file, struct poll_table_struct *pt)
{
	return (__poll_t)ppm_poll((plat_file *)file, (plat_poll_table *)pt);
}

/* No read, write or 32-bit ioctl: the rings are read through mmap, and
 * poll tells when a ring holds enough to be worth reading. */
static const struct file_operations morvo_fops = {
	.owner = THIS_MODULE,
	.open = morvo_open,
	.release = morvo_release,
	.mmap = morvo_mmap,
	.unlocked_ioctl = morvo_ioctl,
	.poll = morvo_poll,
};

void plat_cdev_init(plat_cdev *cdev)
{
	cdev_init(to_cdev(cdev), &morvo_fops);
	/* An open device then pins the module, so it cannot be unloaded. */
	to_cdev(cdev)->owner = THIS_MODULE;
}

int plat_cdev_add(plat_cdev *cdev, plat_dev_t dev, plat_u32 count)
{
	return cdev_add(to_cdev(cdev), dev, count);
}

void plat_cdev_del(plat_cdev *cdev)
{
	cdev_del(to_cdev(cdev));
}

void plat_init_waitqueue_head(plat_wait_queue_head *wq)
{
	init_waitqueue_head((wait_queue_head_t *)wq->opaque);
}

plat_class *plat_class_create(const char *name)
{
	struct class *cls;

#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 4, 0)
	cls = class_create(name);
#else
	cls = class_create(THIS_MODULE, name);
#endif
	return IS_ERR_OR_NULL(cls) ? NULL : (plat_class *)cls;
}

void plat_class_destroy(plat_class *cls)
{
	class_destroy((struct class *)cls);
}

static plat_devnode_fn devnode_fn;

/* 6.2 made the callback's device const. */
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 2, 0)
static char *devnode_adapter(const struct device *dev, umode_t *mode)
#else
static char *devnode_adapter(struct device *dev, umode_t *mode)
#endif
{
	static_assert(sizeof(*mode) == sizeof(plat_u16), "umode_t is 16 bits");
	return devnode_fn((const plat_device *)dev, (plat_u16 *)mode);
}

void plat_class_set_devnode(plat_class *cls, plat_devnode_fn fn)
{
	devnode_fn = fn;
	((struct class *)cls)->devnode = devnode_adapter;
}

plat_device *plat_device_create(plat_class *cls, plat_dev_t dev, const char *fmt, plat_u32 index)
{
	struct device *d = device_create((struct class *)cls, NULL, dev, NULL, fmt, index);

	return IS_ERR_OR_NULL(d) ? NULL : (plat_device *)d;
}

void plat_device_destroy(plat_class *cls, plat_dev_t dev)
{
	device_destroy((struct class *)cls, dev);
}
