/*
 * Fillers of the data transfer events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_writev_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_readv_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_preadv_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_pwritev_x(FillerArgs *) { return FILL_FAILURE; }
