/*
 * The driver's entry points: the other direction of the interface. The core
 * implements these (main/); the platform calls them: linux/module.c and
 * linux/chardev.c from the kernel's module and file operations, the
 * simulator's module loader and device files (sim/module_loader.cpp,
 * sim/files_mappings.cpp) from a test.
 *
 * All [process]: module init/exit, device operations and parameter writes.
 */
#ifndef MORVO_PLATFORM_ENTRY_POINTS_H
#define MORVO_PLATFORM_ENTRY_POINTS_H

#include "types.h"
#include "handles.h"

PLAT_EXTERN_C_BEGIN

/* Module init and exit. */
int ploz_init(void) PLAT_NOEXCEPT;
void ploz_exit(void) PLAT_NOEXCEPT;
/* The file operations plat_cdev_init installs. */
int ppm_open(plat_inode *inode, plat_file *file) PLAT_NOEXCEPT;
int ppm_release(plat_inode *inode, plat_file *file) PLAT_NOEXCEPT;
int ppm_mmap(plat_file *file, plat_vma *vma) PLAT_NOEXCEPT;
long ppm_ioctl(plat_file *file, unsigned int cmd, unsigned long arg) PLAT_NOEXCEPT;
/* The poll operation: PLAT_POLL* bits of wakeup.h (the table's type is
 * there too). */
typedef struct plat_poll_table plat_poll_table;
unsigned int ppm_poll(plat_file *file, plat_poll_table *pt) PLAT_NOEXCEPT;
/* The class's devnode callback. */
char *ppm_devnode(const plat_device *dev, plat_u16 *mode) PLAT_NOEXCEPT;
/* The setter of the g_buffer_bytes_dim parameter, 0 or -EINVAL (the
 * getter is the kernel's param_get_ulong). */
int set_g_buffer_bytes_dim(const char *val, const plat_kernel_param *kp) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
