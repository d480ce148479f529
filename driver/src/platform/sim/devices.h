/*
 * Test-facing control of the simulated module loader, character devices,
 * device files, mappings and sysfs parameters: what a user-space client and
 * an administrator do with the driver, performed on the calling thread.
 *
 * The device calls behave as the system calls would: dev_open opens the
 * node of a minor (and calls the driver's open), dev_release drops a
 * reference (the driver's release runs when the last one goes; a mapping
 * holds one too), dev_mmap maps into this process for real, dev_ioctl
 * passes its argument through unchanged (a command of the world's
 * Config::absent_ioctls is answered ENOTTY, as by an older module). User pointers given to dev_ioctl
 * are addresses in the current task's simulated memory (sim::map_user);
 * dev_ioctl_buf does that staging for a host buffer.
 *
 * A ring's data pages are mapped twice into the host process from their
 * backing memory, exactly as remap_pfn_range enters them for the kernel:
 * a reader sees the producer's bytes at user offsets x and D + x.
 *
 * Concurrency: device calls may run on any thread that is not inside a
 * probe; the module loader and the inspection functions on the test's
 * thread while no device call runs.
 */
#ifndef MORVO_SIM_DEVICES_H
#define MORVO_SIM_DEVICES_H

#include "sim.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

/* ---- Module loader ------------------------------------------------------- */

/*
 * insmod: every parameter back to its default, then "name=value" words
 * parsed as the kernel does (bool: y/n/1/0/on/off/true/false, uint: base 0,
 * g_buffer_bytes_dim: the driver's setter; unknown names are ignored with
 * a log line), then the init function. 0 or the -errno that refused the
 * load; -EEXIST while loaded.
 */
int load_module(std::string_view params = "");
/* rmmod: -EBUSY while a device file or a mapping holds the module,
 * -ENOENT when not loaded; else runs the exit function and returns 0. */
int unload_module();
bool module_loaded();

/* modinfo: (key, value) in the order the module declares them. */
std::vector<std::pair<std::string, std::string>> module_info();

struct ModuleParam {
	std::string name;
	u32 perm;
	std::string description;
};
std::vector<ModuleParam> module_params();
/* /sys/module/morvo/parameters/<name>: the getter's text ("5\n"), or
 * none when not loaded or no such parameter. */
std::optional<std::string> read_param(std::string_view name);
/* A write through sysfs: the parameter's setter, or -EACCES when its
 * permissions have no write bit, -ENOENT when not loaded or unknown. */
int write_param(std::string_view name, std::string_view value);

/* ---- Character devices --------------------------------------------------- */

struct ChrdevRegion {
	u32 major;
	u32 first_minor;
	u32 count;
	std::string name;
};
std::vector<ChrdevRegion> chrdev_regions();

struct DeviceNode {
	std::string name;      /* /dev/<name> */
	std::string class_name;
	u32 major;
	u32 minor;
	u32 mode;              /* what devtmpfs gives the node */
};
std::vector<DeviceNode> device_nodes();
std::vector<std::string> device_classes();
/* Character devices added and not deleted. */
size_t cdev_count();

enum class DevOp {
	alloc_chrdev_region,
	class_create,
	cdev_add,
	device_create,
	remap_pfn_range,
};
/* The nth later call of op fails (remap_pfn_range and the region with
 * err; the others the way the kernel reports them). */
void fail_dev_op(DevOp op, int nth = 1, int err = -12);

/* ---- Device files ---------------------------------------------------------- */

struct File;

/*
 * open("/dev/<node of minor>"): the file, or none with *err set: -ENOENT
 * when no node has that minor, -ENXIO when the node has no character
 * device, the driver's error when its open failed (the file is then gone,
 * and the driver's release is not called, as in the kernel).
 */
File *dev_open(u32 minor, int *err = nullptr, bool writable = true);
/* close(): drops one reference; returns what the driver's release
 * returned when this was the last one, else 0. */
int dev_release(File *f);
/* Another reference to the same open file (dup, fork, SCM_RIGHTS). */
File *dev_dup(File *f);

/* PROT_* bits for dev_mmap. */
constexpr int PROT_R = 1;
constexpr int PROT_W = 2;
constexpr int PROT_X = 4;
/*
 * mmap(NULL, len, prot, MAP_SHARED (or MAP_PRIVATE), fd, offset): the host
 * address of the mapping, or -errno (-EINVAL for a zero length or unaligned
 * offset, -EACCES for a shared PROT_W on a file opened read-only, or the
 * driver's error). Pages are readable, and writable only when PROT_W was
 * asked; PROT_X only shows in the flags the driver sees.
 */
s64 dev_mmap(File *f, u64 offset, u64 len, int prot, bool shared = true);
/* munmap of a whole mapping made by dev_mmap: 0 or -EINVAL. */
int dev_munmap(s64 addr, u64 len);
/* mprotect of a whole mapping: -EACCES for write or execute access to a
 * mapping whose VM_MAYWRITE or VM_MAYEXEC the driver cleared, as the kernel
 * refuses it. */
int dev_mprotect(s64 addr, u64 len, int prot);
long dev_ioctl(File *f, unsigned int cmd, unsigned long arg);
/* dev_ioctl with arg pointing at a copy of buf in the current task's
 * memory; the bytes are copied back into buf afterwards. */
long dev_ioctl_buf(File *f, unsigned int cmd, void *buf, size_t len);

/* ---- Readiness (poll) and deferred wake-ups ------------------------------- */

/* A poll table: what poll_wait puts on a ring's wait queue. `wakes` counts
 * the wake-ups delivered to it. */
struct PollWaiter {
	std::atomic<u32> wakes{0};
	std::vector<const void *> queues; /* the simulator's */
};
/* One call of the driver's poll operation: its mask. With a waiter, the
 * file's queue gets it (as poll and epoll register) until poll_unwait or
 * the file's final release. */
u32 dev_poll(File *f, PollWaiter *waiter = nullptr);
void poll_unwait(PollWaiter *waiter);
/* poll(2) on one file: the mask, or 0 when timeout_ms passed first (host
 * time) without a wake-up that made the file ready. */
u32 dev_poll_wait(File *f, int timeout_ms);

/* The driver's deferred work (irq_work): queued works run when the CPU
 * that queued them enables preemption again, unless held; run_irq_work
 * runs every pending one now. The counts: works queued (a work already
 * pending is not queued again), works run, and plat_waker_sync calls that
 * found their work pending. */
void hold_irq_work(bool hold);
size_t run_irq_work();
size_t irq_work_pending();
u64 irq_work_queued();
u64 irq_work_runs();
u64 irq_work_sync_waits();

/* Files not yet released, and mappings not yet unmapped. */
size_t open_files();
size_t live_mappings();

/* Unmaps every mapping, releases every file and unloads the module, so
 * that no consumer or device of this world survives into the next. */
void devices_teardown();

/* ---- Task CPU times ---------------------------------------------------------- */

/* What task_cputime_adjusted reports for the task (default 0, 0). */
void set_cputime(Task *t, u64 utime_ns, u64 stime_ns);

} // namespace sim

#endif
