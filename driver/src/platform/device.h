/*
 * Kernel facilities of the device and control interface: character devices
 * and their class, open files, mappings, module parameters, user copies in
 * process context, the task list with CPU times and pid namespaces; and
 * the driver's own entry points, which the platform calls.
 *
 * Like platform.h, every function has C linkage and plain types, and each
 * one stands for one kernel call (or two that always go together), so that
 * one thin C file over the kernel headers implements it. The kernel objects
 * are opaque handles, except two that the driver embeds in its device
 * records (a cdev and a wait queue head): for those the platform gives a
 * storage size that its side checks at compile time.
 *
 * Everything here is [process]: module init/exit, device operations and
 * parameter writes, which may sleep. The iterators and lookups marked
 * [rcu] are called inside plat_rcu_read_lock() and must not sleep.
 */
#ifndef MORVO_PLATFORM_DEVICE_H
#define MORVO_PLATFORM_DEVICE_H

#include "platform.h"

PLAT_EXTERN_C_BEGIN

/* ---- Opaque handles ----------------------------------------------------- */

typedef struct plat_inode plat_inode;               /* struct inode */
typedef struct plat_file plat_file;                 /* struct file */
typedef struct plat_vma plat_vma;                   /* struct vm_area_struct */
typedef struct plat_device plat_device;             /* struct device */
typedef struct plat_class plat_class;               /* struct class */
typedef struct plat_pid_ns plat_pid_ns;             /* struct pid_namespace */
typedef struct plat_kernel_param plat_kernel_param; /* struct kernel_param */

/* ---- Device numbers ------------------------------------------------------ */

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

/* ---- Embedded kernel objects -------------------------------------------- */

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

/* ---- Character devices and the device class ------------------------------ */

/* alloc_chrdev_region: 0 and the first number in *first, or -errno. */
int plat_alloc_chrdev_region(plat_dev_t *first, plat_u32 first_minor, plat_u32 count,
			     const char *name) PLAT_NOEXCEPT;
void plat_unregister_chrdev_region(plat_dev_t first, plat_u32 count) PLAT_NOEXCEPT;

/* cdev_init with the driver's file operations (owner: this module; open
 * ppm_open, release ppm_release, mmap ppm_mmap, unlocked_ioctl ppm_ioctl;
 * nothing else). */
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

/* ---- Open files ----------------------------------------------------------- */

plat_u32 plat_iminor(const plat_inode *inode) PLAT_NOEXCEPT;
/* iminor(file_inode(file)). */
plat_u32 plat_file_minor(const plat_file *file) PLAT_NOEXCEPT;
void *plat_file_private_data(const plat_file *file) PLAT_NOEXCEPT;
void plat_file_set_private_data(plat_file *file, void *data) PLAT_NOEXCEPT;

/* ---- Mappings ------------------------------------------------------------- */

/* vm_flags bits, the kernel's values. */
#define PLAT_VM_READ 0x1ull
#define PLAT_VM_WRITE 0x2ull
#define PLAT_VM_EXEC 0x4ull
#define PLAT_VM_SHARED 0x8ull
/* MAP_SHARED was asked (VM_SHARED itself is cleared for a file opened
 * read-only, so this is the bit that tells a shared request). */
#define PLAT_VM_MAYSHARE 0x80ull

plat_u64 plat_vma_start(const plat_vma *vma) PLAT_NOEXCEPT;
plat_u64 plat_vma_end(const plat_vma *vma) PLAT_NOEXCEPT;
plat_u64 plat_vma_pgoff(const plat_vma *vma) PLAT_NOEXCEPT;
plat_u64 plat_vma_flags(const plat_vma *vma) PLAT_NOEXCEPT;
/* vma->vm_page_prot = PAGE_SHARED. */
void plat_vma_set_page_shared(plat_vma *vma) PLAT_NOEXCEPT;
/* A mapping that stays read-only: clears VM_MAYWRITE (so mprotect cannot add
 * PROT_WRITE later) and sets vm_page_prot to PAGE_READONLY (PAGE_SHARED
 * would let a CPU with hardware dirty-bit management write through it). */
