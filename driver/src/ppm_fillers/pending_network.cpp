/*
 * Fillers of the network events not written yet. Each one refuses its event
 * with FILL_FAILURE, so the recorder drops the event and counts it instead
 * of committing a record whose parameters were never appended, or
 * pretending to a success it did not achieve. When a filler is written,
 * its line here goes away.
 *
 * Probe context; touches nothing.
 */
#include "fillers.h"

int f_sys_socketpair_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_setsockopt_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_getsockopt_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_connect_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_accept4_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_accept_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_send_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_sendto_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_sendmsg_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_sendmmsg_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_recv_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_recvfrom_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_recvmsg_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_recvmmsg_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_shutdown_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_socket_bind_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_socket_x(FillerArgs *) { return FILL_FAILURE; }
int f_sys_connect_e(FillerArgs *) { return FILL_FAILURE; }
int f_sys_listen_x(FillerArgs *) { return FILL_FAILURE; }
