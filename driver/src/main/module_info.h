/*
 * What the module declares to the kernel's module loader: its metadata, its
 * three parameters with their permissions and descriptions, and the
 * parameter storage (defined in params.cpp).
 *
 * Plain C and string literals only, because the kernel's MODULE_* and
 * MODULE_PARM_DESC macros paste their arguments into the .modinfo section
 * at compile time; the Linux shim includes this file for its module glue.
 */
#ifndef MORVO_MAIN_MODULE_INFO_H
#define MORVO_MAIN_MODULE_INFO_H

#include "morvo_ioctl.h"

#define MORVO_MODULE_NAME "morvo"
#define MORVO_MODULE_VERSION MORVO_DRIVER_VERSION
#define MORVO_MODULE_BUILD_COMMIT MORVO_DRIVER_VERSION
#define MORVO_MODULE_API_VERSION MORVO_API_VERSION
#define MORVO_MODULE_SCHEMA_VERSION MORVO_SCHEMA_VERSION
#define MORVO_MODULE_LICENSE "Dual MIT/GPL"
#define MORVO_MODULE_DESCRIPTION "Capture driver: system calls, scheduler and process events into per-CPU rings"

/* Device class, device-region name and node name pattern. */
#define MORVO_CLASS_NAME "morvo"
#define MORVO_DEVICE_NAME_FMT "morvo%d"
/* Mode of every device node: readable by its owner (root) only. */
#define MORVO_DEVICE_MODE 0400

#define MORVO_PARAM_VERBOSE_PERM 0444
#define MORVO_PARAM_VERBOSE_DESC "Enable verbose logging"
#define MORVO_PARAM_MAX_CONSUMERS_PERM 0444
#define MORVO_PARAM_MAX_CONSUMERS_DESC "Maximum number of consumers that can simultaneously open the devices"
#define MORVO_PARAM_CAPTURE_32BIT_PERM 0644
#define MORVO_PARAM_CAPTURE_32BIT_DESC \
	"Capture the system calls of 32-bit (AArch32) tasks (default on; off: only their scheduler and process events)"
#define MORVO_PARAM_BUFFER_BYTES_DIM_PERM 0644
#define MORVO_PARAM_BUFFER_BYTES_DIM_DESC \
	"This is the dimension of a single per-CPU buffer in bytes. Please note: this buffer will be mapped twice in the process virtual memory, so pay attention to its size."

/* Defaults, also restored by a simulated fresh load. */
#define MORVO_DEFAULT_MAX_CONSUMERS 5u
#define MORVO_DEFAULT_BUFFER_BYTES_DIM 8388608ul
#define MORVO_DEFAULT_CAPTURE_32BIT 1
/* Consumer ids are bits of 32-bit reference masks. */
#define MORVO_MAX_CONSUMERS_LIMIT 32u

#ifdef __cplusplus
extern "C" {
extern bool verbose;
extern bool capture_32bit;
#else
extern _Bool verbose;
extern _Bool capture_32bit;
#endif
extern unsigned int max_consumers;
extern unsigned long g_buffer_bytes_dim;
#ifdef __cplusplus
}
#endif

#endif