void plat_vma_make_readonly(plat_vma *vma) PLAT_NOEXCEPT;
/* Clears VM_MAYEXEC, so mprotect cannot add PROT_EXEC later. */
void plat_vma_forbid_exec(plat_vma *vma) PLAT_NOEXCEPT;
/* vmalloc_to_pfn of one address of plat_vmalloc memory. */
plat_u64 plat_vmalloc_to_pfn(const void *addr) PLAT_NOEXCEPT;
/* remap_pfn_range(vma, addr, pfn, size, vma->vm_page_prot): 0 or -errno. */
int plat_remap_pfn_range(plat_vma *vma, plat_u64 addr, plat_u64 pfn, plat_u64 size) PLAT_NOEXCEPT;

/* ---- User memory in process context --------------------------------------- */

/* copy_from_user (range check included, may fault pages in): the bytes
 * NOT copied; the uncopied tail of `to` is zeroed, as the kernel does. */
plat_u64 plat_copy_from_user(void *to, plat_u64 from, plat_u64 n) PLAT_NOEXCEPT;
/* put_user of a u64 (range check included): 0 or -EFAULT. */
int plat_put_user_u64(plat_u64 value, plat_u64 addr) PLAT_NOEXCEPT;

/* ---- Module parameters ---------------------------------------------------- */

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

/* ---- Tasks: the task list, CPU times, pid namespaces ---------------------- */

typedef void (*plat_thread_visitor)(plat_task *t, void *priv);
/* [rcu] for_each_process(p) for_each_thread(p, t) fn(t, priv): every
 * thread of every process but the initial task, in the kernel's order. */
void plat_for_each_process_thread(plat_thread_visitor fn, void *priv) PLAT_NOEXCEPT;
/* [rcu] task_cputime_adjusted: user and system time in nanoseconds. */
void plat_task_cputime_adjusted(plat_task *t, plat_u64 *utime_ns, plat_u64 *stime_ns) PLAT_NOEXCEPT;

#define PLAT_PIDTYPE_PID 0
#define PLAT_PIDTYPE_TGID 1
/* [rcu] pid_task(find_pid_ns(nr, &init_pid_ns), PIDTYPE_PID), or none. */
plat_task *plat_find_task_by_init_pid(plat_s32 nr) PLAT_NOEXCEPT;
/* [rcu] task_active_pid_ns: the namespace of the task's pid. */
plat_pid_ns *plat_task_active_pid_ns(plat_task *t) PLAT_NOEXCEPT;
/* [rcu] __task_pid_nr_ns(t, type, ns), type PLAT_PIDTYPE_*. */
plat_s32 plat_task_pid_nr_ns(plat_task *t, int type, plat_pid_ns *ns) PLAT_NOEXCEPT;

/* ---- The driver's entry points (implemented by the core) ------------------ */

/* Module init and exit. */
int ploz_init(void) PLAT_NOEXCEPT;
void ploz_exit(void) PLAT_NOEXCEPT;
/* The file operations plat_cdev_init installs. */
int ppm_open(plat_inode *inode, plat_file *file) PLAT_NOEXCEPT;
int ppm_release(plat_inode *inode, plat_file *file) PLAT_NOEXCEPT;
int ppm_mmap(plat_file *file, plat_vma *vma) PLAT_NOEXCEPT;
long ppm_ioctl(plat_file *file, unsigned int cmd, unsigned long arg) PLAT_NOEXCEPT;
/* The class's devnode callback. */
char *ppm_devnode(const plat_device *dev, plat_u16 *mode) PLAT_NOEXCEPT;
/* The setter of the g_buffer_bytes_dim parameter, 0 or -EINVAL (the
 * getter is the kernel's param_get_ulong). */
int set_g_buffer_bytes_dim(const char *val, const plat_kernel_param *kp) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
