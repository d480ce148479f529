/*
 * Fillers of the descriptor events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_lseek_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_poll_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_nanosleep_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fcntl_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_ppoll_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_io_uring_setup_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_io_uring_enter_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_io_uring_register_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_dup2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_dup3_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_dup_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_epoll_create_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_epoll_create1_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_epoll_wait_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_ioctl_x(FillerArgs *) { return FILL_FAILURE; }
