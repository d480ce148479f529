/*
 * Credentials of a task: its user and group ids, capability sets and login
 * uid, as the fillers report them.
 *
 * One snapshot accessor copies everything a filler needs out of the task's
 * struct cred in one go, so that all values come from the same credentials
 * (a setuid() by the task replaces the whole struct, never single fields)
 * and the filler holds no kernel object while it appends parameters.
 *
 * Ids are reported as the task sees them: each kernel id (kuid_t/kgid_t) is
 * mapped into the user namespace that owns the credentials, the namespace
 * the task itself lives in. An id that the namespace does not map is what
 * the kernel's own system calls answer for it: the overflow id (65534,
 * from_kuid_munged) for the ordinary ids, and (uid_t)-1 for the login uid
 * (from_kuid), which is also the value of a login uid never set.
 *
 * Context: [probe]. The accessor takes a reference on the credentials
 * (get_cred) for the duration of the copy and drops it before returning
 * (put_cred; should the task have replaced its credentials meanwhile, that
 * last drop frees them through __put_cred, which defers the free to RCU and
 * so never sleeps). It takes no lock and does not allocate.
 */
#ifndef MORVO_PLATFORM_CRED_H
#define MORVO_PLATFORM_CRED_H

#include "platform.h"

PLAT_EXTERN_C_BEGIN

/* The value of an id the namespace cannot express, and of an unset login
 * uid: (uid_t)-1. */
#define PLAT_INVALID_ID 0xFFFFFFFFu

/*
 * Snapshot of a task's credentials.
 *
 * Lifetime: a plain copy owned by the caller (normally on the probe's
 * stack); it refers to no kernel object and stays valid after the task
 * changes or drops its credentials.
 * Reference rule: the reference on the credentials is taken and dropped
 * inside plat_task_cred_snapshot; nothing is held afterwards, whatever the
 * caller does with the values.
 * Absent: a task always has credentials, so nothing here is ever absent;
 * unmapped ids are reported as described above, never as an error.
 *
 * Capability sets are the kernel's whole 64-bit words (capability n in bit
 * n), unmasked: which capabilities an event shows is the filler's decision.
 */
struct plat_cred_snapshot {
	/* Real, effective, saved and file-system ids, from_k[ug]id_munged in
	 * the credentials' user namespace. */
	plat_u32 uid, euid, suid, fsuid;
	plat_u32 gid, egid, sgid, fsgid;
	/* The task's audit login uid, from_kuid in the same namespace;
	 * PLAT_INVALID_ID when never set or not mapped there. */
	plat_u32 loginuid;
	plat_u64 cap_inheritable;
	plat_u64 cap_permitted;
	plat_u64 cap_effective;
	plat_u64 cap_bset;
	plat_u64 cap_ambient;
};

/*
 * Fills *out from the credentials t acts with (t->cred, what current_cred()
 * returns for current). t must be current, or a task that cannot replace its
 * credentials while this runs (a new child at the fork tracepoint): only a
 * task itself installs new credentials. [probe]
 */
void plat_task_cred_snapshot(const plat_task *t, struct plat_cred_snapshot *out) PLAT_NOEXCEPT;

PLAT_EXTERN_C_END

#endif
