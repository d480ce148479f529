/*
 * Process-creation and exec facts: memory-descriptor areas, the executable
 * file, the controlling terminal, the open-file limit, the command name,
 * descriptor-table sharing and the exec request's file name.
 *
 * Probe context (preemption disabled): the task is current or, in the fork
 * tracepoint, a child that has not run yet, so its mm, signal struct and
 * files pointers stay put while they are read. The executable file is
 * taken under RCU with a reference that is raised only from a non-zero
 * count; the terminal, which another task may detach and free at any time,
 * is read under the siglock when that can be had without waiting.
 */
#include <linux/binfmts.h>
#include <linux/cred.h>
#include <linux/file.h>
#include <linux/fs.h>
#include <linux/mm_types.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/sched/signal.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/tty.h>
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

/*
 * signal->tty holds a reference on the terminal, and every change of it
 * (proc_set_tty, proc_clear_tty, disassociate_ctty, a hang-up's
 * session_clear_tty, setsid) is made under sighand->siglock, the reference
 * dropped after. The last tty_kref_put frees the terminal with a plain
 * kfree from a work item, with no grace period, so a pointer read without
 * the lock may name freed or reused memory, whose fields a non-faulting
 * read returns without complaint. With the lock held the terminal and its
 * driver (which the terminal holds a reference on) are alive, and their
 * fields are read plainly, as /proc/PID/stat reads them.
 *
 * The lock is only tried, never waited for: a probe may run while current
 * holds it (signal delivery), and on PREEMPT_RT it is a sleeping lock while
 * the probe runs with preemption disabled (a trylock there is a
 * compare-and-swap, with the rtmutex's raw wait_lock on its slow path, and
 * never sleeps; its unlock only wakes a waiter). irqsave, because the lock
 * is also taken from hard interrupts (signals sent by timers). While it is
 * held (by another task, or by current itself), the terminal reads as none.
 *
 * current->sighand changes only by current's own hand (exec) or after it
 * is dead (release_task); it is read as lock_task_sighand does, under RCU
 * (sighand_struct is SLAB_TYPESAFE_BY_RCU) and checked again once locked.
 */
plat_dev_t plat_current_tty_dev(void)
{
	struct sighand_struct *sighand;
	struct tty_struct *tty;
	unsigned long flags;
	dev_t dev = 0;

	rcu_read_lock();
	sighand = rcu_dereference(current->sighand);
	if (!sighand || !spin_trylock_irqsave(&sighand->siglock, flags)) {
		rcu_read_unlock();
		return 0;
	}
	if (likely(sighand == rcu_access_pointer(current->sighand))) {
		tty = current->signal->tty;
		if (tty && tty->driver)
			dev = tty_devnum(tty);
	}
	spin_unlock_irqrestore(&sighand->siglock, flags);
	rcu_read_unlock();
	return (plat_dev_t)dev;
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
