/*
 * Named event numbers: one constant for each of the 454 rows of g_event_info.
 *
 * Events come in pairs (2k enter, 2k + 1 exit), so the list below has one
 * line per pair: the enter constant, the exit constant, the enter number and
 * the name both rows of the pair carry in the schema. The constants are
 * made from that name by one rule:
 *
 *   PPME_<NAME>_E / PPME_<NAME>_X     the first pair with that name
 *   PPME_<NAME>_<n>_E / _X            the n-th pair with that name, n >= 2,
 *                                     counted in event-number order
 *
 * so the eight execve pairs are PPME_EXECVE_E/_X (12/13), PPME_EXECVE_2_E/_X
 * (154/155) ... PPME_EXECVE_8_E/_X (292/293). A pair whose one half is a
 * placeholder row (name "NA", EVF_PLACEHOLDER) is named after its other half;
 * the placeholder half keeps its constant so that every event number has a
 * name (PPME_PROCEXIT_X is the placeholder 17).
 *
 * event_table.cpp checks at compile time that the list is complete and in
 * order, and that each pair's name is the name of both of its schema rows
 * (or of the one that is not a placeholder). Adding an event means adding
 * its schema rows and one line here; the build fails until both agree.
 */
#ifndef MORVO_TABLES_EVENT_TYPES_H
#define MORVO_TABLES_EVENT_TYPES_H

#include "../platform/core.h"

