/*
 * g_syscall_table: routing of every native (arm64) system-call number to its
 * events, drop flags and platform-neutral syscall code; and g_ia32_64_map,
 * the 32-bit x86 to 64-bit x86 syscall-number map, which nothing on this
 * platform consults (32-bit tasks are not captured).
 *
 * Constant-initialised data, read by the probes in any context.
 */
#include "syscall_table.h"
#include "event_types.h"
#include "filler_rows.h"

// Rows are found by position alone: the number in front of each is only a comment, so adding or
// removing one shifts the routing of every later call. Native 63 (read) gives UF_USED, its enter
// and exit events and code 3. A row such as {0, 0, 0, 159} has no events of its own but keeps the
// code that names the call, while {} leaves even the code 0. The compile-time checks below hold
// the row count and the filler rows to this table, and the x86 map after them uses a separate
// numbering. The header's extern declaration gives this constexpr array external linkage.
constexpr SyscallEntry g_syscall_table[] = {
	/* 0 */ {0, 0, 0, 159},
	/* 1 */ {0, 0, 0, 160},
	/* 2 */ {0, 0, 0, 162},
	/* 3 */ {0, 0, 0, 163},
	/* 4 */ {0, 0, 0, 161},
	/* 5 */ {0, 0, 0, 141},
	/* 6 */ {0, 0, 0, 142},
	/* 7 */ {0, 0, 0, 143},
	/* 8 */ {0, 0, 0, 144},
	/* 9 */ {0, 0, 0, 145},
	/* 10 */ {0, 0, 0, 146},
	/* 11 */ {0, 0, 0, 147},
	/* 12 */ {0, 0, 0, 148},
	/* 13 */ {0, 0, 0, 149},
	/* 14 */ {0, 0, 0, 150},
	/* 15 */ {0, 0, 0, 151},
	/* 16 */ {0, 0, 0, 152},
	/* 17 */ {UF_USED | UF_SAMPLING_DROP, PPME_GETCWD_E, PPME_GETCWD_X, 113}, /* getcwd */
	/* 18 */ {0, 0, 0, 365},
	/* 19 */ {UF_USED | UF_SAMPLING_KEEP, PPME_EVENTFD2_E, PPME_EVENTFD2_X, 226}, /* eventfd2 */
	/* 20 */ {UF_USED | UF_SAMPLING_KEEP, PPME_EPOLL_CREATE1_E, PPME_EPOLL_CREATE1_X, 227}, /* epoll_create1 */
	/* 21 */ {0, 0, 0, 166},
	/* 22 */ {0, 0, 0, 218},
	/* 23 */ {UF_USED | UF_SAMPLING_KEEP, PPME_DUP_2_E, PPME_DUP_2_X, 29}, /* dup */
	/* 24 */ {UF_USED | UF_SAMPLING_KEEP, PPME_DUP3_E, PPME_DUP3_X, 228}, /* dup3 */
	/* 25 */ {UF_USED, PPME_FCNTL_E, PPME_FCNTL_X, 35}, /* fcntl */
	/* 26 */ {UF_USED | UF_SAMPLING_KEEP, PPME_INOTIFY_INIT1_E, PPME_INOTIFY_INIT1_X, 230}, /* inotify_init1 */
	/* 27 */ {0, 0, 0, 195},
	/* 28 */ {0, 0, 0, 196},
	/* 29 */ {UF_USED | UF_SAMPLING_DROP, PPME_IOCTL_2_E, PPME_IOCTL_2_X, 34}, /* ioctl */
	/* 30 */ {0, 0, 0, 192},
	/* 31 */ {0, 0, 0, 193},
	/* 32 */ {UF_USED | UF_SAMPLING_DROP, PPME_FLOCK_E, PPME_FLOCK_X, 85}, /* flock */
	/* 33 */ {UF_USED, PPME_MKNODAT_E, PPME_MKNODAT_X, 199}, /* mknodat */
	/* 34 */ {UF_USED, PPME_MKDIRAT_E, PPME_MKDIRAT_X, 198}, /* mkdirat */
	/* 35 */ {UF_USED, PPME_UNLINKAT_2_E, PPME_UNLINKAT_2_X, 202}, /* unlinkat */
	/* 36 */ {UF_USED, PPME_SYMLINKAT_E, PPME_SYMLINKAT_X, 205}, /* symlinkat */
	/* 37 */ {UF_USED, PPME_LINKAT_2_E, PPME_LINKAT_2_X, 204}, /* linkat */
	/* 38 */ {UF_USED, PPME_RENAMEAT_E, PPME_RENAMEAT_X, 203}, /* renameat */
	/* 39 */ {UF_USED, PPME_UMOUNT2_E, PPME_UMOUNT2_X, 323}, /* umount2 */
	/* 40 */ {UF_USED, PPME_MOUNT_E, PPME_MOUNT_X, 17}, /* mount */
	/* 41 */ {0, 0, 0, 137},
	/* 42 */ {0, 0, 0, 378},
	/* 43 */ {0, 0, 0, 62},
	/* 44 */ {0, 0, 0, 63},
	/* 45 */ {0, 0, 0, 57},
	/* 46 */ {0, 0, 0, 58},
	/* 47 */ {0, 0, 0, 299},
	/* 48 */ {0, 0, 0, 208},
	/* 49 */ {UF_USED | UF_SAMPLING_KEEP, PPME_CHDIR_E, PPME_CHDIR_X, 10}, /* chdir */
	/* 50 */ {UF_USED | UF_SAMPLING_KEEP, PPME_FCHDIR_E, PPME_FCHDIR_X, 80}, /* fchdir */
	/* 51 */ {UF_USED | UF_SAMPLING_KEEP, PPME_CHROOT_E, PPME_CHROOT_X, 38}, /* chroot */
	/* 52 */ {UF_USED, PPME_FCHMOD_E, PPME_FCHMOD_X, 59}, /* fchmod */
	/* 53 */ {UF_USED, PPME_FCHMODAT_E, PPME_FCHMODAT_X, 207}, /* fchmodat */
	/* 54 */ {UF_USED, PPME_FCHOWNAT_E, PPME_FCHOWNAT_X, 200}, /* fchownat */
	/* 55 */ {UF_USED, PPME_FCHOWN_E, PPME_FCHOWN_X, 127}, /* fchown */
	/* 56 */ {UF_USED | UF_SAMPLING_KEEP, PPME_OPENAT_2_E, PPME_OPENAT_2_X, 197}, /* openat */
	/* 57 */ {UF_USED | UF_SAMPLING_KEEP, PPME_CLOSE_E, PPME_CLOSE_X, 6}, /* close */
	/* 58 */ {0, 0, 0, 68},
	/* 59 */ {UF_USED | UF_SAMPLING_KEEP, PPME_PIPE2_E, PPME_PIPE2_X, 229}, /* pipe2 */
	/* 60 */ {UF_USED, PPME_QUOTACTL_E, PPME_QUOTACTL_X, 78}, /* quotactl */
	/* 61 */ {UF_USED | UF_SAMPLING_DROP, PPME_GETDENTS64_E, PPME_GETDENTS64_X, 240}, /* getdents64 */
	/* 62 */ {UF_USED | UF_SAMPLING_DROP, PPME_LSEEK_E, PPME_LSEEK_X, 15}, /* lseek */
	/* 63 */ {UF_USED, PPME_READ_E, PPME_READ_X, 3}, /* read */
	/* 64 */ {UF_USED, PPME_WRITE_E, PPME_WRITE_X, 4}, /* write */
	/* 65 */ {UF_USED, PPME_READV_E, PPME_READV_X, 87}, /* readv */
	/* 66 */ {UF_USED, PPME_WRITEV_E, PPME_WRITEV_X, 88}, /* writev */
	/* 67 */ {UF_USED, PPME_PREAD_E, PPME_PREAD_X, 294}, /* pread */
	/* 68 */ {UF_USED, PPME_PWRITE_E, PPME_PWRITE_X, 295}, /* pwrite */
	/* 69 */ {UF_USED, PPME_PREADV_E, PPME_PREADV_X, 231}, /* preadv */
	/* 70 */ {UF_USED, PPME_PWRITEV_E, PPME_PWRITEV_X, 232}, /* pwritev */
	/* 71 */ {UF_USED, PPME_SENDFILE_E, PPME_SENDFILE_X, 116}, /* sendfile */
	/* 72 */ {0, 0, 0, 209},
	/* 73 */ {UF_USED | UF_SAMPLING_DROP, PPME_PPOLL_E, PPME_PPOLL_X, 210}, /* ppoll */
	/* 74 */ {UF_USED | UF_SAMPLING_KEEP, PPME_SIGNALFD4_E, PPME_SIGNALFD4_X, 225}, /* signalfd4 */
	/* 75 */ {0, 0, 0, 216},
	/* 76 */ {UF_USED, PPME_SPLICE_E, PPME_SPLICE_X, 214}, /* splice */
	/* 77 */ {0, 0, 0, 215},
	/* 78 */ {0, 0, 0, 206},
	/* 79 */ {UF_USED | UF_SAMPLING_DROP, PPME_NEWFSTATAT_E, PPME_NEWFSTATAT_X, 300}, /* newfstatat */
	/* 80 */ {UF_USED | UF_SAMPLING_DROP, PPME_FSTAT_E, PPME_FSTAT_X, 20}, /* fstat */
	/* 81 */ {0, 0, 0, 24},
	/* 82 */ {0, 0, 0, 72},
	/* 83 */ {0, 0, 0, 90},
	/* 84 */ {0, 0, 0, 388},
	/* 85 */ {UF_USED | UF_SAMPLING_KEEP, PPME_TIMERFD_CREATE_E, PPME_TIMERFD_CREATE_X, 221}, /* timerfd_create */
	/* 86 */ {0, 0, 0, 223},
	/* 87 */ {0, 0, 0, 224},
	/* 88 */ {0, 0, 0, 219},
	/* 89 */ {0, 0, 0, 33},
	/* 90 */ {0, 0, 0, 114},
	/* 91 */ {UF_USED, PPME_CAPSET_E, PPME_CAPSET_X, 115}, /* capset */
	/* 92 */ {0, 0, 0, 82},
	/* 93 */ {0, 0, 0, 2},
	/* 94 */ {0, 0, 0, 164},
	/* 95 */ {0, 0, 0, 188},
	/* 96 */ {0, 0, 0, 169},
	/* 97 */ {UF_USED | UF_SAMPLING_DROP, PPME_UNSHARE_E, PPME_UNSHARE_X, 211}, /* unshare */
	/* 98 */ {UF_USED | UF_SAMPLING_DROP, PPME_FUTEX_E, PPME_FUTEX_X, 154}, /* futex */
	/* 99 */ {0, 0, 0, 212},
	/* 100 */ {0, 0, 0, 213},
	/* 101 */ {UF_USED | UF_SAMPLING_DROP, PPME_NANOSLEEP_E, PPME_NANOSLEEP_X, 103}, /* nanosleep */
	/* 102 */ {0, 0, 0, 66},
	/* 103 */ {0, 0, 0, 65},
	/* 104 */ {0, 0, 0, 187},
	/* 105 */ {UF_USED, PPME_INIT_MODULE_E, PPME_INIT_MODULE_X, 76}, /* init_module */
	/* 106 */ {UF_USED, PPME_DELETE_MODULE_E, PPME_DELETE_MODULE_X, 77}, /* delete_module */
	/* 107 */ {0, 0, 0, 170},
	/* 108 */ {0, 0, 0, 172},
	/* 109 */ {0, 0, 0, 173},
	/* 110 */ {0, 0, 0, 171},
	/* 111 */ {0, 0, 0, 174},
	/* 112 */ {0, 0, 0, 175},
	/* 113 */ {0, 0, 0, 176},
	/* 114 */ {0, 0, 0, 177},
	/* 115 */ {0, 0, 0, 178},
	/* 116 */ {0, 0, 0, 64},
	/* 117 */ {UF_USED, PPME_PTRACE_E, PPME_PTRACE_X, 18}, /* ptrace */
	/* 118 */ {0, 0, 0, 95},
	/* 119 */ {0, 0, 0, 97},
	/* 120 */ {0, 0, 0, 98},
	/* 121 */ {0, 0, 0, 96},
	/* 122 */ {0, 0, 0, 155},
	/* 123 */ {0, 0, 0, 156},
	/* 124 */ {0, 0, 0, 99},
	/* 125 */ {0, 0, 0, 100},
	/* 126 */ {0, 0, 0, 101},
	/* 127 */ {0, 0, 0, 102},
	/* 128 */ {0, 0, 0, 1},
	/* 129 */ {UF_USED, PPME_KILL_E, PPME_KILL_X, 25}, /* kill */
	/* 130 */ {UF_USED, PPME_TKILL_E, PPME_TKILL_X, 153}, /* tkill */
	/* 131 */ {UF_USED, PPME_TGKILL_E, PPME_TGKILL_X, 179}, /* tgkill */
	/* 132 */ {0, 0, 0, 317},
	/* 133 */ {0, 0, 0, 112},
	/* 134 */ {0, 0, 0, 107},
	/* 135 */ {0, 0, 0, 108},
	/* 136 */ {0, 0, 0, 109},
	/* 137 */ {0, 0, 0, 110},
	/* 138 */ {0, 0, 0, 111},
	/* 139 */ {0, 0, 0, 298},
	/* 140 */ {0, 0, 0, 61},
	/* 141 */ {0, 0, 0, 60},
	/* 142 */ {0, 0, 0, 54},
	/* 143 */ {UF_USED, PPME_SETREGID_E, PPME_SETREGID_X, 124}, /* setregid */
	/* 144 */ {UF_USED, PPME_SETGID_E, PPME_SETGID_X, 134}, /* setgid */
	/* 145 */ {UF_USED, PPME_SETREUID_E, PPME_SETREUID_X, 123}, /* setreuid */
	/* 146 */ {UF_USED, PPME_SETUID_E, PPME_SETUID_X, 133}, /* setuid */
	/* 147 */ {UF_USED, PPME_SETRESUID_E, PPME_SETRESUID_X, 128}, /* setresuid */
	/* 148 */ {UF_USED, PPME_GETRESUID_E, PPME_GETRESUID_X, 129}, /* getresuid */
	/* 149 */ {UF_USED, PPME_SETRESGID_E, PPME_SETRESGID_X, 130}, /* setresgid */
	/* 150 */ {UF_USED, PPME_GETRESGID_E, PPME_GETRESGID_X, 131}, /* getresgid */
	/* 151 */ {0, 0, 0, 135},
	/* 152 */ {0, 0, 0, 136},
	/* 153 */ {0, 0, 0, 31},
	/* 154 */ {UF_USED | UF_SAMPLING_DROP, PPME_SETPGID_E, PPME_SETPGID_X, 36}, /* setpgid */
	/* 155 */ {0, 0, 0, 79},
	/* 156 */ {0, 0, 0, 89},
	/* 157 */ {UF_USED, PPME_SETSID_E, PPME_SETSID_X, 43}, /* setsid */
	/* 158 */ {0, 0, 0, 125},
	/* 159 */ {0, 0, 0, 126},
	/* 160 */ {0, 0, 0, 67},
	/* 161 */ {0, 0, 0, 44},
	/* 162 */ {0, 0, 0, 73},
	/* 163 */ {UF_USED, PPME_GETRLIMIT_E, PPME_GETRLIMIT_X, 117}, /* getrlimit */
	/* 164 */ {UF_USED | UF_SAMPLING_KEEP, PPME_SETRLIMIT_E, PPME_SETRLIMIT_X, 45}, /* setrlimit */
	/* 165 */ {0, 0, 0, 46},
	/* 166 */ {0, 0, 0, 37},
	/* 167 */ {UF_USED | UF_SAMPLING_KEEP, PPME_PRCTL_E, PPME_PRCTL_X, 106}, /* prctl */
	/* 168 */ {0, 0, 0, 217},
	/* 169 */ {0, 0, 0, 47},
	/* 170 */ {0, 0, 0, 48},
	/* 171 */ {0, 0, 0, 74},
	/* 172 */ {0, 0, 0, 16},
	/* 173 */ {0, 0, 0, 41},
	/* 174 */ {UF_USED, PPME_GETUID_E, PPME_GETUID_X, 119}, /* getuid */
	/* 175 */ {UF_USED, PPME_GETEUID_E, PPME_GETEUID_X, 121}, /* geteuid */
	/* 176 */ {UF_USED, PPME_GETGID_E, PPME_GETGID_X, 120}, /* getgid */
	/* 177 */ {UF_USED, PPME_GETEGID_E, PPME_GETEGID_X, 122}, /* getegid */
	/* 178 */ {0, 0, 0, 140},
	/* 179 */ {0, 0, 0, 71},
	/* 180 */ {0, 0, 0, 181},
	/* 181 */ {0, 0, 0, 182},
	/* 182 */ {0, 0, 0, 183},
	/* 183 */ {0, 0, 0, 184},
	/* 184 */ {0, 0, 0, 185},
	/* 185 */ {0, 0, 0, 186},
	/* 186 */ {0, 0, 0, 264},
	/* 187 */ {0, 0, 0, 265},
	/* 188 */ {0, 0, 0, 263},
	/* 189 */ {0, 0, 0, 262},
	/* 190 */ {UF_USED | UF_SAMPLING_DROP, PPME_SEMGET_E, PPME_SEMGET_X, 260}, /* semget */
	/* 191 */ {UF_USED | UF_SAMPLING_DROP, PPME_SEMCTL_E, PPME_SEMCTL_X, 261}, /* semctl */
	/* 192 */ {0, 0, 0, 371},
	/* 193 */ {UF_USED | UF_SAMPLING_DROP, PPME_SEMOP_E, PPME_SEMOP_X, 259}, /* semop */
	/* 194 */ {0, 0, 0, 267},
	/* 195 */ {0, 0, 0, 268},
	/* 196 */ {0, 0, 0, 297},
	/* 197 */ {0, 0, 0, 266},
	/* 198 */ {UF_USED | UF_SAMPLING_KEEP, PPME_SOCKET_E, PPME_SOCKET_X, 241}, /* socket */
	/* 199 */ {UF_USED | UF_SAMPLING_KEEP, PPME_SOCKETPAIR_E, PPME_SOCKETPAIR_X, 248}, /* socketpair */
	/* 200 */ {UF_USED | UF_SAMPLING_KEEP, PPME_BIND_E, PPME_BIND_X, 242}, /* bind */
	/* 201 */ {UF_USED, PPME_LISTEN_E, PPME_LISTEN_X, 244}, /* listen */
	/* 202 */ {UF_USED, PPME_ACCEPT_3_E, PPME_ACCEPT_3_X, 245}, /* accept */
	/* 203 */ {UF_USED, PPME_CONNECT_E, PPME_CONNECT_X, 243}, /* connect */
	/* 204 */ {UF_USED | UF_SAMPLING_DROP, PPME_GETSOCKNAME_E, PPME_GETSOCKNAME_X, 246}, /* getsockname */
	/* 205 */ {UF_USED | UF_SAMPLING_DROP, PPME_GETPEERNAME_E, PPME_GETPEERNAME_X, 247}, /* getpeername */
	/* 206 */ {UF_USED, PPME_SENDTO_E, PPME_SENDTO_X, 249}, /* sendto */
	/* 207 */ {UF_USED, PPME_RECVFROM_E, PPME_RECVFROM_X, 250}, /* recvfrom */
	/* 208 */ {UF_USED, PPME_SETSOCKOPT_E, PPME_SETSOCKOPT_X, 252}, /* setsockopt */
	/* 209 */ {UF_USED, PPME_GETSOCKOPT_E, PPME_GETSOCKOPT_X, 253}, /* getsockopt */
	/* 210 */ {UF_USED, PPME_SHUTDOWN_E, PPME_SHUTDOWN_X, 251}, /* shutdown */
	/* 211 */ {UF_USED, PPME_SENDMSG_E, PPME_SENDMSG_X, 254}, /* sendmsg */
	/* 212 */ {UF_USED, PPME_RECVMSG_E, PPME_RECVMSG_X, 256}, /* recvmsg */
	/* 213 */ {0, 0, 0, 373},
	/* 214 */ {UF_USED | UF_SAMPLING_DROP, PPME_BRK_2_E, PPME_BRK_2_X, 32}, /* brk */
	/* 215 */ {UF_USED | UF_SAMPLING_DROP, PPME_MUNMAP_E, PPME_MUNMAP_X, 56}, /* munmap */
	/* 216 */ {0, 0, 0, 104},
	/* 217 */ {0, 0, 0, 189},
	/* 218 */ {0, 0, 0, 190},
	/* 219 */ {UF_USED, PPME_KEYCTL_E, PPME_KEYCTL_X, 191}, /* keyctl */
	/* 220 */ {UF_USED | UF_SAMPLING_KEEP, PPME_CLONE_4_E, PPME_CLONE_4_X, 327}, /* clone */
	/* 221 */ {UF_USED | UF_SAMPLING_KEEP, PPME_EXECVE_8_E, PPME_EXECVE_8_X, 324}, /* execve */
	/* 222 */ {UF_USED, PPME_MMAP_E, PPME_MMAP_X, 55}, /* mmap */
	/* 223 */ {0, 0, 0, 319},
	/* 224 */ {0, 0, 0, 53},
	/* 225 */ {0, 0, 0, 70},
	/* 226 */ {UF_USED, PPME_MPROTECT_E, PPME_MPROTECT_X, 75}, /* mprotect */
	/* 227 */ {0, 0, 0, 86},
	/* 228 */ {UF_USED, PPME_MLOCK_E, PPME_MLOCK_X, 91}, /* mlock */
	/* 229 */ {UF_USED, PPME_MUNLOCK_E, PPME_MUNLOCK_X, 92}, /* munlock */
	/* 230 */ {UF_USED, PPME_MLOCKALL_E, PPME_MLOCKALL_X, 93}, /* mlockall */
	/* 231 */ {UF_USED, PPME_MUNLOCKALL_E, PPME_MUNLOCKALL_X, 94}, /* munlockall */
	/* 232 */ {0, 0, 0, 138},
	/* 233 */ {0, 0, 0, 139},
	/* 234 */ {0, 0, 0, 168},
	/* 235 */ {0, 0, 0, 363},
	/* 236 */ {0, 0, 0, 387},
	/* 237 */ {0, 0, 0, 368},
	/* 238 */ {0, 0, 0, 357},
	/* 239 */ {0, 0, 0, 358},
	/* 240 */ {0, 0, 0, 233},
	/* 241 */ {0, 0, 0, 234},
	/* 242 */ {UF_USED, PPME_ACCEPT4_E, PPME_ACCEPT4_X, 258}, /* accept4 */
	/* 243 */ {UF_USED, PPME_RECVMMSG_E, PPME_RECVMMSG_X, 257}, /* recvmmsg */
	/* 244 */ {},
	/* 245 */ {},
	/* 246 */ {},
	/* 247 */ {},
	/* 248 */ {},
	/* 249 */ {},
	/* 250 */ {},
	/* 251 */ {},
	/* 252 */ {},
	/* 253 */ {},
	/* 254 */ {},
	/* 255 */ {},
	/* 256 */ {},
	/* 257 */ {},
	/* 258 */ {},
	/* 259 */ {},
	/* 260 */ {0, 0, 0, 69},
	/* 261 */ {UF_USED | UF_SAMPLING_KEEP, PPME_PRLIMIT_E, PPME_PRLIMIT_X, 236}, /* prlimit */
	/* 262 */ {0, 0, 0, 235},
	/* 263 */ {0, 0, 0, 393},
	/* 264 */ {0, 0, 0, 376},
	/* 265 */ {UF_USED, PPME_OPEN_BY_HANDLE_AT_E, PPME_OPEN_BY_HANDLE_AT_X, 329}, /* open_by_handle_at */
	/* 266 */ {0, 0, 0, 237},
	/* 267 */ {0, 0, 0, 238},
	/* 268 */ {UF_USED, PPME_SETNS_E, PPME_SETNS_X, 239}, /* setns */
	/* 269 */ {UF_USED, PPME_SENDMMSG_E, PPME_SENDMMSG_X, 255}, /* sendmmsg */
	/* 270 */ {UF_USED, PPME_PROCESS_VM_READV_E, PPME_PROCESS_VM_READV_X, 301}, /* process_vm_readv */
	/* 271 */ {UF_USED, PPME_PROCESS_VM_WRITEV_E, PPME_PROCESS_VM_WRITEV_X, 302}, /* process_vm_writev */
	/* 272 */ {0, 0, 0, 361},
	/* 273 */ {UF_USED, PPME_FINIT_MODULE_E, PPME_FINIT_MODULE_X, 314}, /* finit_module */
	/* 274 */ {0, 0, 0, 362},
	/* 275 */ {0, 0, 0, 383},
	/* 276 */ {UF_USED, PPME_RENAMEAT2_E, PPME_RENAMEAT2_X, 320}, /* renameat2 */
	/* 277 */ {UF_USED, PPME_SECCOMP_E, PPME_SECCOMP_X, 316}, /* seccomp */
	/* 278 */ {0, 0, 0, 318},
	/* 279 */ {UF_USED, PPME_MEMFD_CREATE_E, PPME_MEMFD_CREATE_X, 342}, /* memfd_create */
	/* 280 */ {UF_USED, PPME_BPF_2_E, PPME_BPF_2_X, 315}, /* bpf */
	/* 281 */ {UF_USED | UF_SAMPLING_KEEP, PPME_EXECVEAT_E, PPME_EXECVEAT_X, 325}, /* execveat */
	/* 282 */ {UF_USED | UF_SAMPLING_KEEP, PPME_USERFAULTFD_E, PPME_USERFAULTFD_X, 321}, /* userfaultfd */
	/* 283 */ {0, 0, 0, 390},
	/* 284 */ {UF_USED, PPME_MLOCK2_E, PPME_MLOCK2_X, 333}, /* mlock2 */
	/* 285 */ {UF_USED, PPME_COPY_FILE_RANGE_E, PPME_COPY_FILE_RANGE_X, 326}, /* copy_file_range */
	/* 286 */ {0, 0, 0, 359},
	/* 287 */ {0, 0, 0, 360},
	/* 288 */ {0, 0, 0, 350},
	/* 289 */ {0, 0, 0, 349},
	/* 290 */ {0, 0, 0, 351},
	/* 291 */ {0, 0, 0, 367},
	/* 292 */ {0, 0, 0, 369},
	/* 293 */ {0, 0, 0, 380},
	/* 294 */ {0, 0, 0, 345},
	/* 295 */ {},
	/* 296 */ {},
	/* 297 */ {},
	/* 298 */ {},
	/* 299 */ {},
	/* 300 */ {},
	/* 301 */ {},
	/* 302 */ {},
	/* 303 */ {},
	/* 304 */ {},
	/* 305 */ {},
	/* 306 */ {},
	/* 307 */ {},
	/* 308 */ {},
	/* 309 */ {},
	/* 310 */ {},
	/* 311 */ {},
	/* 312 */ {},
	/* 313 */ {},
	/* 314 */ {},
	/* 315 */ {},
	/* 316 */ {},
	/* 317 */ {},
	/* 318 */ {},
	/* 319 */ {},
	/* 320 */ {},
	/* 321 */ {},
	/* 322 */ {},
	/* 323 */ {},
	/* 324 */ {},
	/* 325 */ {},
	/* 326 */ {},
	/* 327 */ {},
	/* 328 */ {},
	/* 329 */ {},
	/* 330 */ {},
	/* 331 */ {},
	/* 332 */ {},
	/* 333 */ {},
	/* 334 */ {},
	/* 335 */ {},
	/* 336 */ {},
	/* 337 */ {},
	/* 338 */ {},
	/* 339 */ {},
	/* 340 */ {},
	/* 341 */ {},
	/* 342 */ {},
	/* 343 */ {},
	/* 344 */ {},
	/* 345 */ {},
	/* 346 */ {},
	/* 347 */ {},
	/* 348 */ {},
	/* 349 */ {},
	/* 350 */ {},
	/* 351 */ {},
	/* 352 */ {},
	/* 353 */ {},
	/* 354 */ {},
	/* 355 */ {},
	/* 356 */ {},
	/* 357 */ {},
	/* 358 */ {},
	/* 359 */ {},
	/* 360 */ {},
	/* 361 */ {},
	/* 362 */ {},
	/* 363 */ {},
	/* 364 */ {},
	/* 365 */ {},
	/* 366 */ {},
	/* 367 */ {},
	/* 368 */ {},
	/* 369 */ {},
	/* 370 */ {},
	/* 371 */ {},
	/* 372 */ {},
	/* 373 */ {},
	/* 374 */ {},
	/* 375 */ {},
	/* 376 */ {},
	/* 377 */ {},
	/* 378 */ {},
	/* 379 */ {},
	/* 380 */ {},
	/* 381 */ {},
	/* 382 */ {},
	/* 383 */ {},
	/* 384 */ {},
	/* 385 */ {},
	/* 386 */ {},
	/* 387 */ {},
	/* 388 */ {},
	/* 389 */ {},
	/* 390 */ {},
	/* 391 */ {},
	/* 392 */ {},
	/* 393 */ {},
	/* 394 */ {},
	/* 395 */ {},
	/* 396 */ {},
	/* 397 */ {},
	/* 398 */ {},
	/* 399 */ {},
	/* 400 */ {},
	/* 401 */ {},
	/* 402 */ {},
	/* 403 */ {},
	/* 404 */ {},
	/* 405 */ {},
	/* 406 */ {},
	/* 407 */ {},
	/* 408 */ {},
	/* 409 */ {},
	/* 410 */ {},
	/* 411 */ {},
	/* 412 */ {},
	/* 413 */ {},
	/* 414 */ {},
	/* 415 */ {},
	/* 416 */ {},
	/* 417 */ {},
	/* 418 */ {},
	/* 419 */ {},
	/* 420 */ {},
	/* 421 */ {},
	/* 422 */ {},
	/* 423 */ {},
	/* 424 */ {0, 0, 0, 348},
	/* 425 */ {UF_USED, PPME_IO_URING_SETUP_E, PPME_IO_URING_SETUP_X, 330}, /* io_uring_setup */
	/* 426 */ {UF_USED, PPME_IO_URING_ENTER_E, PPME_IO_URING_ENTER_X, 331}, /* io_uring_enter */
	/* 427 */ {UF_USED, PPME_IO_URING_REGISTER_E, PPME_IO_URING_REGISTER_X, 332}, /* io_uring_register */
	/* 428 */ {0, 0, 0, 339},
	/* 429 */ {0, 0, 0, 340},
	/* 430 */ {0, 0, 0, 338},
	/* 431 */ {UF_USED, PPME_FSCONFIG_E, PPME_FSCONFIG_X, 335}, /* fsconfig */
	/* 432 */ {0, 0, 0, 337},
	/* 433 */ {0, 0, 0, 336},
	/* 434 */ {UF_USED, PPME_PIDFD_OPEN_E, PPME_PIDFD_OPEN_X, 347}, /* pidfd_open */
	/* 435 */ {UF_USED | UF_SAMPLING_KEEP, PPME_CLONE3_E, PPME_CLONE3_X, 328}, /* clone3 */
	/* 436 */ {UF_USED | UF_SAMPLING_KEEP, PPME_CLOSE_RANGE_E, PPME_CLOSE_RANGE_X, 392}, /* close_range */
	/* 437 */ {UF_USED, PPME_OPENAT2_E, PPME_OPENAT2_X, 322}, /* openat2 */
	/* 438 */ {UF_USED, PPME_PIDFD_GETFD_E, PPME_PIDFD_GETFD_X, 346}, /* pidfd_getfd */
	/* 439 */ {0, 0, 0, 384},
	/* 440 */ {0, 0, 0, 389},
	/* 441 */ {0, 0, 0, 356},
	/* 442 */ {0, 0, 0, 341},
	/* 443 */ {0, 0, 0, 353},
	/* 444 */ {0, 0, 0, 352},
	/* 445 */ {0, 0, 0, 355},
	/* 446 */ {0, 0, 0, 354},
	/* 447 */ {0, 0, 0, 343},
	/* 448 */ {0, 0, 0, 377},
	/* 449 */ {0, 0, 0, 374},
	/* 450 */ {0, 0, 0, 370},
	/* 451 */ {},
	/* 452 */ {},
	/* 453 */ {},
	/* 454 */ {},
	/* 455 */ {},
	/* 456 */ {},
	/* 457 */ {},
	/* 458 */ {},
	/* 459 */ {},
	/* 460 */ {},
	/* 461 */ {},
	/* 462 */ {},
	/* 463 */ {},
	/* 464 */ {},
	/* 465 */ {},
	/* 466 */ {},
	/* 467 */ {},
	/* 468 */ {},
	/* 469 */ {},
	/* 470 */ {},
	/* 471 */ {},
	/* 472 */ {},
	/* 473 */ {},
	/* 474 */ {},
	/* 475 */ {},
	/* 476 */ {},
	/* 477 */ {},
	/* 478 */ {},
	/* 479 */ {},
	/* 480 */ {},
	/* 481 */ {},
	/* 482 */ {},
	/* 483 */ {},
	/* 484 */ {},
	/* 485 */ {},
	/* 486 */ {},
	/* 487 */ {},
	/* 488 */ {},
	/* 489 */ {},
	/* 490 */ {},
	/* 491 */ {},
	/* 492 */ {},
	/* 493 */ {},
	/* 494 */ {},
	/* 495 */ {},
	/* 496 */ {},
	/* 497 */ {},
	/* 498 */ {},
	/* 499 */ {},
	/* 500 */ {},
	/* 501 */ {},
	/* 502 */ {},
	/* 503 */ {},
	/* 504 */ {},
	/* 505 */ {},
	/* 506 */ {},
	/* 507 */ {},
	/* 508 */ {},
	/* 509 */ {},
	/* 510 */ {},
	/* 511 */ {},
};
// The bound is left out of the definition so that the size is counted from the rows themselves: 0
// to 511 gives 512. With the bound written in, missing rows at the end would be zero-filled
// without a word and would look like unused calls. Only the count is tested here. Two swapped
// rows, or one row dropped and an empty one added further on, still make 512 and pass, so check a
// new row's position against the native syscall number by hand.
static_assert(ARRAY_SIZE(g_syscall_table) == SYSCALL_TABLE_SIZE);

