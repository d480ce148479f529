/*
 * The flag and enumeration name tables that schema parameters point to.
 *
 * Each table lists the driver's wire values with their names, in the order
 * consumers walk them, and ends with {nullptr, 0}; the bound of every array
 * counts that terminator. Constant data, never read by the event path.
 */
#ifndef MORVO_TABLES_NAME_TABLES_H
#define MORVO_TABLES_NAME_TABLES_H

#include "event_info.h"

/* Makes the name tables visible to other source files with their sizes as part of the type, so a
   user can take the array size at compile time. A namespace-scope constexpr array is otherwise
   private to its source file; name_tables.cpp includes these extern declarations before its
   definitions, which gives the arrays external linkage. Each bound is written as names plus one,
   so the number before the plus is the count that g_name_tables stores. */
extern const NameValue access_flags[4 + 1];
extern const NameValue anon_inode_fd_types[14 + 1];
/* The bound counts rows, not distinct values: two of the 37 names share a value. */
extern const NameValue bpf_commands[37 + 1];
extern const NameValue chmod_mode[12 + 1];
extern const NameValue clone_flags[27 + 1];
extern const NameValue close_range_flags[2 + 1];
extern const NameValue creat_flags[2 + 1];
extern const NameValue delete_module_flags[2 + 1];
extern const NameValue epoll_create1_flags[1 + 1];
extern const NameValue execve_flags[4 + 1];
extern const NameValue execveat_flags[2 + 1];
extern const NameValue fchownat_flags[2 + 1];
extern const NameValue fcntl_commands[25 + 1];
extern const NameValue file_flags[19 + 1];
extern const NameValue finit_module_flags[3 + 1];
extern const NameValue flock_flags[5 + 1];
extern const NameValue fsconfig_cmds[8 + 1];
extern const NameValue futex_operations[15 + 1];
extern const NameValue io_uring_enter_flags[4 + 1];
extern const NameValue io_uring_register_opcodes[22 + 1];
extern const NameValue io_uring_setup_feats[11 + 1];
extern const NameValue io_uring_setup_flags[8 + 1];
extern const NameValue keyctl_operations[33 + 1];
extern const NameValue linkat_flags[2 + 1];
extern const NameValue lseek_whence[3 + 1];
extern const NameValue memfd_create_flags[3 + 1];
extern const NameValue mknod_mode[17 + 1];
extern const NameValue mlock2_flags[1 + 1];
extern const NameValue mlockall_flags[3 + 1];
extern const NameValue mmap_flags[15 + 1];
extern const NameValue mount_flags[28 + 1];
extern const NameValue newfstatat_flags[3 + 1];
extern const NameValue openat2_flags[6 + 1];
extern const NameValue pf_flags[8 + 1];
extern const NameValue pidfd_open_flags[1 + 1];
extern const NameValue poll_flags[11 + 1];
extern const NameValue prctl_options[23 + 1];
extern const NameValue prot_flags[8 + 1];
extern const NameValue ptrace_requests[39 + 1];
extern const NameValue quotactl_cmds[15 + 1];
extern const NameValue quotactl_dqi_flags[2 + 1];
extern const NameValue quotactl_quota_fmts[4 + 1];
extern const NameValue quotactl_types[2 + 1];
extern const NameValue renameat2_flags[3 + 1];
extern const NameValue rlimit_resources[17 + 1];
extern const NameValue semctl_commands[13 + 1];
extern const NameValue semget_flags[2 + 1];
extern const NameValue semop_flags[2 + 1];
extern const NameValue shutdown_how[4 + 1];
/* Includes two pairs of aliases, so there are fewer families than names. */
extern const NameValue socket_families[40 + 1];
extern const NameValue sockopt_levels[3 + 1];
extern const NameValue sockopt_options[54 + 1];
extern const NameValue splice_flags[4 + 1];
extern const NameValue umount_flags[4 + 1];
/* A new table needs a declaration in this list, a definition with its own size assertion, an entry
   in g_name_tables and a matching PPM_NAME_TABLE_COUNT. */
extern const NameValue unlinkat_flags[1 + 1];

#endif
