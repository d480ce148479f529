/*
 * Credentials snapshot: ids seen from the credentials' own user namespace,
 * capability words and the audit login uid.
 *
 * Probe context. get_cred/put_cred are atomic increments and decrements of
 * the usage count; a final put_cred hands the struct to __put_cred, which
 * frees it through RCU and never sleeps. The id mapping (map_id_up) reads
 * the namespace's extent array, which is written once before the namespace
 * can be used and never changes after, so it needs no lock.
 */
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/cred.h>
#include <linux/rcupdate.h>
#include <linux/sched.h>
#include <linux/uidgid.h>
#include <linux/user_namespace.h>

#include "platform/cred.h"
#include "shim.h"

static_assert(PLAT_INVALID_ID == (plat_u32)-1, "invalid id differs");

/* kernel_cap_t became one u64 in 6.3; before, two u32 words, low first. */
static plat_u64 cap_word(kernel_cap_t c)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 3, 0)
	return c.val;
#else
	return (plat_u64)c.cap[0] | ((plat_u64)c.cap[1] << 32);
#endif
}

void plat_task_cred_snapshot(const plat_task *t, struct plat_cred_snapshot *out)
{
	struct task_struct *task = to_task(t);
	const struct cred *cred;
	struct user_namespace *ns;

	/* Only the task itself replaces task->cred (commit_creds); the read
	 * lock only satisfies the __rcu annotation. */
	rcu_read_lock();
	cred = get_cred(rcu_dereference(task->cred));
	rcu_read_unlock();

	ns = cred->user_ns;
	out->uid = from_kuid_munged(ns, cred->uid);
	out->euid = from_kuid_munged(ns, cred->euid);
	out->suid = from_kuid_munged(ns, cred->suid);
	out->fsuid = from_kuid_munged(ns, cred->fsuid);
	out->gid = from_kgid_munged(ns, cred->gid);
	out->egid = from_kgid_munged(ns, cred->egid);
	out->sgid = from_kgid_munged(ns, cred->sgid);
	out->fsgid = from_kgid_munged(ns, cred->fsgid);
	out->loginuid = from_kuid(ns, audit_get_loginuid(task));
	out->cap_inheritable = cap_word(cred->cap_inheritable);
	out->cap_permitted = cap_word(cred->cap_permitted);
	out->cap_effective = cap_word(cred->cap_effective);
	out->cap_bset = cap_word(cred->cap_bset);
	out->cap_ambient = cap_word(cred->cap_ambient);

	put_cred(cred);
}
