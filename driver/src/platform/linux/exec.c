/*
 * Process-creation and exec facts: memory-descriptor areas, the executable
 * file, the controlling terminal, the open-file limit, the command name,
 * descriptor-table sharing and the exec request's file name.
 *
 * Probe context (preemption disabled): the task is current or, in the fork
 * tracepoint, a child that has not run yet, so its mm, signal struct and
 * files pointers stay put while they are read. The executable file is
 * taken under RCU with a reference that is raised only from a non-zero
 * count; the terminal, which another thread may free at any time, is read
 * only with copy_from_kernel_nofault.
 */
#include <linux/binfmts.h>
#include <linux/cred.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/mm_types.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/string.h>
#include <linux/tty.h>
#include <linux/tty_driver.h>
#include <linux/uaccess.h>
#include <uapi/linux/sched.h>

#include "shim.h"
#include "platform/exec.h"

static_assert(PLAT_CLONE_ARGS_SIZE == CLONE_ARGS_SIZE_VER2, "clone_args size differs");
static_assert(offsetof(struct clone_args, flags) == PLAT_CLONE_ARGS_FLAGS_OFFSET,
	      "clone_args flags offset differs");
static_assert(PLAT_TASK_COMM_LEN == TASK_COMM_LEN, "comm length differs");

int plat_task_mm_areas(const plat_task *t, struct plat_mm_areas *out)
{
	struct mm_struct *mm = READ_ONCE(to_task(t)->mm);

	if (!mm)
		return 0;
	out->arg_start = READ_ONCE(mm->arg_start);
	out->arg_end = READ_ONCE(mm->arg_end);
	out->env_start = READ_ONCE(mm->env_start);
	out->env_end = READ_ONCE(mm->env_end);
	return 1;
}

/*
 * get_mm_exe_file is not exported, so its two lines are here. Up to 6.6 a
 * struct file is freed after an RCU grace period, and raising a non-zero
 * count under rcu_read_lock is enough. From 6.7 files are
 * SLAB_TYPESAFE_BY_RCU: the slot may be reused for another file while we
 * look, and get_file_rcu (exported from then on) re-checks the pointer
 * after raising the count.
 */
plat_fs_file *plat_task_get_exe_file(const plat_task *t)
{
	struct mm_struct *mm = READ_ONCE(to_task(t)->mm);
	struct file *file;

	if (!mm)
		return NULL;
	rcu_read_lock();
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 7, 0)
	file = get_file_rcu(&mm->exe_file);
#else
	file = rcu_dereference(mm->exe_file);
	if (file && !get_file_rcu(file))
		file = NULL;
#endif
	rcu_read_unlock();
	return (plat_fs_file *)file;
}

#define READ_NOFAULT(dst, src) copy_from_kernel_nofault(&(dst), &(src), sizeof(dst))

plat_dev_t plat_current_tty_dev(void)
{
	struct signal_struct *sig = current->signal;
	struct tty_struct *tty;
	struct tty_driver *driver;
	int index, major, minor_start;

	if (!sig)
		return 0;
	if (READ_NOFAULT(tty, sig->tty) || !tty)
		return 0;
	if (READ_NOFAULT(index, tty->index))
		return 0;
	if (READ_NOFAULT(driver, tty->driver) || !driver)
		return 0;
	if (READ_NOFAULT(major, driver->major) || READ_NOFAULT(minor_start, driver->minor_start))
		return 0;
	return (plat_dev_t)(MKDEV(major, minor_start) + index);
}

plat_u64 plat_task_rlimit_nofile(const plat_task *t)
{
	return READ_ONCE(to_task(t)->signal->rlim[RLIMIT_NOFILE].rlim_cur);
}

/*
 * __get_task_comm would take the task lock; a plain copy is what the
 * kernel's own trace events do. A racing rename can mix two names, and the
 * last byte is forced to NUL so the result is always a string.
 */
void plat_task_comm(const plat_task *t, char out[PLAT_TASK_COMM_LEN])
{
	memcpy(out, to_task(t)->comm, PLAT_TASK_COMM_LEN);
	out[PLAT_TASK_COMM_LEN - 1] = '\0';
}

int plat_task_shares_files(const plat_task *a, const plat_task *b)
{
	struct files_struct *fa = READ_ONCE(to_task(a)->files);

	return fa && fa == READ_ONCE(to_task(b)->files);
}

void plat_task_kernel_effective_ids(const plat_task *t, plat_u32 *euid, plat_u32 *egid)
{
	const struct cred *cred = probe_rcu_dereference(to_task(t)->cred);

	*euid = __kuid_val(cred->euid);
	*egid = __kgid_val(cred->egid);
}

const char *plat_binprm_filename(const plat_binprm *bprm)
{
	return ((const struct linux_binprm *)bprm)->filename;
}
