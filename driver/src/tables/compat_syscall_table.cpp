/*
 * g_compat_syscall_table: routing of every 32-bit (AArch32 EABI) syscall
 * number, as the arm64 kernel's compat table numbers the calls
 * (arch/arm64/include/asm/unistd32.h). The rows are written by
 * scripts/gen-compat-syscalls from that header, the kernel's prototypes and
 * the native table; numbers 451 and up are the numbers every architecture
 * shares, passed to the native row of the same number.
 *
 * Constant-initialised data, read by the probes in any context.
 */
#include "compat_syscall_table.h"
#include "event_types.h"
#include "filler_rows.h"

// Maps a 32-bit syscall number, used directly as the index, to the arm64 call it corresponds to
// and to the way its events are routed. A row names a native number or COMPAT_NO_NATIVE, then a
// route: COMPAT_SAME rows carry zero flags and events and so lean on the native row, COMPAT_OWN
// rows bring their own flags and enter/exit pair, and COMPAT_GENERIC rows carry neither. The table
// is pure constant data with no start-up step. Below it, compile-time checks tie its length,
// native numbers and event pairs to the native table and the filler rows, so a mismatch they cover
// stops the build.
constexpr CompatSyscallEntry g_compat_syscall_table[] = {
	/* BEGIN ROWS */
	/*   0 */ {128, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* restart_syscall */
	/*   1 */ {93, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* exit */
	/*   2 */ {220, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_KEEP, PPME_FORK_3_E, PPME_FORK_3_X}, /* fork */
	/*   3 */ {63, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* read */
	/*   4 */ {64, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* write */
	/*   5 */ {56, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x02, 0, UF_USED | UF_SAMPLING_KEEP, PPME_OPEN_E, PPME_OPEN_X}, /* open */
	/*   6 */ {57, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* close */
	/*   7 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*   8 */ {56, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_KEEP, PPME_CREAT_E, PPME_CREAT_X}, /* creat */
	/*   9 */ {37, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_LINK_2_E, PPME_LINK_2_X}, /* link */
	/*  10 */ {35, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_UNLINK_2_E, PPME_UNLINK_2_X}, /* unlink */
	/*  11 */ {221, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* execve */
	/*  12 */ {49, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* chdir */
	/*  13 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  14 */ {33, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_MKNOD_E, PPME_MKNOD_X}, /* mknod */
	/*  15 */ {53, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_CHMOD_E, PPME_CHMOD_X}, /* chmod */
	/*  16 */ {54, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* lchown */
	/*  17 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  18 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  19 */ {62, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x02, 0, 0, 0, 0}, /* lseek */
	/*  20 */ {172, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getpid */
	/*  21 */ {40, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* mount */
	/*  22 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  23 */ {146, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setuid */
	/*  24 */ {174, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getuid */
	/*  25 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  26 */ {117, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x0f, 0, 0, 0, 0}, /* ptrace */
	/*  27 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  28 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  29 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pause */
	/*  30 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  31 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  32 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  33 */ {48, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x02, 0, UF_USED, PPME_ACCESS_E, PPME_ACCESS_X}, /* access */
	/*  34 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* nice */
	/*  35 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  36 */ {81, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sync */
	/*  37 */ {129, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* kill */
	/*  38 */ {38, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_RENAME_E, PPME_RENAME_X}, /* rename */
	/*  39 */ {34, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_MKDIR_2_E, PPME_MKDIR_2_X}, /* mkdir */
	/*  40 */ {35, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_RMDIR_2_E, PPME_RMDIR_2_X}, /* rmdir */
	/*  41 */ {23, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* dup */
	/*  42 */ {59, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_KEEP, PPME_PIPE_E, PPME_PIPE_X}, /* pipe */
	/*  43 */ {153, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* times */
	/*  44 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  45 */ {214, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* brk */
	/*  46 */ {144, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setgid */
	/*  47 */ {176, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getgid */
	/*  48 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  49 */ {175, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* geteuid */
	/*  50 */ {177, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getegid */
	/*  51 */ {89, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* acct */
	/*  52 */ {39, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x02, 0, 0, 0, 0}, /* umount2 */
	/*  53 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  54 */ {29, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* ioctl */
	/*  55 */ {25, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* fcntl */
	/*  56 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  57 */ {154, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* setpgid */
	/*  58 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  59 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  60 */ {166, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* umask */
	/*  61 */ {51, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* chroot */
	/*  62 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* ustat */
	/*  63 */ {24, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_KEEP, PPME_DUP2_E, PPME_DUP2_X}, /* dup2 */
	/*  64 */ {173, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getppid */
	/*  65 */ {155, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getpgrp */
	/*  66 */ {157, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setsid */
	/*  67 */ {134, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sigaction */
	/*  68 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  69 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  70 */ {145, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setreuid */
	/*  71 */ {143, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setregid */
	/*  72 */ {133, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sigsuspend */
	/*  73 */ {136, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sigpending */
	/*  74 */ {161, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sethostname */
	/*  75 */ {164, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setrlimit */
	/*  76 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  77 */ {165, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getrusage */
	/*  78 */ {169, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* gettimeofday */
	/*  79 */ {170, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* settimeofday */
	/*  80 */ {158, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getgroups */
	/*  81 */ {159, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setgroups */
	/*  82 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  83 */ {36, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_SYMLINK_E, PPME_SYMLINK_X}, /* symlink */
	/*  84 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  85 */ {78, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* readlink */
	/*  86 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* uselib */
	/*  87 */ {224, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* swapon */
	/*  88 */ {142, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* reboot */
	/*  89 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  90 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  91 */ {215, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* munmap */
	/*  92 */ {45, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* truncate */
	/*  93 */ {46, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* ftruncate */
	/*  94 */ {52, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* fchmod */
	/*  95 */ {55, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fchown */
	/*  96 */ {141, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getpriority */
	/*  97 */ {140, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setpriority */
	/*  98 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/*  99 */ {43, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* statfs */
	/* 100 */ {44, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fstatfs */
	/* 101 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 102 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 103 */ {116, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* syslog */
	/* 104 */ {103, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setitimer */
	/* 105 */ {102, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getitimer */
	/* 106 */ {79, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_DROP, PPME_STAT_E, PPME_STAT_X}, /* stat */
	/* 107 */ {79, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_DROP, PPME_LSTAT_E, PPME_LSTAT_X}, /* lstat */
	/* 108 */ {80, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* fstat */
	/* 109 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 110 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 111 */ {58, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* vhangup */
	/* 112 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 113 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 114 */ {260, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* wait4 */
	/* 115 */ {225, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* swapoff */
	/* 116 */ {179, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sysinfo */
	/* 117 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 118 */ {82, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fsync */
	/* 119 */ {139, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sigreturn */
	/* 120 */ {220, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* clone */
	/* 121 */ {162, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setdomainname */
	/* 122 */ {160, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* uname */
	/* 123 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 124 */ {171, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* adjtimex */
	/* 125 */ {226, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* mprotect */
	/* 126 */ {135, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sigprocmask */
	/* 127 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 128 */ {105, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* init_module */
	/* 129 */ {106, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* delete_module */
	/* 130 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 131 */ {60, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* quotactl */
	/* 132 */ {155, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getpgid */
	/* 133 */ {50, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* fchdir */
	/* 134 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 135 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sysfs */
	/* 136 */ {92, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* personality */
	/* 137 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 138 */ {151, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setfsuid */
	/* 139 */ {152, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setfsgid */
	/* 140 */ {62, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_DROP, PPME_LLSEEK_E, PPME_LLSEEK_X}, /* _llseek */
	/* 141 */ {61, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_DROP, PPME_GETDENTS_E, PPME_GETDENTS_X}, /* getdents */
	/* 142 */ {72, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x01, 0, UF_USED, PPME_SELECT_E, PPME_SELECT_X}, /* _newselect */
	/* 143 */ {32, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* flock */
	/* 144 */ {227, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* msync */
	/* 145 */ {65, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* readv */
	/* 146 */ {66, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* writev */
	/* 147 */ {156, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getsid */
	/* 148 */ {83, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fdatasync */
	/* 149 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 150 */ {228, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* mlock */
	/* 151 */ {229, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* munlock */
	/* 152 */ {230, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* mlockall */
	/* 153 */ {231, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* munlockall */
	/* 154 */ {118, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_setparam */
	/* 155 */ {121, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_getparam */
	/* 156 */ {119, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_setscheduler */
	/* 157 */ {120, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_getscheduler */
	/* 158 */ {124, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_yield */
	/* 159 */ {125, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_get_priority_max */
	/* 160 */ {126, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_get_priority_min */
	/* 161 */ {127, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_rr_get_interval */
	/* 162 */ {101, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* nanosleep */
	/* 163 */ {216, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mremap */
	/* 164 */ {147, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setresuid */
	/* 165 */ {148, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getresuid */
	/* 166 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 167 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 168 */ {73, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x04, 0, UF_USED | UF_SAMPLING_DROP, PPME_POLL_E, PPME_POLL_X}, /* poll */
	/* 169 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 170 */ {149, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setresgid */
	/* 171 */ {150, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getresgid */
	/* 172 */ {167, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* prctl */
	/* 173 */ {139, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigreturn */
	/* 174 */ {134, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigaction */
	/* 175 */ {135, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigprocmask */
	/* 176 */ {136, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigpending */
	/* 177 */ {137, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigtimedwait */
	/* 178 */ {138, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigqueueinfo */
	/* 179 */ {133, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigsuspend */
	/* 180 */ {67, COMPAT_SAME, COMPAT_ARGS_PAIR_4_5_TO_3, 0x00, 0, 0, 0, 0}, /* pread64 */
	/* 181 */ {68, COMPAT_SAME, COMPAT_ARGS_PAIR_4_5_TO_3, 0x00, 0, 0, 0, 0}, /* pwrite64 */
	/* 182 */ {54, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* chown */
	/* 183 */ {17, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* getcwd */
	/* 184 */ {90, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* capget */
	/* 185 */ {91, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* capset */
	/* 186 */ {132, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sigaltstack */
	/* 187 */ {71, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* sendfile */
	/* 188 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 189 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 190 */ {220, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_KEEP, PPME_VFORK_3_E, PPME_VFORK_3_X}, /* vfork */
	/* 191 */ {163, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* ugetrlimit */
	/* 192 */ {222, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_MMAP2_E, PPME_MMAP2_X}, /* mmap2 */
	/* 193 */ {45, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* truncate64 */
	/* 194 */ {46, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* ftruncate64 */
	/* 195 */ {79, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_DROP, PPME_STAT64_E, PPME_STAT64_X}, /* stat64 */
	/* 196 */ {79, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_DROP, PPME_LSTAT64_E, PPME_LSTAT64_X}, /* lstat64 */
	/* 197 */ {80, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_DROP, PPME_FSTAT64_E, PPME_FSTAT64_X}, /* fstat64 */
	/* 198 */ {54, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_LCHOWN_E, PPME_LCHOWN_X}, /* lchown32 */
	/* 199 */ {174, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* getuid32 */
	/* 200 */ {176, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* getgid32 */
	/* 201 */ {175, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* geteuid32 */
	/* 202 */ {177, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* getegid32 */
	/* 203 */ {145, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setreuid32 */
	/* 204 */ {143, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setregid32 */
	/* 205 */ {158, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getgroups32 */
	/* 206 */ {159, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setgroups32 */
	/* 207 */ {55, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* fchown32 */
	/* 208 */ {147, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setresuid32 */
	/* 209 */ {148, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* getresuid32 */
	/* 210 */ {149, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setresgid32 */
	/* 211 */ {150, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* getresgid32 */
	/* 212 */ {54, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED, PPME_CHOWN_E, PPME_CHOWN_X}, /* chown32 */
	/* 213 */ {146, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setuid32 */
	/* 214 */ {144, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* setgid32 */
	/* 215 */ {151, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setfsuid32 */
	/* 216 */ {152, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setfsgid32 */
	/* 217 */ {61, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* getdents64 */
	/* 218 */ {41, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pivot_root */
	/* 219 */ {232, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mincore */
	/* 220 */ {233, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* madvise */
	/* 221 */ {25, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* fcntl64 */
	/* 222 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 223 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 224 */ {178, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* gettid */
	/* 225 */ {213, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* readahead */
	/* 226 */ {5, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* setxattr */
	/* 227 */ {6, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* lsetxattr */
	/* 228 */ {7, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fsetxattr */
	/* 229 */ {8, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getxattr */
	/* 230 */ {9, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* lgetxattr */
	/* 231 */ {10, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fgetxattr */
	/* 232 */ {11, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* listxattr */
	/* 233 */ {12, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* llistxattr */
	/* 234 */ {13, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* flistxattr */
	/* 235 */ {14, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* removexattr */
	/* 236 */ {15, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* lremovexattr */
	/* 237 */ {16, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fremovexattr */
	/* 238 */ {130, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* tkill */
	/* 239 */ {71, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 1, 0, 0, 0}, /* sendfile64 */
	/* 240 */ {98, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x02, 0, 0, 0, 0}, /* futex */
	/* 241 */ {122, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_setaffinity */
	/* 242 */ {123, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_getaffinity */
	/* 243 */ {0, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* io_setup */
	/* 244 */ {1, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* io_destroy */
	/* 245 */ {4, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* io_getevents */
	/* 246 */ {2, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* io_submit */
	/* 247 */ {3, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* io_cancel */
	/* 248 */ {94, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* exit_group */
	/* 249 */ {18, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* lookup_dcookie */
	/* 250 */ {20, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x01, 0, UF_USED | UF_SAMPLING_KEEP, PPME_EPOLL_CREATE_E, PPME_EPOLL_CREATE_X}, /* epoll_create */
	/* 251 */ {21, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* epoll_ctl */
	/* 252 */ {22, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x0d, 0, UF_USED, PPME_EPOLL_WAIT_E, PPME_EPOLL_WAIT_X}, /* epoll_wait */
	/* 253 */ {234, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* remap_file_pages */
	/* 254 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 255 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 256 */ {96, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* set_tid_address */
	/* 257 */ {107, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timer_create */
	/* 258 */ {110, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timer_settime */
	/* 259 */ {108, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timer_gettime */
	/* 260 */ {109, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timer_getoverrun */
	/* 261 */ {111, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timer_delete */
	/* 262 */ {112, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_settime */
	/* 263 */ {113, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_gettime */
	/* 264 */ {114, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_getres */
	/* 265 */ {115, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_nanosleep */
	/* 266 */ {43, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* statfs64 */
	/* 267 */ {44, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fstatfs64 */
	/* 268 */ {131, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x07, 0, 0, 0, 0}, /* tgkill */
	/* 269 */ {88, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* utimes */
	/* 270 */ {223, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* arm_fadvise64_64 */
	/* 271 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pciconfig_iobase */
	/* 272 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pciconfig_read */
	/* 273 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pciconfig_write */
	/* 274 */ {180, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_open */
	/* 275 */ {181, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_unlink */
	/* 276 */ {182, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_timedsend */
	/* 277 */ {183, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_timedreceive */
	/* 278 */ {184, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_notify */
	/* 279 */ {185, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_getsetattr */
	/* 280 */ {95, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* waitid */
	/* 281 */ {198, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x07, 0, 0, 0, 0}, /* socket */
	/* 282 */ {200, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* bind */
	/* 283 */ {203, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* connect */
	/* 284 */ {201, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* listen */
	/* 285 */ {202, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* accept */
	/* 286 */ {204, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* getsockname */
	/* 287 */ {205, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* getpeername */
	/* 288 */ {199, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x07, 0, 0, 0, 0}, /* socketpair */
	/* 289 */ {206, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x01, 0, UF_USED, PPME_SEND_E, PPME_SEND_X}, /* send */
	/* 290 */ {206, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x21, 0, 0, 0, 0}, /* sendto */
	/* 291 */ {207, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x01, 0, UF_USED, PPME_RECV_E, PPME_RECV_X}, /* recv */
	/* 292 */ {207, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* recvfrom */
	/* 293 */ {210, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* shutdown */
	/* 294 */ {208, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x17, 0, 0, 0, 0}, /* setsockopt */
	/* 295 */ {209, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x07, 0, 0, 0, 0}, /* getsockopt */
	/* 296 */ {211, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* sendmsg */
	/* 297 */ {212, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* recvmsg */
	/* 298 */ {193, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* semop */
	/* 299 */ {190, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x07, 0, 0, 0, 0}, /* semget */
	/* 300 */ {191, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x07, 0, 0, 0, 0}, /* semctl */
	/* 301 */ {189, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* msgsnd */
	/* 302 */ {188, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* msgrcv */
	/* 303 */ {186, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* msgget */
	/* 304 */ {187, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* msgctl */
	/* 305 */ {196, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* shmat */
	/* 306 */ {197, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* shmdt */
	/* 307 */ {194, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* shmget */
	/* 308 */ {195, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* shmctl */
	/* 309 */ {217, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* add_key */
	/* 310 */ {218, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* request_key */
	/* 311 */ {219, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* keyctl */
	/* 312 */ {192, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* semtimedop */
	/* 313 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 314 */ {30, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* ioprio_set */
	/* 315 */ {31, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* ioprio_get */
	/* 316 */ {26, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_KEEP, PPME_INOTIFY_INIT_E, PPME_INOTIFY_INIT_X}, /* inotify_init */
	/* 317 */ {27, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* inotify_add_watch */
	/* 318 */ {28, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* inotify_rm_watch */
	/* 319 */ {235, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mbind */
	/* 320 */ {236, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* get_mempolicy */
	/* 321 */ {237, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* set_mempolicy */
	/* 322 */ {56, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* openat */
	/* 323 */ {34, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* mkdirat */
	/* 324 */ {33, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* mknodat */
	/* 325 */ {54, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x11, 0, 0, 0, 0}, /* fchownat */
	/* 326 */ {88, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* futimesat */
	/* 327 */ {79, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x09, 0, 0, 0, 0}, /* fstatat64 */
	/* 328 */ {35, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* unlinkat */
	/* 329 */ {38, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* renameat */
	/* 330 */ {37, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x15, 0, 0, 0, 0}, /* linkat */
	/* 331 */ {36, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x02, 0, 0, 0, 0}, /* symlinkat */
	/* 332 */ {78, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* readlinkat */
	/* 333 */ {53, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* fchmodat */
	/* 334 */ {48, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* faccessat */
	/* 335 */ {72, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pselect6 */
	/* 336 */ {73, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* ppoll */
	/* 337 */ {97, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* unshare */
	/* 338 */ {99, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* set_robust_list */
	/* 339 */ {100, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* get_robust_list */
	/* 340 */ {76, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* splice */
	/* 341 */ {84, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sync_file_range2 */
	/* 342 */ {77, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* tee */
	/* 343 */ {75, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* vmsplice */
	/* 344 */ {239, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* move_pages */
	/* 345 */ {168, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getcpu */
	/* 346 */ {22, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* epoll_pwait */
	/* 347 */ {104, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* kexec_load */
	/* 348 */ {88, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* utimensat */
	/* 349 */ {74, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x01, 0, UF_USED | UF_SAMPLING_KEEP, PPME_SIGNALFD_E, PPME_SIGNALFD_X}, /* signalfd */
	/* 350 */ {85, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* timerfd_create */
	/* 351 */ {19, COMPAT_OWN, COMPAT_ARGS_PLAIN, 0x00, 0, UF_USED | UF_SAMPLING_KEEP, PPME_EVENTFD_E, PPME_EVENTFD_X}, /* eventfd */
	/* 352 */ {47, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fallocate */
	/* 353 */ {86, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timerfd_settime */
	/* 354 */ {87, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timerfd_gettime */
	/* 355 */ {74, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x09, 0, 0, 0, 0}, /* signalfd4 */
	/* 356 */ {19, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x02, 0, 0, 0, 0}, /* eventfd2 */
	/* 357 */ {20, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* epoll_create1 */
	/* 358 */ {24, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x04, 0, 0, 0, 0}, /* dup3 */
	/* 359 */ {59, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x02, 0, 0, 0, 0}, /* pipe2 */
	/* 360 */ {26, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* inotify_init1 */
	/* 361 */ {69, COMPAT_SAME, COMPAT_ARGS_PAIR_3_4_TO_3, 0x00, 0, 0, 0, 0}, /* preadv */
	/* 362 */ {70, COMPAT_SAME, COMPAT_ARGS_PAIR_3_4_TO_3, 0x00, 0, 0, 0, 0}, /* pwritev */
	/* 363 */ {240, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_tgsigqueueinfo */
	/* 364 */ {241, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* perf_event_open */
	/* 365 */ {243, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* recvmmsg */
	/* 366 */ {242, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x09, 0, 0, 0, 0}, /* accept4 */
	/* 367 */ {262, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fanotify_init */
	/* 368 */ {263, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fanotify_mark */
	/* 369 */ {261, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* prlimit64 */
	/* 370 */ {264, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* name_to_handle_at */
	/* 371 */ {265, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* open_by_handle_at */
	/* 372 */ {266, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_adjtime */
	/* 373 */ {267, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* syncfs */
	/* 374 */ {269, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* sendmmsg */
	/* 375 */ {268, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* setns */
	/* 376 */ {270, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* process_vm_readv */
	/* 377 */ {271, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* process_vm_writev */
	/* 378 */ {272, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* kcmp */
	/* 379 */ {273, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* finit_module */
	/* 380 */ {274, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_setattr */
	/* 381 */ {275, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_getattr */
	/* 382 */ {276, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* renameat2 */
	/* 383 */ {277, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* seccomp */
	/* 384 */ {278, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* getrandom */
	/* 385 */ {279, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* memfd_create */
	/* 386 */ {280, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* bpf */
	/* 387 */ {281, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x11, 0, 0, 0, 0}, /* execveat */
	/* 388 */ {282, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* userfaultfd */
	/* 389 */ {283, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* membarrier */
	/* 390 */ {284, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x04, 0, 0, 0, 0}, /* mlock2 */
	/* 391 */ {285, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x05, 0, 0, 0, 0}, /* copy_file_range */
	/* 392 */ {286, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* preadv2 */
	/* 393 */ {287, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pwritev2 */
	/* 394 */ {288, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pkey_mprotect */
	/* 395 */ {289, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pkey_alloc */
	/* 396 */ {290, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pkey_free */
	/* 397 */ {291, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* statx */
	/* 398 */ {293, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rseq */
	/* 399 */ {292, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* io_pgetevents */
	/* 400 */ {238, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* migrate_pages */
	/* 401 */ {294, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* kexec_file_load */
	/* 402 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 403 */ {113, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_gettime64 */
	/* 404 */ {112, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_settime64 */
	/* 405 */ {266, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_adjtime64 */
	/* 406 */ {114, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_getres_time64 */
	/* 407 */ {115, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* clock_nanosleep_time64 */
	/* 408 */ {108, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timer_gettime64 */
	/* 409 */ {110, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timer_settime64 */
	/* 410 */ {87, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timerfd_gettime64 */
	/* 411 */ {86, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* timerfd_settime64 */
	/* 412 */ {88, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* utimensat_time64 */
	/* 413 */ {72, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pselect6_time64 */
	/* 414 */ {73, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 1, 0, 0, 0}, /* ppoll_time64 */
	/* 415 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 416 */ {292, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* io_pgetevents_time64 */
	/* 417 */ {243, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* recvmmsg_time64 */
	/* 418 */ {182, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_timedsend_time64 */
	/* 419 */ {183, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mq_timedreceive_time64 */
	/* 420 */ {192, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* semtimedop_time64 */
	/* 421 */ {137, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* rt_sigtimedwait_time64 */
	/* 422 */ {98, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x02, 0, 0, 0, 0}, /* futex_time64 */
	/* 423 */ {127, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* sched_rr_get_interval_time64 */
	/* 424 */ {424, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* pidfd_send_signal */
	/* 425 */ {425, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* io_uring_setup */
	/* 426 */ {426, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* io_uring_enter */
	/* 427 */ {427, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* io_uring_register */
	/* 428 */ {428, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* open_tree */
	/* 429 */ {429, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* move_mount */
	/* 430 */ {430, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fsopen */
	/* 431 */ {431, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x11, 0, 0, 0, 0}, /* fsconfig */
	/* 432 */ {432, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fsmount */
	/* 433 */ {433, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* fspick */
	/* 434 */ {434, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* pidfd_open */
	/* 435 */ {435, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* clone3 */
	/* 436 */ {436, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x00, 0, 0, 0, 0}, /* close_range */
	/* 437 */ {437, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x01, 0, 0, 0, 0}, /* openat2 */
	/* 438 */ {438, COMPAT_SAME, COMPAT_ARGS_PLAIN, 0x03, 0, 0, 0, 0}, /* pidfd_getfd */
	/* 439 */ {439, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* faccessat2 */
	/* 440 */ {440, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* process_madvise */
	/* 441 */ {441, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* epoll_pwait2 */
	/* 442 */ {442, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* mount_setattr */
	/* 443 */ {443, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* quotactl_fd */
	/* 444 */ {444, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* landlock_create_ruleset */
	/* 445 */ {445, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* landlock_add_rule */
	/* 446 */ {446, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* landlock_restrict_self */
	/* 447 */ {COMPAT_NO_NATIVE, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 448 */ {448, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* process_mrelease */
	/* 449 */ {449, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* futex_waitv */
	/* 450 */ {450, COMPAT_GENERIC, 0, 0, 0, 0, 0}, /* set_mempolicy_home_node */
	/* 451 */ {451, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 452 */ {452, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 453 */ {453, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 454 */ {454, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 455 */ {455, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 456 */ {456, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 457 */ {457, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 458 */ {458, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 459 */ {459, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 460 */ {460, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 461 */ {461, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 462 */ {462, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 463 */ {463, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 464 */ {464, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 465 */ {465, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 466 */ {466, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 467 */ {467, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 468 */ {468, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 469 */ {469, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 470 */ {470, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 471 */ {471, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 472 */ {472, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 473 */ {473, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 474 */ {474, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 475 */ {475, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 476 */ {476, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 477 */ {477, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 478 */ {478, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 479 */ {479, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 480 */ {480, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 481 */ {481, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 482 */ {482, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 483 */ {483, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 484 */ {484, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 485 */ {485, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 486 */ {486, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 487 */ {487, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 488 */ {488, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 489 */ {489, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 490 */ {490, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 491 */ {491, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 492 */ {492, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 493 */ {493, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 494 */ {494, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 495 */ {495, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 496 */ {496, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 497 */ {497, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 498 */ {498, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 499 */ {499, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 500 */ {500, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 501 */ {501, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 502 */ {502, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 503 */ {503, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 504 */ {504, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 505 */ {505, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 506 */ {506, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 507 */ {507, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 508 */ {508, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 509 */ {509, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 510 */ {510, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* 511 */ {511, COMPAT_GENERIC, 0, 0, 0, 0, 0},
	/* END ROWS */
};
// The array takes its length from the rows themselves, so a lost or doubled row would otherwise
// just change its size unnoticed. Rows 0 to 511 make 512 entries, and the constant must equal
// that; extending the table means changing both together. The check counts only: two rows that
// have changed places, or one row dropped and another added elsewhere, keep the total and pass.
static_assert(ARRAY_SIZE(g_compat_syscall_table) == COMPAT_SYSCALL_TABLE_SIZE);

namespace {

/* Every row names a native row or none; every event pair it routes to of
 * its own has its filler row and is a pair. */
constexpr bool rows_are_consistent()
{
	// The walk stops at the first bad row and yields only false, so a failed build does not say
	// which row is at fault; look first at the rows changed last. Generic rows meet only the
	// native-number check below, since the other two tests apply to COMPAT_SAME and COMPAT_OWN.
	// Flags or events put by mistake into a generic or COMPAT_SAME row are not noticed here.
	for (const CompatSyscallEntry &c : g_compat_syscall_table) {
		// COMPAT_NO_NATIVE is a marker and not an index, so it is let through before the bound is
		// applied. Any other value has to be a valid index into the native table. Zero is a real
		// number here, as io_setup (243) names native 0, so it cannot stand for "none". The
		// highest value in use is 511, in the last row, so the native table needs at least 512
		// entries; making it smaller fails here because rows 451 to 511 name their own number.
		if (c.native_nr != COMPAT_NO_NATIVE && c.native_nr >= SYSCALL_TABLE_SIZE)
			return false;
		// A COMPAT_SAME row has no flags or events of its own, so without a native number there
		// would be nothing to take them from. The other two routes may carry COMPAT_NO_NATIVE:
		// generic rows do so for numbers such as 7 or pause (29), and a COMPAT_OWN row would pass
		// too, although each one in the table at present names a native call.
		if (c.route == COMPAT_SAME && c.native_nr == COMPAT_NO_NATIVE)
			return false;
		// Three conditions hold for a row with its own events. UF_USED must be among the flags,
		// tested as a bit so that additions such as UF_SAMPLING_KEEP or UF_SAMPLING_DROP do not
		// matter. The exit event must have a filler row; the enter event is not looked up. The
		// exit event must also be the number right after the enter event, so PPME_FORK_3_X has to
		// equal PPME_FORK_3_E + 1. That last test catches a swapped pair, an enter event repeated
		// as its own exit, and halves taken from two different calls, such as PPME_STAT_E with
		// PPME_LSTAT_X.
		if (c.route == COMPAT_OWN &&
		    (!(c.flags & UF_USED) || !has_filler_row(c.exit_event) || c.exit_event != c.enter_event + 1))
			return false;
	}
	// True means that the rows agree with the tables they refer to, not that they are the right
	// rows. A call routed to a wrong native number that is still in range, or given another call's
	// complete event pair, reaches this point as well. Shared native numbers are not rejected,
	// because rows such as stat (106) and lstat (107) both name 79 on purpose.
	return true;
}
// The whole walk runs during compilation and costs the probes nothing. It has to come after the
// table, whose values must be known for the function to be evaluated as a constant. When a
// COMPAT_OWN row gets a new event pair, the filler row for its exit event has to exist in the same
// build, or this line fails.
static_assert(rows_are_consistent());

} // namespace