/* X(enter constant, exit constant, enter number, schema name) */
#define MORVO_EVENT_PAIRS(X) \
	X(PPME_SYSCALL_E,                  PPME_SYSCALL_X,                    0, "syscall") \
	X(PPME_OPEN_E,                     PPME_OPEN_X,                       2, "open") \
	X(PPME_CLOSE_E,                    PPME_CLOSE_X,                      4, "close") \
	X(PPME_READ_E,                     PPME_READ_X,                       6, "read") \
	X(PPME_WRITE_E,                    PPME_WRITE_X,                      8, "write") \
	X(PPME_BRK_E,                      PPME_BRK_X,                       10, "brk") \
	X(PPME_EXECVE_E,                   PPME_EXECVE_X,                    12, "execve") \
	X(PPME_CLONE_E,                    PPME_CLONE_X,                     14, "clone") \
	X(PPME_PROCEXIT_E,                 PPME_PROCEXIT_X,                  16, "procexit") \
	X(PPME_SOCKET_E,                   PPME_SOCKET_X,                    18, "socket") \
	X(PPME_BIND_E,                     PPME_BIND_X,                      20, "bind") \
	X(PPME_CONNECT_E,                  PPME_CONNECT_X,                   22, "connect") \
	X(PPME_LISTEN_E,                   PPME_LISTEN_X,                    24, "listen") \
	X(PPME_ACCEPT_E,                   PPME_ACCEPT_X,                    26, "accept") \
	X(PPME_SEND_E,                     PPME_SEND_X,                      28, "send") \
	X(PPME_SENDTO_E,                   PPME_SENDTO_X,                    30, "sendto") \
	X(PPME_RECV_E,                     PPME_RECV_X,                      32, "recv") \
	X(PPME_RECVFROM_E,                 PPME_RECVFROM_X,                  34, "recvfrom") \
	X(PPME_SHUTDOWN_E,                 PPME_SHUTDOWN_X,                  36, "shutdown") \
	X(PPME_GETSOCKNAME_E,              PPME_GETSOCKNAME_X,               38, "getsockname") \
	X(PPME_GETPEERNAME_E,              PPME_GETPEERNAME_X,               40, "getpeername") \
	X(PPME_SOCKETPAIR_E,               PPME_SOCKETPAIR_X,                42, "socketpair") \
	X(PPME_SETSOCKOPT_E,               PPME_SETSOCKOPT_X,                44, "setsockopt") \
	X(PPME_GETSOCKOPT_E,               PPME_GETSOCKOPT_X,                46, "getsockopt") \
	X(PPME_SENDMSG_E,                  PPME_SENDMSG_X,                   48, "sendmsg") \
	X(PPME_SENDMMSG_E,                 PPME_SENDMMSG_X,                  50, "sendmmsg") \
	X(PPME_RECVMSG_E,                  PPME_RECVMSG_X,                   52, "recvmsg") \
	X(PPME_RECVMMSG_E,                 PPME_RECVMMSG_X,                  54, "recvmmsg") \
	X(PPME_ACCEPT_2_E,                 PPME_ACCEPT_2_X,                  56, "accept") \
	X(PPME_CREAT_E,                    PPME_CREAT_X,                     58, "creat") \
	X(PPME_PIPE_E,                     PPME_PIPE_X,                      60, "pipe") \
	X(PPME_EVENTFD_E,                  PPME_EVENTFD_X,                   62, "eventfd") \
	X(PPME_FUTEX_E,                    PPME_FUTEX_X,                     64, "futex") \
	X(PPME_STAT_E,                     PPME_STAT_X,                      66, "stat") \
	X(PPME_LSTAT_E,                    PPME_LSTAT_X,                     68, "lstat") \
	X(PPME_FSTAT_E,                    PPME_FSTAT_X,                     70, "fstat") \
	X(PPME_STAT64_E,                   PPME_STAT64_X,                    72, "stat64") \
	X(PPME_LSTAT64_E,                  PPME_LSTAT64_X,                   74, "lstat64") \
	X(PPME_FSTAT64_E,                  PPME_FSTAT64_X,                   76, "fstat64") \
	X(PPME_EPOLL_WAIT_E,               PPME_EPOLL_WAIT_X,                78, "epoll_wait") \
	X(PPME_POLL_E,                     PPME_POLL_X,                      80, "poll") \
	X(PPME_SELECT_E,                   PPME_SELECT_X,                    82, "select") \
	X(PPME_SELECT_2_E,                 PPME_SELECT_2_X,                  84, "select") \
	X(PPME_LSEEK_E,                    PPME_LSEEK_X,                     86, "lseek") \
	X(PPME_LLSEEK_E,                   PPME_LLSEEK_X,                    88, "llseek") \
	X(PPME_IOCTL_E,                    PPME_IOCTL_X,                     90, "ioctl") \
	X(PPME_GETCWD_E,                   PPME_GETCWD_X,                    92, "getcwd") \
	X(PPME_CHDIR_E,                    PPME_CHDIR_X,                     94, "chdir") \
	X(PPME_FCHDIR_E,                   PPME_FCHDIR_X,                    96, "fchdir") \
	X(PPME_MKDIR_E,                    PPME_MKDIR_X,                     98, "mkdir") \
	X(PPME_RMDIR_E,                    PPME_RMDIR_X,                    100, "rmdir") \
	X(PPME_OPENAT_E,                   PPME_OPENAT_X,                   102, "openat") \
	X(PPME_LINK_E,                     PPME_LINK_X,                     104, "link") \
	X(PPME_LINKAT_E,                   PPME_LINKAT_X,                   106, "linkat") \
	X(PPME_UNLINK_E,                   PPME_UNLINK_X,                   108, "unlink") \
	X(PPME_UNLINKAT_E,                 PPME_UNLINKAT_X,                 110, "unlinkat") \
	X(PPME_PREAD_E,                    PPME_PREAD_X,                    112, "pread") \
	X(PPME_PWRITE_E,                   PPME_PWRITE_X,                   114, "pwrite") \
	X(PPME_READV_E,                    PPME_READV_X,                    116, "readv") \
	X(PPME_WRITEV_E,                   PPME_WRITEV_X,                   118, "writev") \
	X(PPME_PREADV_E,                   PPME_PREADV_X,                   120, "preadv") \
	X(PPME_PWRITEV_E,                  PPME_PWRITEV_X,                  122, "pwritev") \
	X(PPME_DUP_E,                      PPME_DUP_X,                      124, "dup") \
	X(PPME_SIGNALFD_E,                 PPME_SIGNALFD_X,                 126, "signalfd") \
	X(PPME_KILL_E,                     PPME_KILL_X,                     128, "kill") \
	X(PPME_TKILL_E,                    PPME_TKILL_X,                    130, "tkill") \
	X(PPME_TGKILL_E,                   PPME_TGKILL_X,                   132, "tgkill") \
	X(PPME_NANOSLEEP_E,                PPME_NANOSLEEP_X,                134, "nanosleep") \
	X(PPME_TIMERFD_CREATE_E,           PPME_TIMERFD_CREATE_X,           136, "timerfd_create") \
	X(PPME_INOTIFY_INIT_E,             PPME_INOTIFY_INIT_X,             138, "inotify_init") \
	X(PPME_GETRLIMIT_E,                PPME_GETRLIMIT_X,                140, "getrlimit") \
	X(PPME_SETRLIMIT_E,                PPME_SETRLIMIT_X,                142, "setrlimit") \
	X(PPME_PRLIMIT_E,                  PPME_PRLIMIT_X,                  144, "prlimit") \
	X(PPME_SWITCH_E,                   PPME_SWITCH_X,                   146, "switch") \
	X(PPME_DROP_E,                     PPME_DROP_X,                     148, "drop") \
	X(PPME_FCNTL_E,                    PPME_FCNTL_X,                    150, "fcntl") \
	X(PPME_SWITCH_2_E,                 PPME_SWITCH_2_X,                 152, "switch") \
	X(PPME_EXECVE_2_E,                 PPME_EXECVE_2_X,                 154, "execve") \
	X(PPME_CLONE_2_E,                  PPME_CLONE_2_X,                  156, "clone") \
	X(PPME_BRK_2_E,                    PPME_BRK_2_X,                    158, "brk") \
	X(PPME_MMAP_E,                     PPME_MMAP_X,                     160, "mmap") \
	X(PPME_MMAP2_E,                    PPME_MMAP2_X,                    162, "mmap2") \
	X(PPME_MUNMAP_E,                   PPME_MUNMAP_X,                   164, "munmap") \
	X(PPME_SPLICE_E,                   PPME_SPLICE_X,                   166, "splice") \
	X(PPME_PTRACE_E,                   PPME_PTRACE_X,                   168, "ptrace") \
	X(PPME_IOCTL_2_E,                  PPME_IOCTL_2_X,                  170, "ioctl") \
	X(PPME_EXECVE_3_E,                 PPME_EXECVE_3_X,                 172, "execve") \
	X(PPME_RENAME_E,                   PPME_RENAME_X,                   174, "rename") \
	X(PPME_RENAMEAT_E,                 PPME_RENAMEAT_X,                 176, "renameat") \
	X(PPME_SYMLINK_E,                  PPME_SYMLINK_X,                  178, "symlink") \
	X(PPME_SYMLINKAT_E,                PPME_SYMLINKAT_X,                180, "symlinkat") \
	X(PPME_FORK_E,                     PPME_FORK_X,                     182, "fork") \
	X(PPME_VFORK_E,                    PPME_VFORK_X,                    184, "vfork") \
	X(PPME_PROCEXIT_2_E,               PPME_PROCEXIT_2_X,               186, "procexit") \
	X(PPME_SENDFILE_E,                 PPME_SENDFILE_X,                 188, "sendfile") \
	X(PPME_QUOTACTL_E,                 PPME_QUOTACTL_X,                 190, "quotactl") \
	X(PPME_SETRESUID_E,                PPME_SETRESUID_X,                192, "setresuid") \
	X(PPME_SETRESGID_E,                PPME_SETRESGID_X,                194, "setresgid") \
	X(PPME_PLOZEVENT_E,                PPME_PLOZEVENT_X,                196, "plozevent") \
	X(PPME_SETUID_E,                   PPME_SETUID_X,                   198, "setuid") \
	X(PPME_SETGID_E,                   PPME_SETGID_X,                   200, "setgid") \
	X(PPME_GETUID_E,                   PPME_GETUID_X,                   202, "getuid") \
	X(PPME_GETEUID_E,                  PPME_GETEUID_X,                  204, "geteuid") \
	X(PPME_GETGID_E,                   PPME_GETGID_X,                   206, "getgid") \
	X(PPME_GETEGID_E,                  PPME_GETEGID_X,                  208, "getegid") \
	X(PPME_GETRESUID_E,                PPME_GETRESUID_X,                210, "getresuid") \
	X(PPME_GETRESGID_E,                PPME_GETRESGID_X,                212, "getresgid") \
	X(PPME_EXECVE_4_E,                 PPME_EXECVE_4_X,                 214, "execve") \
	X(PPME_CLONE_3_E,                  PPME_CLONE_3_X,                  216, "clone") \
	X(PPME_FORK_2_E,                   PPME_FORK_2_X,                   218, "fork") \
	X(PPME_VFORK_2_E,                  PPME_VFORK_2_X,                  220, "vfork") \
	X(PPME_CLONE_4_E,                  PPME_CLONE_4_X,                  222, "clone") \
	X(PPME_FORK_3_E,                   PPME_FORK_3_X,                   224, "fork") \
	X(PPME_VFORK_3_E,                  PPME_VFORK_3_X,                  226, "vfork") \
	X(PPME_CONTAINER_E,                PPME_CONTAINER_X,                228, "container") \
	X(PPME_EXECVE_5_E,                 PPME_EXECVE_5_X,                 230, "execve") \
	X(PPME_SIGNALDELIVER_E,            PPME_SIGNALDELIVER_X,            232, "signaldeliver") \
	X(PPME_PROCINFO_E,                 PPME_PROCINFO_X,                 234, "procinfo") \
	X(PPME_GETDENTS_E,                 PPME_GETDENTS_X,                 236, "getdents") \
	X(PPME_GETDENTS64_E,               PPME_GETDENTS64_X,               238, "getdents64") \
	X(PPME_SETNS_E,                    PPME_SETNS_X,                    240, "setns") \
	X(PPME_FLOCK_E,                    PPME_FLOCK_X,                    242, "flock") \
	X(PPME_CPU_HOTPLUG_E,              PPME_CPU_HOTPLUG_X,              244, "cpu_hotplug") \
	X(PPME_ACCEPT_3_E,                 PPME_ACCEPT_3_X,                 246, "accept") \
	X(PPME_ACCEPT_4_E,                 PPME_ACCEPT_4_X,                 248, "accept") \
	X(PPME_SEMOP_E,                    PPME_SEMOP_X,                    250, "semop") \
	X(PPME_SEMCTL_E,                   PPME_SEMCTL_X,                   252, "semctl") \
	X(PPME_PPOLL_E,                    PPME_PPOLL_X,                    254, "ppoll") \
	X(PPME_MOUNT_E,                    PPME_MOUNT_X,                    256, "mount") \
	X(PPME_UMOUNT_E,                   PPME_UMOUNT_X,                   258, "umount") \
	X(PPME_K8S_E,                      PPME_K8S_X,                      260, "k8s") \
	X(PPME_SEMGET_E,                   PPME_SEMGET_X,                   262, "semget") \
	X(PPME_ACCESS_E,                   PPME_ACCESS_X,                   264, "access") \
	X(PPME_CHROOT_E,                   PPME_CHROOT_X,                   266, "chroot") \
	X(PPME_TRACER_E,                   PPME_TRACER_X,                   268, "tracer") \
	X(PPME_MESOS_E,                    PPME_MESOS_X,                    270, "mesos") \
	X(PPME_CONTAINER_2_E,              PPME_CONTAINER_2_X,              272, "container") \
	X(PPME_SETSID_E,                   PPME_SETSID_X,                   274, "setsid") \
	X(PPME_MKDIR_2_E,                  PPME_MKDIR_2_X,                  276, "mkdir") \
	X(PPME_RMDIR_2_E,                  PPME_RMDIR_2_X,                  278, "rmdir") \
	X(PPME_NOTIFICATION_E,             PPME_NOTIFICATION_X,             280, "notification") \
	X(PPME_EXECVE_6_E,                 PPME_EXECVE_6_X,                 282, "execve") \
	X(PPME_UNSHARE_E,                  PPME_UNSHARE_X,                  284, "unshare") \
	X(PPME_INFRA_E,                    PPME_INFRA_X,                    286, "infra") \
	X(PPME_EXECVE_7_E,                 PPME_EXECVE_7_X,                 288, "execve") \
	X(PPME_PAGE_FAULT_E,               PPME_PAGE_FAULT_X,               290, "page_fault") \
	X(PPME_EXECVE_8_E,                 PPME_EXECVE_8_X,                 292, "execve") \
	X(PPME_SETPGID_E,                  PPME_SETPGID_X,                  294, "setpgid") \
	X(PPME_BPF_E,                      PPME_BPF_X,                      296, "bpf") \
	X(PPME_SECCOMP_E,                  PPME_SECCOMP_X,                  298, "seccomp") \
	X(PPME_UNLINK_2_E,                 PPME_UNLINK_2_X,                 300, "unlink") \
	X(PPME_UNLINKAT_2_E,               PPME_UNLINKAT_2_X,               302, "unlinkat") \
	X(PPME_MKDIRAT_E,                  PPME_MKDIRAT_X,                  304, "mkdirat") \
	X(PPME_OPENAT_2_E,                 PPME_OPENAT_2_X,                 306, "openat") \
	X(PPME_LINK_2_E,                   PPME_LINK_2_X,                   308, "link") \
	X(PPME_LINKAT_2_E,                 PPME_LINKAT_2_X,                 310, "linkat") \
	X(PPME_FCHMODAT_E,                 PPME_FCHMODAT_X,                 312, "fchmodat") \
	X(PPME_CHMOD_E,                    PPME_CHMOD_X,                    314, "chmod") \
	X(PPME_FCHMOD_E,                   PPME_FCHMOD_X,                   316, "fchmod") \
	X(PPME_RENAMEAT2_E,                PPME_RENAMEAT2_X,                318, "renameat2") \
	X(PPME_USERFAULTFD_E,              PPME_USERFAULTFD_X,              320, "userfaultfd") \
	X(PPME_PLUGINEVENT_E,              PPME_PLUGINEVENT_X,              322, "pluginevent") \
	X(PPME_CONTAINER_3_E,              PPME_CONTAINER_3_X,              324, "container") \
	X(PPME_OPENAT2_E,                  PPME_OPENAT2_X,                  326, "openat2") \
	X(PPME_MPROTECT_E,                 PPME_MPROTECT_X,                 328, "mprotect") \
	X(PPME_EXECVEAT_E,                 PPME_EXECVEAT_X,                 330, "execveat") \
	X(PPME_COPY_FILE_RANGE_E,          PPME_COPY_FILE_RANGE_X,          332, "copy_file_range") \
	X(PPME_CLONE3_E,                   PPME_CLONE3_X,                   334, "clone3") \
	X(PPME_OPEN_BY_HANDLE_AT_E,        PPME_OPEN_BY_HANDLE_AT_X,        336, "open_by_handle_at") \
	X(PPME_IO_URING_SETUP_E,           PPME_IO_URING_SETUP_X,           338, "io_uring_setup") \
	X(PPME_IO_URING_ENTER_E,           PPME_IO_URING_ENTER_X,           340, "io_uring_enter") \
	X(PPME_IO_URING_REGISTER_E,        PPME_IO_URING_REGISTER_X,        342, "io_uring_register") \
	X(PPME_MLOCK_E,                    PPME_MLOCK_X,                    344, "mlock") \
	X(PPME_MUNLOCK_E,                  PPME_MUNLOCK_X,                  346, "munlock") \
	X(PPME_MLOCKALL_E,                 PPME_MLOCKALL_X,                 348, "mlockall") \
	X(PPME_MUNLOCKALL_E,               PPME_MUNLOCKALL_X,               350, "munlockall") \
	X(PPME_CAPSET_E,                   PPME_CAPSET_X,                   352, "capset") \
	X(PPME_USERADDED_E,                PPME_USERADDED_X,                354, "useradded") \
	X(PPME_USERDELETED_E,              PPME_USERDELETED_X,              356, "userdeleted") \
	X(PPME_GROUPADDED_E,               PPME_GROUPADDED_X,               358, "groupadded") \
	X(PPME_GROUPDELETED_E,             PPME_GROUPDELETED_X,             360, "groupdeleted") \
	X(PPME_DUP2_E,                     PPME_DUP2_X,                     362, "dup2") \
	X(PPME_DUP3_E,                     PPME_DUP3_X,                     364, "dup3") \
	X(PPME_DUP_2_E,                    PPME_DUP_2_X,                    366, "dup") \
	X(PPME_BPF_2_E,                    PPME_BPF_2_X,                    368, "bpf") \
	X(PPME_MLOCK2_E,                   PPME_MLOCK2_X,                   370, "mlock2") \
	X(PPME_FSCONFIG_E,                 PPME_FSCONFIG_X,                 372, "fsconfig") \
	X(PPME_EPOLL_CREATE_E,             PPME_EPOLL_CREATE_X,             374, "epoll_create") \
	X(PPME_EPOLL_CREATE1_E,            PPME_EPOLL_CREATE1_X,            376, "epoll_create1") \
	X(PPME_CHOWN_E,                    PPME_CHOWN_X,                    378, "chown") \
	X(PPME_LCHOWN_E,                   PPME_LCHOWN_X,                   380, "lchown") \
	X(PPME_FCHOWN_E,                   PPME_FCHOWN_X,                   382, "fchown") \
	X(PPME_FCHOWNAT_E,                 PPME_FCHOWNAT_X,                 384, "fchownat") \
	X(PPME_UMOUNT_2_E,                 PPME_UMOUNT_2_X,                 386, "umount") \
	X(PPME_ACCEPT4_E,                  PPME_ACCEPT4_X,                  388, "accept4") \
	X(PPME_UMOUNT2_E,                  PPME_UMOUNT2_X,                  390, "umount2") \
	X(PPME_PIPE2_E,                    PPME_PIPE2_X,                    392, "pipe2") \
	X(PPME_INOTIFY_INIT1_E,            PPME_INOTIFY_INIT1_X,            394, "inotify_init1") \
	X(PPME_EVENTFD2_E,                 PPME_EVENTFD2_X,                 396, "eventfd2") \
	X(PPME_SIGNALFD4_E,                PPME_SIGNALFD4_X,                398, "signalfd4") \
	X(PPME_PRCTL_E,                    PPME_PRCTL_X,                    400, "prctl") \
	X(PPME_ASYNCEVENT_E,               PPME_ASYNCEVENT_X,               402, "asyncevent") \
	X(PPME_MEMFD_CREATE_E,             PPME_MEMFD_CREATE_X,             404, "memfd_create") \
	X(PPME_PIDFD_GETFD_E,              PPME_PIDFD_GETFD_X,              406, "pidfd_getfd") \
	X(PPME_PIDFD_OPEN_E,               PPME_PIDFD_OPEN_X,               408, "pidfd_open") \
	X(PPME_INIT_MODULE_E,              PPME_INIT_MODULE_X,              410, "init_module") \
	X(PPME_FINIT_MODULE_E,             PPME_FINIT_MODULE_X,             412, "finit_module") \
	X(PPME_MKNOD_E,                    PPME_MKNOD_X,                    414, "mknod") \
	X(PPME_MKNODAT_E,                  PPME_MKNODAT_X,                  416, "mknodat") \
	X(PPME_NEWFSTATAT_E,               PPME_NEWFSTATAT_X,               418, "newfstatat") \
	X(PPME_PROCESS_VM_READV_E,         PPME_PROCESS_VM_READV_X,         420, "process_vm_readv") \
	X(PPME_PROCESS_VM_WRITEV_E,        PPME_PROCESS_VM_WRITEV_X,        422, "process_vm_writev") \
	X(PPME_DELETE_MODULE_E,            PPME_DELETE_MODULE_X,            424, "delete_module") \
	X(PPME_SETREUID_E,                 PPME_SETREUID_X,                 426, "setreuid") \
	X(PPME_SETREGID_E,                 PPME_SETREGID_X,                 428, "setregid") \
	X(PPME_TASK_E,                     PPME_TASK_X,                     430, "task") \
	X(PPME_TASK_FILE_PIPE_E,           PPME_TASK_FILE_PIPE_X,           432, "task_file_pipe") \
	X(PPME_TASK_FILE_MEMFD_E,          PPME_TASK_FILE_MEMFD_X,          434, "task_file_memfd") \
	X(PPME_TASK_FILE_REGULAR_E,        PPME_TASK_FILE_REGULAR_X,        436, "task_file_regular") \
	X(PPME_TASK_FILE_DIRECTORY_E,      PPME_TASK_FILE_DIRECTORY_X,      438, "task_file_directory") \
	X(PPME_TASK_FILE_SOCKET_INET_E,    PPME_TASK_FILE_SOCKET_INET_X,    440, "task_file_socket_inet") \
	X(PPME_TASK_FILE_SOCKET_INET6_E,   PPME_TASK_FILE_SOCKET_INET6_X,   442, "task_file_socket_inet6") \
	X(PPME_TASK_FILE_SOCKET_UNIX_E,    PPME_TASK_FILE_SOCKET_UNIX_X,    444, "task_file_socket_unix") \
	X(PPME_TASK_FILE_SOCKET_NETLINK_E, PPME_TASK_FILE_SOCKET_NETLINK_X, 446, "task_file_socket_netlink") \
	X(PPME_TASK_FILE_ANON_INODE_E,     PPME_TASK_FILE_ANON_INODE_X,     448, "task_file_anon_inode") \
	X(PPME_CLOSE_RANGE_E,              PPME_CLOSE_RANGE_X,              450, "close_range") \
	X(PPME_KEYCTL_E,                   PPME_KEYCTL_X,                   452, "keyctl")

