/*
 * Module-wide device state: the character-device region, the class and one
 * device record per possible CPU, created at load and removed at unload.
 *
 * Written only by ploz_init and ploz_exit, which the module loader runs
 * alone; device operations read it while the module is loaded.
 */
#ifndef MORVO_MAIN_MODULE_H
#define MORVO_MAIN_MODULE_H

#include "../platform/core.h"
#include "../platform/entry_points.h"
#include "../platform/chardev.h"
#include "../platform/cpu_time.h"

struct PpmDevice {
	plat_dev_t dev;
	plat_cdev cdev;
	/* Initialised for the device's lifetime; nothing waits on it. */
	plat_wait_queue_head read_queue;
};

extern u32 g_ppm_major;
extern u32 g_ppm_numdevs;
extern plat_class *g_ppm_class;
extern PpmDevice *g_ppm_devs;

/* Whether `cpu` names a ring slot: a possible CPU below nr_cpu_ids. */
inline bool ppm_cpu_possible(u32 cpu) { return cpu < plat_nr_cpu_ids() && plat_cpu_possible(cpu); }

/* Largest ring data size: ring offsets (head, tail) are 32-bit. */
constexpr u64 PPM_MAX_BUFFER_BYTES_DIM = 1ull << 31;

/* dpi_lookahead_init: ppm_events/dpi_lookahead.h. */

#endif
