/*
 * Credentials and user namespaces of the simulated kernel, and the
 * credentials snapshot accessor.
 *
 * The accessor behaves as the shim does: it takes a reference on the
 * task's credentials, maps the ids through their user namespace, copies the
 * capability words and drops the reference. The reference count is checked:
 * a drop below zero, or credentials whose count already reached zero, abort
 * the test as a use after free would crash the kernel.
 *
 * Builders run on the test's thread before probes; the accessor only reads.
 */
#include "cred_model.h"
#include "ns_model.h"
#include "world.h"

#include "../cred.h"

namespace sim {

using namespace detail;

namespace {

std::shared_ptr<UserNs> g_init_user_ns;

u32 map_id_up(const std::vector<IdExtent> &map, u32 id)
{
	for (const IdExtent &e : map)
		if (id >= e.lower_first && (u64)id - e.lower_first < e.count)
			return e.first + (id - e.lower_first);
	return NO_ID;
}

/* map_id_down of the parent: where a range of parent ids lies in kernel ids,
 * as map_write translates an extent before it stores it. */
u32 map_id_down(const std::vector<IdExtent> &map, u32 id, u32 count)
{
	for (const IdExtent &e : map)
		if (id >= e.first && (u64)id - e.first + count <= e.count)
			return e.lower_first + (id - e.first);
	fatal("create_user_ns: ids %u..%u are not mapped in the parent namespace", id,
	      id + count - 1);
}

std::vector<IdExtent> translate(const std::vector<IdExtent> &parent_map, std::vector<IdExtent> map)
{
	for (IdExtent &e : map) {
		if (e.count == 0)
			fatal("create_user_ns: an extent of zero ids");
		e.lower_first = map_id_down(parent_map, e.lower_first, e.count);
	}
	return map;
}

} // namespace

std::shared_ptr<UserNs> init_user_ns() { return g_init_user_ns; }

std::shared_ptr<UserNs> create_user_ns(std::shared_ptr<UserNs> parent, std::vector<IdExtent> uid_map,
				       std::vector<IdExtent> gid_map)
{
	if (!parent)
		parent = g_init_user_ns;
	auto ns = std::make_shared<UserNs>();
	ns->parent = parent;
	ns->level = parent->level + 1;
	ns->inum = next_ns_inum();
	ns->uid_map = translate(parent->uid_map, std::move(uid_map));
	ns->gid_map = translate(parent->gid_map, std::move(gid_map));
	return ns;
}

std::shared_ptr<Cred> install_cred(Task *t, const CredValues &values)
{
	auto c = std::make_shared<Cred>();
	static_cast<CredValues &>(*c) = values;
	if (!c->user_ns)
		c->user_ns = g_init_user_ns;
	t->cred = c;
	return c;
}

void set_loginuid(Task *t, u32 kuid) { t->loginuid = kuid; }

u32 from_kuid(const UserNs &ns, u32 kuid) { return map_id_up(ns.uid_map, kuid); }
u32 from_kgid(const UserNs &ns, u32 kgid) { return map_id_up(ns.gid_map, kgid); }

Cred &detail::cred_of(const Task *t)
{
	if (!t->cred)
		fatal("task %d has no credentials: a task always has some", t->pid);
	return *t->cred;
}

std::shared_ptr<Cred> detail::reset_creds()
{
	auto ns = std::make_shared<UserNs>();
	ns->inum = INIT_USER_NS_INUM;
	/* Every id but (uid_t)-1, which stays invalid everywhere. */
	ns->uid_map = {{0, 0, NO_ID}};
	ns->gid_map = {{0, 0, NO_ID}};
	g_init_user_ns = ns;
	auto c = std::make_shared<Cred>();
	c->user_ns = ns;
	return c;
}

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

void plat_task_cred_snapshot(const plat_task *t, struct plat_cred_snapshot *out) noexcept
{
	const Task *task = from_plat(t);
	Cred &c = cred_of(task);
	/* get_cred */
	if (c.usage.fetch_add(1) <= 0)
		fatal("get_cred: credentials of task %d already released", task->pid);

	const UserNs &ns = *c.user_ns;
	auto munged = [](u32 v) { return v == NO_ID ? OVERFLOW_ID : v; };
	out->uid = munged(from_kuid(ns, c.uid));
	out->euid = munged(from_kuid(ns, c.euid));
	out->suid = munged(from_kuid(ns, c.suid));
	out->fsuid = munged(from_kuid(ns, c.fsuid));
	out->gid = munged(from_kgid(ns, c.gid));
	out->egid = munged(from_kgid(ns, c.egid));
	out->sgid = munged(from_kgid(ns, c.sgid));
	out->fsgid = munged(from_kgid(ns, c.fsgid));
	out->loginuid = from_kuid(ns, task->loginuid);
	out->cap_inheritable = c.cap_inheritable;
	out->cap_permitted = c.cap_permitted;
	out->cap_effective = c.cap_effective;
	out->cap_bset = c.cap_bset;
	out->cap_ambient = c.cap_ambient;

	/* put_cred */
	const long left = c.usage.fetch_sub(1) - 1;
	if (left < 0)
		fatal("put_cred: credentials of task %d released twice", task->pid);
	if (left == 0)
		c.put_to_zero.fetch_add(1);
}

} // extern "C"
