/*
 * Process-creation and exec facts of a task: the argument and environment
 * areas of its memory descriptor, the executable file of that descriptor,
 * the controlling terminal, the open-file limit, the command name, whether
 * a new child shares its parent's descriptor table, the file name of an
 * exec request, and the layout of the clone3 argument block.
 *
 * Everything here is [probe]: called from the process fillers with
 * preemption disabled, on the traced thread (or, for a fork, on the parent
 * while the new child has not run yet). Nothing sleeps or allocates; the
 * only lock besides the RCU read side the kernel's own lookups use is the
 * terminal's, which is tried, never waited for.
 */
#ifndef MORVO_PLATFORM_EXEC_H
#define MORVO_PLATFORM_EXEC_H

#include "platform.h"
#include "chardev.h"
#include "fs.h"

PLAT_EXTERN_C_BEGIN

/* ---- Memory descriptor areas ---------------------------------------------- */

/*
 * Where the argument strings (argv[0] NUL argv[1] NUL ...) and the
 * environment strings of a task's memory descriptor lie in its user
 * address space: [arg_start, arg_end) and [env_start, env_end).
 *
 * Lifetime: a snapshot of four plain words, valid as values forever; the
 * bytes they point to are user memory of that address space and are read
 * only through the core's non-sleeping user readers. The words change only
 * at exec (the task's own) or through prctl(PR_SET_MM), under a lock this
 * reader does not take, so a racing change can give a mix of old and new
 * bounds; the reader copes with any bounds (end below start is empty).
 *
 * Absent: a task without a memory descriptor (a kernel thread, or a task
 * past exit_mm): the call returns 0 and leaves *out untouched.
 */
struct plat_mm_areas {
	plat_u64 arg_start;
	plat_u64 arg_end;
	plat_u64 env_start;
	plat_u64 env_end;
};
int plat_task_mm_areas(const plat_task *t, struct plat_mm_areas *out) PLAT_NOEXCEPT;

/* ---- Executable file -------------------------------------------------------- */

/*
 * The executable file of the task's memory descriptor (mm->exe_file), with
 * one file reference taken, or none: no memory descriptor, no executable,
 * or a file whose last reference is going away (the count is raised only
 * while it is not 0, so a file on its way to being freed is never revived).
 *
 * Lifetime: the caller owns the reference and drops it with
 * plat_fs_file_put before the probe returns; the file's facts (inode,
 * path, layer, write access) are read through the files area meanwhile.
 */
plat_fs_file *plat_task_get_exe_file(const plat_task *t) PLAT_NOEXCEPT;

/* ---- Controlling terminal ---------------------------------------------------- */

/*
 * The kernel device number (major << 20 | minor) of the current thread
 * group's controlling terminal: the driver's major and first minor plus
 * the terminal's index. Another task may hang the terminal up and free it
 * at any moment, so it is read only under the lock that the terminal's
 * attachment changes under (sighand->siglock), and that lock is only
 * tried: the probe may run with it held, or where it cannot wait. 0 when
 * there is no terminal, and when the lock is busy.
 */
plat_dev_t plat_current_tty_dev(void) PLAT_NOEXCEPT;

/* ---- Resource limit, command name, shared tables ------------------------------ */

/* The soft limit on open files (RLIMIT_NOFILE) of the task's thread group;
 * a plain read of a word that setrlimit may change at any time. */
plat_u64 plat_task_rlimit_nofile(const plat_task *t) PLAT_NOEXCEPT;

/* The task's command name, NUL-terminated, at most 16 bytes with the NUL.
 * A racing rename (prctl, exec) may give a mix of two names, never an
 * unterminated one. */
#define PLAT_TASK_COMM_LEN 16u
void plat_task_comm(const plat_task *t, char out[PLAT_TASK_COMM_LEN]) PLAT_NOEXCEPT;

/* Whether two tasks use the same descriptor table (task->files), as a
 * thread created with CLONE_FILES does. A task past exit_files shares
 * nothing. */
int plat_task_shares_files(const plat_task *a, const plat_task *b) PLAT_NOEXCEPT;

/*
 * The effective uid and gid of the task's credentials as raw kernel ids:
 * the ids of the initial user namespace, mapped into no other namespace
 * (what a new child is described with at the fork tracepoint, before it
 * has run). The credentials are read under the RCU read side the probe is
 * in; a task other than current must be one that cannot replace them
 * meanwhile (a child that has not run yet).
 */
void plat_task_kernel_effective_ids(const plat_task *t, plat_u32 *euid, plat_u32 *egid) PLAT_NOEXCEPT;

/* ---- Exec request -------------------------------------------------------------- */

/* The file name the exec was asked to run (bprm->filename): a kernel
 * string that lives as long as the exec request, that is for the whole
 * exec tracepoint. */
const char *plat_binprm_filename(const plat_binprm *bprm) PLAT_NOEXCEPT;

/* ---- clone3 ------------------------------------------------------------------- */

/*
 * The clone3 argument block (struct clone_args) as user space passes it:
 * the first 88 bytes are the layout every kernel since 5.5 understands
 * (CLONE_ARGS_SIZE_VER2), and the clone flags are its first 64-bit field.
 * The Linux side checks both against the kernel's definition.
 */
#define PLAT_CLONE_ARGS_SIZE 88u
#define PLAT_CLONE_ARGS_FLAGS_OFFSET 0u

PLAT_EXTERN_C_END

#endif
