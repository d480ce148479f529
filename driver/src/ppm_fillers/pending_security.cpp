/*
 * Fillers of the security events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_ptrace_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_getresuid_and_gid_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setns_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_unshare_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_bpf_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_seccomp_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_capset_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setgid_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setpgid_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setresgid_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_prctl_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_init_module_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_finit_module_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_delete_module_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setuid_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setresuid_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_keyctl_x(FillerArgs *) { return FILL_FAILURE; }
