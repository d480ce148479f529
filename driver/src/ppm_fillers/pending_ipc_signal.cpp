/*
 * Fillers of the ipc signal events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_pipe_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_eventfd_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_futex_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_semop_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_semget_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_semctl_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_signalfd_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_pipe2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_timerfd_create_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_inotify_init_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_inotify_init1_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_eventfd2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_signalfd4_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_kill_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_tkill_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_tgkill_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_pidfd_getfd_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_pidfd_open_x(FillerArgs *) { return FILL_FAILURE; }