namespace {

/* Every exit the table routes (UF_USED) has its filler row. */
constexpr bool routed_exits_have_fillers()
{
	// Scans the whole table and stops at the first routed row without a filler, so a failure does
	// not tell which row caused it. Only the UF_USED bit decides, whatever the sampling flags:
	// getcwd at 17 has 0x1 | 0x4 = 0x5, 0x5 & 0x1 is nonzero, and PPME_GETCWD_X is looked up. Row
	// 0 has flags 0, so the && ends before has_filler_row sees its exit_event of 0, which is a
	// blank and not a routed event. Enter events are not looked at, so this check says nothing
	// about their fillers.
	for (const SyscallEntry &s : g_syscall_table)
		if ((s.flags & UF_USED) && !has_filler_row(s.exit_event))
			return false;
	// Reached only when no routed row lacked a filler. Rows without UF_USED count as passing, so a
	// call that loses the flag by mistake also drops out of this check without failing it.
	return true;
}
// Runs the scan during compilation, so it costs the probes nothing, and marking a call UF_USED
// before its exit event has a filler row stops the build instead of showing up while events are
// recorded. For this to work the table must stay constexpr and has_filler_row must remain usable
// in a constant expression. When a call gets routed, add its filler row in the same change.
static_assert(routed_exits_have_fillers());

} // namespace

