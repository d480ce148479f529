/*
 * Character-device regions, cdevs, the device class and its nodes, as the
 * kernel's char_dev.c, class and devtmpfs keep them, with failure injection
 * for every step the driver's load can fail at.
 *
 * Process context (module init and exit). The registry is guarded by
 * g_dev_lock; the class's devnode callback is the driver's and runs
 * without it.
 */
#include "device_objects.h"
#include "../chardev.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

namespace sim::detail {

std::mutex g_dev_lock;

namespace {

std::unique_ptr<DeviceWorld> g_dev_world;
/* Registries of earlier worlds: kept, since a failed test may still hold
 * one of their files. */
std::vector<std::unique_ptr<DeviceWorld>> g_retired_dev_worlds;

/* Dynamic majors, highest first, as the kernel hands them out. */
constexpr u32 DYN_MAJOR_HIGH = 254;
constexpr u32 DYN_MAJOR_LOW = 234;

Class *as_class(plat_class *c) { return reinterpret_cast<Class *>(c); }

Cdev *cdev_of(plat_cdev *storage)
{
	Cdev *c = reinterpret_cast<Cdev *>(storage->opaque);
	if (c->magic != CDEV_MAGIC)
		fatal("cdev %p used before cdev_init", (void *)storage);
	return c;
}

} // namespace

DeviceWorld &dev_world()
{
	const u64 gen = g_generation.load(std::memory_order_acquire);
	if (!g_dev_world || g_dev_world->generation != gen) {
		if (g_dev_world)
			g_retired_dev_worlds.push_back(std::move(g_dev_world));
		g_dev_world = std::make_unique<DeviceWorld>();
		g_dev_world->generation = gen;
	}
	return *g_dev_world;
}

bool dev_op_fails(DevOp op, int *err)
{
	std::lock_guard lock(g_dev_lock);
	DevFailure &f = dev_world().failures[(int)op];
	if (!f.armed)
		return false;
	if (f.remaining > 0) {
		f.remaining--;
		return false;
	}
	f.armed = false;
	if (err)
		*err = f.err;
	return true;
}

} // namespace sim::detail