/* Turns one line of the pair list into two enumerators. Only the enter number is written in the
   list; the exit number is derived as that number plus one, so a pair cannot be split. For example
   the line with 154 and "execve" becomes PPME_EXECVE_2_E = (154), PPME_EXECVE_2_X = (154) + 1,
   which is 155. The name argument is dropped here because an enumerator has no place for a string;
   it stays in the list for other expansions. The trailing comma joins one row to the next, and C++
   allows it after the last one. The macro is undefined right after its single use. */
#define MORVO_EVENT_ENUM_ROW(e, x, n, name) e = (n), x = (n) + 1,
/* The underlying type is fixed to u32, so the constants have the same width and signedness as the
   event numbers they are stored in and compared with, such as FillerRow::event and the entries of
   g_probe_events. The enum is unscoped on purpose of use: its constants convert to u32 without a
   cast and can be written straight into those tables. They also share the enclosing scope, so two
   pairs given the same constant name fail to compile. Values run from 0 to 453, the exit half of
   the last pair, 452 + 1. */
enum PpmEventType : u32 {
	/* Each value comes from the number in its own row, not from its position, so moving a row
	   changes no constant. The enum itself would accept a repeated or skipped number, since
	   enumerators may share a value; it relies on the separate compile-time check of the list for
	   that. Take care when changing a number: fold_rows() uses these values as array indexes into
	   g_ppm_events, so PPME_CONNECT_E selects row 22 there, and a new number moves the filler to
	   another row. */
	MORVO_EVENT_PAIRS(MORVO_EVENT_ENUM_ROW)
};
#undef MORVO_EVENT_ENUM_ROW

#endif