// The index is the 32-bit number and the comment before each line gives the index of its first
// value, eight to a line. Index 11 is the fourth value of the line marked 8, which is 59, execve
// on 64-bit x86. Absence is marked by -1, hence the signed type, and a lookup must test for it
// before using the value as an index. Zero cannot serve as that mark, since index 3 holds 0, the
// 64-bit read. Results are x86 numbers and must not index g_syscall_table: its row 59 is pipe2,
// while execve sits at 221.
constexpr s32 g_ia32_64_map[] = {
	/*   0 */ 219, 60, 57, 0, 1, 2, 3, -1,
	/*   8 */ 85, 86, 87, 59, 80, 201, 133, 90,
	/*  16 */ 94, -1, -1, 8, 39, 165, -1, 105,
	/*  24 */ 102, -1, 101, 37, -1, 34, 132, -1,
	/*  32 */ -1, 21, -1, -1, 162, 62, 82, 83,
	/*  40 */ 84, 32, 22, 100, -1, 12, 106, 104,
	/*  48 */ -1, 107, 108, 163, 166, -1, 16, 72,
	/*  56 */ -1, 109, -1, -1, 95, 161, 136, 33,
	/*  64 */ 110, 111, 112, -1, -1, -1, 113, 114,
	/*  72 */ -1, -1, 170, 160, 97, 98, 96, 164,
	/*  80 */ 115, 116, 23, 88, -1, 89, 134, 167,
	/*  88 */ 169, -1, 9, 11, 76, 77, 91, 93,
	/*  96 */ 140, 141, -1, 137, 138, 173, -1, 103,
	/* 104 */ 38, 36, 4, 6, 5, -1, 172, 153,
	/* 112 */ -1, -1, 61, 168, 99, -1, 74, -1,
	/* 120 */ 56, 171, 63, 154, 159, 10, -1, 174,
	/* 128 */ 175, 176, 177, 179, 121, 81, -1, 139,
	/* 136 */ 135, 183, 122, 123, -1, 78, -1, 73,
	/* 144 */ 26, 19, 20, 124, 75, 156, 149, 150,
	/* 152 */ 151, 152, 142, 143, 144, 145, 24, 146,
	/* 160 */ 147, 148, 35, 25, 117, 118, -1, 178,
	/* 168 */ 7, 180, 119, 120, 157, 15, 13, 14,
	/* 176 */ 127, 128, 129, 130, 17, 18, 92, 79,
	/* 184 */ 125, 126, 131, 40, 181, 182, 58, -1,
	/* 192 */ -1, -1, -1, -1, -1, -1, -1, -1,
	/* 200 */ -1, -1, -1, -1, -1, -1, -1, -1,
	/* 208 */ -1, -1, -1, -1, -1, -1, -1, -1,
	/* 216 */ -1, 155, 27, 28, 217, -1, -1, -1,
	/* 224 */ 186, 187, 188, 189, 190, 191, 192, 193,
	/* 232 */ 194, 195, 196, 197, 198, 199, 200, -1,
	/* 240 */ 202, 203, 204, 205, 211, 206, 207, 208,
	/* 248 */ 209, 210, 221, -1, 231, 212, 213, 233,
	/* 256 */ 232, 216, 218, 222, 223, 224, 225, 226,
	/* 264 */ 227, 228, 229, 230, -1, -1, 234, 235,
	/* 272 */ -1, 236, 237, 239, 238, 240, 241, 242,
	/* 280 */ 243, 244, 245, 246, 247, -1, 248, 249,
	/* 288 */ 250, 251, 252, 253, 254, 255, 256, 257,
	/* 296 */ 258, 259, 260, 261, -1, 263, 264, 265,
	/* 304 */ 266, 267, 268, 269, 270, 271, 272, 273,
	/* 312 */ 274, 275, 277, 276, 278, 279, 309, 281,
	/* 320 */ 280, 282, 283, 284, 285, 286, 287, 289,
	/* 328 */ 290, 291, 292, 293, 294, 295, 296, 297,
	/* 336 */ 298, 299, 300, 301, 302, 303, 304, 305,
	/* 344 */ 306, 307, 308, 310, 311, 312, 313, 314,
	/* 352 */ 315, 316, 317, 318, 319, 321, 322, 41,
	/* 360 */ 53, 49, 42, 50, 288, 55, 54, 51,
	/* 368 */ 52, 44, 46, 45, 47, 48, 323, 324,
	/* 376 */ 325, 326, 327, 328, 329, 330, 331, 332,
	/* 384 */ 158, 333, 334, -1, -1, -1, -1, -1,
	/* 392 */ -1, 64, 66, 29, 31, 30, 67, 68,
	/* 400 */ 69, 70, 71, -1, -1, -1, -1, -1,
	/* 408 */ -1, -1, -1, -1, -1, -1, -1, -1,
	/* 416 */ -1, -1, -1, -1, -1, -1, -1, -1,
	/* 424 */ 424, 425, 426, 427, 428, 429, 430, 431,
	/* 432 */ 432, 433, 434, 435, 436, 437, 438, 439,
	/* 440 */ 440, 441, 442, 443, 444, 445, 446, 447,
	/* 448 */ 448, 449, 450, 451, 452, 453, 454, 455,
	/* 456 */ 456, 457, 458, 459, 460, 461, 462, 463,
	/* 464 */ 464, 465, 466, 467, 468, 469, 470, 471,
	/* 472 */ 0, 0, 0, 0, 0, 0, 0, 0,
	/* 480 */ 0, 0, 0, 0, 0, 0, 0, 0,
	/* 488 */ 0, 0, 0, 0, 0, 0, 0, 0,
	/* 496 */ 0, 0, 0, 0, 0, 0, 0, 0,
	/* 504 */ 0, 0, 0, 0, 0, 0, 0, 0,
};
// Sixty-four lines of eight values make 512, so the last line, marked 504, ends at index 511. A
// value left out or typed twice changes the total and stops the build, which matters because every
// mapping after it would be off by one. The values themselves are not checked: a wrong number, or
// an omission made up for by an extra value later, still compiles. After an edit, make sure each
// line still holds eight values and that its leading comment still matches.
static_assert(ARRAY_SIZE(g_ia32_64_map) == SYSCALL_TABLE_SIZE);
