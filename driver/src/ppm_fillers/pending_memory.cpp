/*
 * Fillers of the memory events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_getrlimit_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setrlimit_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_prlimit_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mmap_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mmap2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_brk_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_munmap_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mprotect_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mlock_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_munlock_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mlockall_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_munlockall_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mlock2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_memfd_create_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_process_vm_readv_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_process_vm_writev_x(FillerArgs *) { return FILL_FAILURE; }
