/*
 * Character devices: the device-number region, the cdevs, the device class
 * and its nodes, and the two kernel objects the driver embeds in its device
 * records (a cdev and a wait queue head), for which the platform gives a
 * storage size that its side checks at compile time.
 *
 * All [process]: module init and exit only, which the module loader runs
 * alone.
 */
#ifndef MORVO_PLATFORM_CHARDEV_H
#define MORVO_PLATFORM_CHARDEV_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

/* dev_t, with the kernel's encoding (MINORBITS 20). */
typedef plat_u32 plat_dev_t;
#define PLAT_MINORBITS 20u
#define PLAT_MINORMASK ((1u << PLAT_MINORBITS) - 1u)

static inline plat_dev_t plat_mkdev(plat_u32 major, plat_u32 minor)
{
	return (major << PLAT_MINORBITS) | minor;
}
static inline plat_u32 plat_major(plat_dev_t dev) { return dev >> PLAT_MINORBITS; }
static inline plat_u32 plat_minor(plat_dev_t dev) { return dev & PLAT_MINORMASK; }

/*
 * Storage for a struct cdev and a wait_queue_head_t inside the driver's
 * device records. Generous, because debugging options (lockdep, kobject
 * release debugging) grow both; the Linux side asserts that they fit.
 */
#define PLAT_CDEV_BYTES 512u
#define PLAT_WAIT_QUEUE_HEAD_BYTES 256u

typedef struct plat_cdev {
	unsigned char opaque[PLAT_CDEV_BYTES];
} __attribute__((aligned(16))) plat_cdev;

typedef struct plat_wait_queue_head {
	unsigned char opaque[PLAT_WAIT_QUEUE_HEAD_BYTES];
} __attribute__((aligned(16))) plat_wait_queue_head;

/* alloc_chrdev_region: 0 and the first number in *first, or -errno. */
int plat_alloc_chrdev_region(plat_dev_t *first, plat_u32 first_minor, plat_u32 count,
			     const char *name) PLAT_NOEXCEPT;
void plat_unregister_chrdev_region(plat_dev_t first, plat_u32 count) PLAT_NOEXCEPT;

/* cdev_init with the driver's file operations (owner: this module; open
 * ppm_open, release ppm_release, mmap ppm_mmap, unlocked_ioctl ppm_ioctl,
 * poll ppm_poll; nothing else). */
void plat_cdev_init(plat_cdev *cdev) PLAT_NOEXCEPT;
/* cdev_add: 0 or -errno. */
int plat_cdev_add(plat_cdev *cdev, plat_dev_t dev, plat_u32 count) PLAT_NOEXCEPT;
void plat_cdev_del(plat_cdev *cdev) PLAT_NOEXCEPT;

void plat_init_waitqueue_head(plat_wait_queue_head *wq) PLAT_NOEXCEPT;

/* class_create: the class, or none on failure (the error pointer is the
 * platform's business). */
plat_class *plat_class_create(const char *name) PLAT_NOEXCEPT;
void plat_class_destroy(plat_class *cls) PLAT_NOEXCEPT;

/* The class's devnode callback: may store the node's mode; returns the
 * node's name, or none for the device's own name. */
typedef char *(*plat_devnode_fn)(const plat_device *dev, plat_u16 *mode);
void plat_class_set_devnode(plat_class *cls, plat_devnode_fn fn) PLAT_NOEXCEPT;

/* device_create(cls, no parent, dev, no driver data, fmt, index): the
 * device, or none on failure. fmt takes exactly one %d or %u. */
plat_device *plat_device_create(plat_class *cls, plat_dev_t dev, const char *fmt,
				plat_u32 index) PLAT_NOEXCEPT;
void plat_device_destroy(plat_class *cls, plat_dev_t dev) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
