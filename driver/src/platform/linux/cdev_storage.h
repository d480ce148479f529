/*
 * The struct cdev that the driver embeds in its device records as opaque
 * storage (plat_cdev), and the checks that the storage fits this kernel's
 * configuration.
 */
#ifndef MORVO_PLATFORM_LINUX_CDEV_STORAGE_H
#define MORVO_PLATFORM_LINUX_CDEV_STORAGE_H

#include <linux/cdev.h>

#include "shim.h"

static_assert(sizeof(struct cdev) <= sizeof(plat_cdev), "plat_cdev too small for struct cdev");
static_assert(__alignof__(struct cdev) <= __alignof__(plat_cdev), "plat_cdev under-aligned");

#define to_cdev(c) ((struct cdev *)(c)->opaque)

#endif
