/*
 * Fillers of the file open events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_open_e(FillerArgs *) { return FILL_FAILURE; }
int f_sys_open_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_creat_e(FillerArgs *) { return FILL_FAILURE; }
int f_sys_creat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_openat_e(FillerArgs *) { return FILL_FAILURE; }
int f_sys_openat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_openat2_e(FillerArgs *) { return FILL_FAILURE; }
int f_sys_openat2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_open_by_handle_at_x(FillerArgs *) { return FILL_FAILURE; }
