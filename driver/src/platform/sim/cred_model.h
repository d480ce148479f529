/*
 * Simulated credentials and user namespaces, and their test builders.
 *
 * A Cred holds kernel ids (the kuid_t/kgid_t values, which are the ids of
 * the initial user namespace) and the capability words; its user namespace
 * decides how those ids read from inside. A user namespace maps ranges of
 * its own ids onto kernel ids, as /proc/PID/uid_map does; an id outside
 * every range is unmapped there, which is how a test builds the "overflow
 * id" and "login uid not visible" cases.
 *
 * Every task has credentials: new processes and threads share their
 * parent's (leader's) Cred as fork does, and the initial tasks start with
 * the initial credentials (root, every capability). install_cred replaces
 * a task's credentials the way commit_creds does.
 *
 * Concurrency: built and replaced by the test's thread before probes run;
 * probes only read them. The usage count is atomic because the snapshot
 * accessor takes and drops a reference from CPU threads.
 */
#ifndef MORVO_SIM_CRED_MODEL_H
#define MORVO_SIM_CRED_MODEL_H

#include "task.h"

#include <atomic>
#include <memory>
#include <vector>

namespace sim {

/* Every capability of the kernels the driver targets (0 to CAP_LAST_CAP 40). */
constexpr u64 CAP_FULL_SET = (1ull << 41) - 1;
/* The id that from_kuid_munged reports for an unmapped one (overflowuid). */
constexpr u32 OVERFLOW_ID = 65534;
/* (uid_t)-1: no id (INVALID_UID, an unset login uid). */
constexpr u32 NO_ID = 0xFFFFFFFFu;

/* One line of an id map: ids [first, first + count) of the namespace are
 * the ids [lower_first, ...) of the parent namespace. */
struct IdExtent {
	u32 first;
	u32 lower_first;
	u32 count;
};

struct UserNs {
	std::shared_ptr<UserNs> parent; /* null for the initial namespace */
	u32 level = 0;
	u32 inum = 0;
	/* Stored as the kernel keeps them: lower_first already translated into
	 * kernel ids. */
	std::vector<IdExtent> uid_map;
	std::vector<IdExtent> gid_map;
};

/* What a test chooses about credentials; ids are kernel ids. */
struct CredValues {
	u32 uid = 0, euid = 0, suid = 0, fsuid = 0;
	u32 gid = 0, egid = 0, sgid = 0, fsgid = 0;
	u64 cap_inheritable = 0;
	u64 cap_permitted = CAP_FULL_SET;
	u64 cap_effective = CAP_FULL_SET;
	u64 cap_bset = CAP_FULL_SET;
	u64 cap_ambient = 0;
	std::shared_ptr<UserNs> user_ns = nullptr; /* null: the initial one */
};

/* struct cred: the chosen values (user_ns never null here) and the
 * reference count of get_cred/put_cred, 1 for the task's own reference; a
 * drop to 0 stands for __put_cred. */
struct Cred : CredValues {
	std::atomic<long> usage{1};
	std::atomic<u64> put_to_zero{0};
};

/* The initial user namespace: identity map of every id but (uid_t)-1. */
std::shared_ptr<UserNs> init_user_ns();
/*
 * A user namespace below parent (null: the initial one) with the given maps,
 * written as to /proc/PID/uid_map: lower ids are ids of the parent. A lower
 * range the parent does not map is a test error (the kernel refuses the
 * write).
 */
std::shared_ptr<UserNs> create_user_ns(std::shared_ptr<UserNs> parent,
				       std::vector<IdExtent> uid_map,
				       std::vector<IdExtent> gid_map);
/* commit_creds: gives t (and only t) new credentials built from values. */
std::shared_ptr<Cred> install_cred(Task *t, const CredValues &values);
/* The audit login uid of t, a kernel id (NO_ID: never set). */
void set_loginuid(Task *t, u32 kuid);

/* map_id_up of the namespace's uid / gid map: NO_ID when unmapped. */
u32 from_kuid(const UserNs &ns, u32 kuid);
u32 from_kgid(const UserNs &ns, u32 kgid);

namespace detail {
/* Credentials of the initial tasks, made by reset(). */
std::shared_ptr<Cred> reset_creds();
/* t's credentials; aborts when a test left a task without any. */
Cred &cred_of(const Task *t);
} // namespace detail

} // namespace sim

#endif
