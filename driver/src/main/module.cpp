/*
 * Module load and unload, the device nodes, and the setter of the ring-size
 * parameter.
 *
 * ploz_init and ploz_exit run alone (the module loader serialises them and
 * no device exists outside them), so the device state needs no lock. Load
 * attaches no tracepoint and allocates no ring: both wait for consumers.
 * A failed load undoes every step it made, newest first, and leaves the
 * device state as it found it, so that a later load starts clean.
 */
#include "module.h"
#include "module_info.h"
#include "params.h"
#include "probes.h"
#include "tracepoints.h"
#include "../ppm_events/dpi_lookahead.h"
#include "../ppm_events/socket_identity.h"
#include "../ppm_fillers/process_helpers.h"
#include "../platform/chardev.h"
#include "../platform/cpu_time.h"
#include "../platform/log.h"
#include "../platform/memory.h"
#include "../platform/params.h"
#include "../platform/tracepoints.h"

constinit u32 g_ppm_major = 0;
constinit u32 g_ppm_numdevs = 0;
constinit plat_class *g_ppm_class = nullptr;
constinit PpmDevice *g_ppm_devs = nullptr;

namespace {

constexpr u64 MIN_BUFFER_BYTES_DIM = 16384;

/* The tracepoints load refuses to do without, with their lines, in the
 * order they are checked. */
struct RequiredTracepoint {
	u32 id;
	const char *missing_line;
};
constexpr RequiredTracepoint required_tracepoints[] = {
	{TP_SYS_ENTER, "morvo: failed to find sys_enter tracepoint\n"},
	{TP_SYS_EXIT, "morvo: failed to find sys_exit tracepoint\n"},
	{TP_SCHED_PROCESS_EXIT, "morvo: failed to find sched_process_exit tracepoint\n"},
	{TP_SCHED_SWITCH, "morvo: failed to find sched_switch tracepoint\n"},
	{TP_SIGNAL_DELIVER, "morvo: failed to find signal_deliver tracepoint\n"},
	{TP_SCHED_PROC_EXEC, "morvo: failed to find 'sched_process_exec' tracepoint\n"},
	{TP_SCHED_PROC_FORK, "morvo: failed to find 'sched_process_fork' tracepoint\n"},
};

u32 count_possible_cpus()
{
	u32 n = 0;
	for (u32 cpu = 0; cpu < plat_nr_cpu_ids(); cpu++)
		if (plat_cpu_possible(cpu))
			n++;
	return n;
}

/* Removes the nodes and cdevs of devices [0, count). */
void destroy_devices(u32 count)
{
	for (u32 j = 0; j < count; j++) {
		plat_device_destroy(g_ppm_class, g_ppm_devs[j].dev);
		plat_cdev_del(&g_ppm_devs[j].cdev);
	}
}

/* The device state after a failed load or an unload: none. */
void forget_devices()
{
	g_ppm_devs = nullptr;
	g_ppm_class = nullptr;
	g_ppm_numdevs = 0;
	g_ppm_major = 0;
}

/*
 * The region of n + 1 numbers, the class, the device records and one device
 * per possible CPU. On failure every step made is undone, newest first.
 */
int create_devices(u32 n)
{
	plat_dev_t first = 0;
	u32 j = 0;
	int err;

	if (plat_alloc_chrdev_region(&first, 0, n + 1, MORVO_MODULE_NAME) < 0) {
		plat_log(PLAT_LOG_ERR, "morvo: could not allocate major number for %s\n", MORVO_MODULE_NAME);
		return -ENOMEM;
	}
	g_ppm_major = plat_major(first);
	g_ppm_numdevs = n;

	g_ppm_class = plat_class_create(MORVO_CLASS_NAME);
	if (!g_ppm_class) {
		plat_log(PLAT_LOG_ERR, "morvo: can't allocate device class\n");
		err = -EFAULT;
		goto err_region;
	}
	plat_class_set_devnode(g_ppm_class, ppm_devnode);

	g_ppm_devs = (PpmDevice *)plat_kmalloc(sizeof(PpmDevice) * n);
	if (!g_ppm_devs) {
		plat_log(PLAT_LOG_ERR, "morvo: can't allocate devices\n");
		err = -ENOMEM;
		goto err_class;
	}

	for (j = 0; j < n; j++) {
		PpmDevice *d = &g_ppm_devs[j];
		plat_cdev_init(&d->cdev);
		d->dev = plat_mkdev(g_ppm_major, j);
		if (plat_cdev_add(&d->cdev, d->dev, 1) < 0) {
			plat_log(PLAT_LOG_ERR, "morvo: could not allocate chrdev for %s\n", MORVO_MODULE_NAME);
			err = -EFAULT;
			goto err_devices;
		}
		if (!plat_device_create(g_ppm_class, d->dev, MORVO_DEVICE_NAME_FMT, j)) {
			plat_log(PLAT_LOG_ERR, "morvo: error creating the device for  %s\n", MORVO_MODULE_NAME);
			plat_cdev_del(&d->cdev);
			err = -EFAULT;
			goto err_devices;
		}
		plat_init_waitqueue_head(&d->read_queue);
	}
	return 0;

err_devices:
	destroy_devices(j);
	plat_kfree(g_ppm_devs);
err_class:
	plat_class_destroy(g_ppm_class);
err_region:
	plat_unregister_chrdev_region(plat_mkdev(g_ppm_major, 0), n + 1);
	forget_devices();
	return err;
}

/* Undoes a successful create_devices. */
void remove_devices()
{
	destroy_devices(g_ppm_numdevs);
	plat_kfree(g_ppm_devs);
	plat_class_destroy(g_ppm_class);
	plat_unregister_chrdev_region(plat_mkdev(g_ppm_major, 0), g_ppm_numdevs + 1);
	forget_devices();
}

} // namespace

