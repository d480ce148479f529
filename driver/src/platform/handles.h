/*
 * The opaque handles of the platform interface: each stands for one kernel
 * object, which the Linux shim casts back at the boundary and the simulator
 * maps to its own model object. The core never sees inside one.
 *
 * An area added later may declare its own handles in its own header; a
 * repeated identical typedef is valid C11 and C++.
 */
#ifndef MORVO_PLATFORM_HANDLES_H
#define MORVO_PLATFORM_HANDLES_H

typedef struct plat_task plat_task;                 /* struct task_struct */
typedef struct plat_regs plat_regs;                 /* struct pt_regs */
typedef struct plat_siginfo plat_siginfo;           /* struct kernel_siginfo */
typedef struct plat_binprm plat_binprm;             /* struct linux_binprm */
typedef struct plat_tracepoint plat_tracepoint;     /* struct tracepoint */
typedef struct plat_inode plat_inode;               /* struct inode */
typedef struct plat_file plat_file;                 /* struct file */
typedef struct plat_vma plat_vma;                   /* struct vm_area_struct */
typedef struct plat_device plat_device;             /* struct device */
typedef struct plat_class plat_class;               /* struct class */
typedef struct plat_pid_ns plat_pid_ns;             /* struct pid_namespace */
typedef struct plat_kernel_param plat_kernel_param; /* struct kernel_param */

#endif
