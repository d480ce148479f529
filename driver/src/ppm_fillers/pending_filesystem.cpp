/*
 * Fillers of the filesystem events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_getcwd_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_getdents_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_getdents64_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fstat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_renameat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_renameat2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_symlinkat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_quotactl_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_flock_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mount_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_access_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_unlinkat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fchmodat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_chmod_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fchmod_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_chown_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_lchown_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fchown_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fchownat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mkdirat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_linkat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fsconfig_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_fchdir_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mkdir_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_umount_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_umount2_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mknod_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_mknodat_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_newfstatat_x(FillerArgs *) { return FILL_FAILURE; }
