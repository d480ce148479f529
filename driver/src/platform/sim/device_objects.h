/*
 * Internal state of the simulated device layer, shared by its source files
 * (chardev.cpp, files_mappings.cpp, module_loader.cpp, params.cpp,
 * proclist.cpp, ring_memory.cpp).
 *
 * The objects behind the handles of platform/chardev.h, files_mappings.h
 * and params.h: plat_inode is an Inode, plat_file a File, plat_vma a Vma,
 * plat_class a Class, plat_device a Device; plat_kernel_param is defined
 * below. The registry lives as long as
 * one simulated world: it is renewed on first use after sim::reset().
 * Objects are never freed while the process runs (a stale handle kept by a
 * failed test must not crash the next one); they are marked dead instead.
 *
 * Locking: dev_lock guards the registry only and is never held while the
 * driver runs, since the driver's operations call back into the registry.
 */
#ifndef MORVO_SIM_DEVICE_OBJECTS_H
#define MORVO_SIM_DEVICE_OBJECTS_H

#include "devices.h"
#include "world.h"
#include "../chardev.h"
#include "../files_mappings.h"

#include <list>

/* The kernel_param of one module parameter: its name and its storage. */
struct plat_kernel_param {
	const char *name;
	void *arg;
};

namespace sim {

namespace detail {
struct Cdev;
}

struct Inode {
	plat_dev_t rdev = 0;
};

struct File {
	Inode inode;
	detail::Cdev *cdev = nullptr;
	void *private_data = nullptr;
	bool writable = true;
	int refs = 0;   /* descriptors and mappings */
	bool dead = false;
};

struct Vma {
	u64 start = 0;
	u64 end = 0;
	u64 pgoff = 0;
	u64 flags = 0;
	/* The page protection entered pages get: writable only when the
	 * vma's flags carry VM_WRITE, as vm_get_page_prot computes it. */
	bool page_prot_writable = false;
	File *file = nullptr;
	int prot = 0; /* PROT_R / PROT_W of the request */
	/* Backed blocks whose pages remap_pfn_range entered. */
	std::vector<const void *> blocks;
};

} // namespace sim

namespace sim::detail {

using uptr = plat_uptr;

constexpr u64 CDEV_MAGIC = 0x6d6f7276636465ull;

/* What plat_cdev_init writes into the driver's plat_cdev storage. */
struct Cdev {
	u64 magic;
	bool added;
	plat_dev_t dev;
	u32 count;
};
static_assert(sizeof(Cdev) <= PLAT_CDEV_BYTES, "a simulated cdev fits the driver's storage");

struct Class {
	std::string name;
	plat_devnode_fn devnode = nullptr;
	bool dead = false;
};

struct Device {
	Class *cls;
	plat_dev_t dev;
	std::string name;
	u32 mode;
	bool dead = false;
};

struct Mapping {
	u64 addr;
	u64 len;
	File *file;
	/* Backed blocks whose pages it shows: they must outlive it. */
	std::vector<const void *> blocks;
	u64 flags = 0; /* vm_flags after the driver's mmap */
};

struct DevFailure {
	int remaining = 0; /* calls to let through before the failing one */
	int err = 0;
	bool armed = false;
};

struct DeviceWorld {
	u64 generation = 0;
	std::vector<ChrdevRegion> regions;
	std::vector<Cdev *> cdevs; /* added, in order */
	std::list<Class> classes;
	std::list<Device> devices;
	std::deque<std::unique_ptr<File>> file_store; /* every file, dead ones too */
	std::vector<File *> files;                    /* live */
	std::vector<Mapping> mappings;
	DevFailure failures[5];
	bool loaded = false;
};

extern std::mutex g_dev_lock;
/* The registry of the current world; caller holds g_dev_lock. */
DeviceWorld &dev_world();
/* Whether this call of op is the one to fail (and its error). */
bool dev_op_fails(DevOp op, int *err);

/* Module references held by files and mappings. */
size_t module_refs();

/* Memory that user mappings can share (ring_memory.cpp). */
struct Backing {
	const void *block; /* start of the block */
	int fd;
	u64 offset; /* of the page that holds the address, in the block */
};
void *backed_alloc(size_t size);
/* True and frees when p is a block of backed_alloc. */
bool backed_free(void *p);
bool backing_of(const void *addr, Backing *out);

} // namespace sim::detail

#endif
