/*
 * The process-list snapshot: every thread of the system with its CPU times.
 *
 * Process context, no driver lock: the task list is walked under the RCU
 * read lock, into a kernel buffer sized by the caller's capacity, which is
 * copied out only after the walk (copies to user space may sleep).
 */
#include "ioctl.h"
#include "params.h"
#include "../platform/log.h"
#include "../platform/memory.h"
#include "../platform/proclist.h"
#include "../platform/sync.h"
#include "../platform/tasks.h"
#include "../platform/usermem.h"

namespace {

struct ProclistWalk {
	ProclistInfo *buf;
	u64 capacity;
	u64 count;
};

void visit_thread(plat_task *t, void *priv)
{
	ProclistWalk *w = (ProclistWalk *)priv;
	if (w->count < w->capacity) {
		u64 utime = 0, stime = 0;
		plat_task_cputime_adjusted(t, &utime, &stime);
		ProclistEntry *e = &w->buf->entries[w->count];
		e->pid = plat_task_pid(t);
		e->utime = utime / MORVO_PROCLIST_TICK_NS;
		e->stime = stime / MORVO_PROCLIST_TICK_NS;
	}
	/* Threads that no longer fit are still counted: the caller learns
	 * how much room to offer next time. */
	w->count++;
}

} // namespace

long ppm_get_proclist(unsigned long arg)
{
	ProclistInfo header;
	if (plat_copy_from_user(&header, arg, MORVO_PROCLIST_HEADER_LEN) != 0)
		return -EINVAL;
	const u64 capacity = header.max_entries;
	if (capacity > MORVO_PROCLIST_MAX_ENTRIES) {
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: PPM_IOCTL_GET_PROCLIST: invalid max_entries %llu\n",
				 (unsigned long long)capacity);
		return -EINVAL;
	}
	if (verbose_on())
		plat_log(PLAT_LOG_INFO, "morvo: PPM_IOCTL_GET_PROCLIST, size=%d\n", (int)capacity);

	const u64 bytes = MORVO_PROCLIST_HEADER_LEN + MORVO_PROCLIST_ENTRY_LEN * capacity;
	ProclistInfo *buf = (ProclistInfo *)plat_vmalloc(bytes);
	if (!buf)
		return -EINVAL;
	buf->max_entries = capacity;

	ProclistWalk walk = {buf, capacity, 0};
	plat_rcu_read_lock();
	plat_for_each_process_thread(visit_thread, &walk);
	plat_rcu_read_unlock();
	buf->n_entries = walk.count;

	long result;
	if (walk.count >= capacity) {
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: PPM_IOCTL_GET_PROCLIST: not enough space (%d avail, %d required)\n",
				 (int)capacity, (int)walk.count);
		result = plat_copy_to_user(arg, buf, MORVO_PROCLIST_HEADER_LEN) ? -EINVAL : -ENOSPC;
	} else {
		const u64 len = MORVO_PROCLIST_HEADER_LEN + MORVO_PROCLIST_ENTRY_LEN * walk.count;
		result = plat_copy_to_user(arg, buf, len) ? -EINVAL : 0;
	}
	plat_vfree(buf);
	return result;
}