extern "C" int ploz_init(void) noexcept
{
	int err;

	plat_log(PLAT_LOG_INFO, "morvo: driver loading, " MORVO_MODULE_NAME " " MORVO_DRIVER_VERSION "\n");

	/* Consumer ids are bits of the 32-bit tracepoint reference masks; a
	 * larger limit would hand out ids that alias other consumers' bits. */
	if (max_consumers > MORVO_MAX_CONSUMERS_LIMIT) {
		plat_log(PLAT_LOG_ERR,
			 "morvo: the specified max_consumers (%u) is not allowed! Consumer ids must fit a 32-bit mask, please use at most %u\n",
			 max_consumers, MORVO_MAX_CONSUMERS_LIMIT);
		return -EINVAL;
	}

	/* Before any probe can report a socket or drop an event. */
	socket_identity_key_init();
	process_drop_lines_reset();

	tracepoints_clear();
	(void)find_tracepoints();
	for (const RequiredTracepoint &r : required_tracepoints) {
		if (!tracepoint_handle(r.id)) {
			plat_log(PLAT_LOG_ERR, "%s", r.missing_line);
			err = -ENOENT;
			goto err_tracepoints;
		}
	}

	err = tracepoint_hits_alloc();
	if (err) {
		plat_log(PLAT_LOG_ERR, "morvo: can't allocate the tracepoint hit counters\n");
		goto err_tracepoints;
	}

	err = create_devices(count_possible_cpus());
	if (err)
		goto err_hits;

	if (dpi_lookahead_init() != 0) {
		plat_log(PLAT_LOG_ERR, "morvo: initializing lookahead-based snaplen failed\n");
		err = -EFAULT;
		goto err_devices;
	}

	g_tracepoints_attached = 0;
	for (u32 i = 0; i < KMOD_PROG_COUNT; i++)
		g_tracepoints_refs[i] = 0;
	return 0;

err_devices:
	remove_devices();
err_hits:
	tracepoint_hits_free();
err_tracepoints:
	tracepoints_clear();
	return err;
}

extern "C" void ploz_exit(void) noexcept
{
	plat_log(PLAT_LOG_INFO, "morvo: driver unloading\n");
	remove_devices();
	/* No consumer is left (a device file holds the module), and the last
	 * one detached every tracepoint; wait out probes still running before
	 * their hit counters go. */
	plat_tracepoint_synchronize();
	tracepoint_hits_free();
	tracepoints_clear();
}

extern "C" char *ppm_devnode(const plat_device *, plat_u16 *mode) noexcept
{
	if (mode)
		*mode = MORVO_DEVICE_MODE;
	return nullptr;
}

extern "C" int set_g_buffer_bytes_dim(const char *val, const plat_kernel_param *kp) noexcept
{
	u64 dim = 0;
	if (plat_kstrtoull(val, 10, &dim) != 0) {
		plat_log(PLAT_LOG_ERR, "morvo: parsing of 'g_buffer_bytes_dim' failed!\n");
		return -EINVAL;
	}
	/* Powers of two from 16384: 8192 and below are refused even though
	 * they are page multiples. */
	if (dim < MIN_BUFFER_BYTES_DIM || (dim & (dim - 1)) != 0 || dim % PLAT_PAGE_SIZE != 0) {
		plat_log(PLAT_LOG_ERR,
			 "morvo: the specified per-CPU ring buffer dimension (%lu) is not allowed! Please use a power of 2 and a multiple of the actual page_size (%lu)!\n",
			 (unsigned long)dim, (unsigned long)PLAT_PAGE_SIZE);
		return -EINVAL;
	}
	/* head and tail are 32-bit offsets; a larger ring could not be
	 * addressed and would silently drop every event. */
	if (dim > PPM_MAX_BUFFER_BYTES_DIM) {
		plat_log(PLAT_LOG_ERR,
			 "morvo: the specified per-CPU ring buffer dimension (%lu) is not allowed! Ring offsets are 32-bit, please use at most %lu\n",
			 (unsigned long)dim, (unsigned long)PPM_MAX_BUFFER_BYTES_DIM);
		return -EINVAL;
	}
	/* The number just checked is the one stored: parsing the text again
	 * with the kernel's ulong setter (base 0) would read "065536" as an
	 * octal 27486. */
	plat_param_store_ulong(kp, dim);
	return 0;
}