namespace sim {

using namespace detail;

void fail_dev_op(DevOp op, int nth, int err)
{
	std::lock_guard lock(g_dev_lock);
	DevFailure &f = dev_world().failures[(int)op];
	f.armed = nth > 0;
	f.remaining = nth - 1;
	f.err = err;
}

std::vector<ChrdevRegion> chrdev_regions()
{
	std::lock_guard lock(g_dev_lock);
	return dev_world().regions;
}

std::vector<DeviceNode> device_nodes()
{
	std::lock_guard lock(g_dev_lock);
	std::vector<DeviceNode> out;
	for (const Device &d : dev_world().devices)
		if (!d.dead)
			out.push_back({d.name, d.cls->name, plat_major(d.dev), plat_minor(d.dev), d.mode});
	return out;
}

std::vector<std::string> device_classes()
{
	std::lock_guard lock(g_dev_lock);
	std::vector<std::string> out;
	for (const Class &c : dev_world().classes)
		if (!c.dead)
			out.push_back(c.name);
	return out;
}

size_t cdev_count()
{
	std::lock_guard lock(g_dev_lock);
	return dev_world().cdevs.size();
}

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

int plat_alloc_chrdev_region(plat_dev_t *first, plat_u32 first_minor, plat_u32 count, const char *name) noexcept
{
	might_sleep("plat_alloc_chrdev_region");
	int err = 0;
	if (dev_op_fails(DevOp::alloc_chrdev_region, &err))
		return err;
	if (count == 0 || first_minor + count > PLAT_MINORMASK + 1)
		return -EINVAL;
	std::lock_guard lock(g_dev_lock);
	DeviceWorld &w = dev_world();
	for (u32 major = DYN_MAJOR_HIGH; major >= DYN_MAJOR_LOW; major--) {
		const bool used = std::any_of(w.regions.begin(), w.regions.end(),
					      [&](const ChrdevRegion &r) { return r.major == major; });
		if (used)
			continue;
		w.regions.push_back({major, first_minor, count, name});
		*first = plat_mkdev(major, first_minor);
		return 0;
	}
	return -EBUSY;
}

void plat_unregister_chrdev_region(plat_dev_t first, plat_u32 count) noexcept
{
	might_sleep("plat_unregister_chrdev_region");
	std::lock_guard lock(g_dev_lock);
	auto &regions = dev_world().regions;
	/* Only an exact match is released, as in the kernel: a wrong count
	 * leaks the region, which the registry then shows. */
	auto it = std::find_if(regions.begin(), regions.end(), [&](const ChrdevRegion &r) {
		return r.major == plat_major(first) && r.first_minor == plat_minor(first) && r.count == count;
	});
	if (it != regions.end())
		regions.erase(it);
}

void plat_cdev_init(plat_cdev *storage) noexcept
{
	new (storage->opaque) Cdev{CDEV_MAGIC, false, 0, 0};
}

int plat_cdev_add(plat_cdev *storage, plat_dev_t dev, plat_u32 count) noexcept
{
	might_sleep("plat_cdev_add");
	Cdev *c = cdev_of(storage);
	if (c->added)
		fatal("cdev_add of a cdev that is already added");
	int err = 0;
	if (dev_op_fails(DevOp::cdev_add, &err))
		return err;
	std::lock_guard lock(g_dev_lock);
	c->dev = dev;
	c->count = count;
	c->added = true;
	dev_world().cdevs.push_back(c);
	return 0;
}

void plat_cdev_del(plat_cdev *storage) noexcept
{
	might_sleep("plat_cdev_del");
	Cdev *c = cdev_of(storage);
	std::lock_guard lock(g_dev_lock);
	auto &cdevs = dev_world().cdevs;
	auto it = std::find(cdevs.begin(), cdevs.end(), c);
	if (c->added && it == cdevs.end())
		fatal("cdev_del of a cdev deleted twice");
	if (it != cdevs.end())
		cdevs.erase(it);
	c->added = false;
	/* The kernel drops the cdev's last reference here; a second delete
	 * would underflow it. */
	c->magic = 0;
}

void plat_init_waitqueue_head(plat_wait_queue_head *wq) noexcept
{
	std::fill(std::begin(wq->opaque), std::end(wq->opaque), 0);
}

plat_class *plat_class_create(const char *name) noexcept
{
	might_sleep("plat_class_create");
	int err = 0;
	if (dev_op_fails(DevOp::class_create, &err))
		return nullptr;
	std::lock_guard lock(g_dev_lock);
	DeviceWorld &w = dev_world();
	for (const Class &c : w.classes)
		if (!c.dead && c.name == name)
			return nullptr; /* -EEXIST */
	w.classes.push_back({name});
	return reinterpret_cast<plat_class *>(&w.classes.back());
}

void plat_class_destroy(plat_class *cls) noexcept
{
	might_sleep("plat_class_destroy");
	Class *c = as_class(cls);
	std::lock_guard lock(g_dev_lock);
	if (c->dead)
		fatal("class_destroy of the class '%s' twice", c->name.c_str());
	for (const Device &d : dev_world().devices)
		if (!d.dead && d.cls == c)
			fatal("class_destroy of '%s' while its device '%s' exists", c->name.c_str(), d.name.c_str());
	c->dead = true;
}

void plat_class_set_devnode(plat_class *cls, plat_devnode_fn fn) noexcept
{
	as_class(cls)->devnode = fn;
}

plat_device *plat_device_create(plat_class *cls, plat_dev_t dev, const char *fmt, plat_u32 index) noexcept
{
	might_sleep("plat_device_create");
	Class *c = as_class(cls);
	if (c->dead)
		fatal("device_create in a destroyed class");
	int err = 0;
	if (dev_op_fails(DevOp::device_create, &err))
		return nullptr;

	char name[64];
	std::snprintf(name, sizeof(name), fmt, index);
	{
		std::lock_guard lock(g_dev_lock);
		for (const Device &d : dev_world().devices)
			if (!d.dead && d.cls == c && d.name == name)
				return nullptr; /* -EEXIST from sysfs */
	}

	/* devtmpfs asks the class for the node's name and mode; a mode left
	 * at 0 becomes 0600. */
	u32 mode = 0;
	std::string node_name = name;
	Device probe{c, dev, name, 0};
	if (c->devnode) {
		plat_u16 m = 0;
		if (char *n = c->devnode(reinterpret_cast<const plat_device *>(&probe), &m))
			node_name = n;
		mode = m;
	}
	if (mode == 0)
		mode = 0600;

	std::lock_guard lock(g_dev_lock);
	DeviceWorld &w = dev_world();
	w.devices.push_back({c, dev, node_name, mode});
	return reinterpret_cast<plat_device *>(&w.devices.back());
}

void plat_device_destroy(plat_class *cls, plat_dev_t dev) noexcept
{
	might_sleep("plat_device_destroy");
	Class *c = as_class(cls);
	std::lock_guard lock(g_dev_lock);
	for (Device &d : dev_world().devices) {
		if (!d.dead && d.cls == c && d.dev == dev) {
			d.dead = true;
			return;
		}
	}
}

} // extern "C"
