/*
 * Control commands of the devices (ppm_ioctl in platform/entry_points.h).
 *
 * Process context. The snapshot queries take no driver lock; the commands
 * that change a consumer run under g_consumer_mutex.
 */
#ifndef MORVO_MAIN_IOCTL_H
#define MORVO_MAIN_IOCTL_H

#include "../platform/core.h"
#include "morvo_ioctl.h"

/* PPM_IOCTL_GET_PROCLIST: 0, -ENOSPC (header with the count copied out)
 * or -EINVAL. `arg` is the caller's ProclistInfo. */
long ppm_get_proclist(unsigned long arg);

#endif
