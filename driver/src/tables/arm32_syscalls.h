/*
 * The 32-bit (AArch32 EABI) system-call numbers that the driver and its
 * tests name, as the arm64 kernel's compat table numbers them
 * (arch/arm64/include/asm/unistd32.h; tests/unit/compat_routing_test.cpp
 * checks each against the kernel's name of the number). The routing of
 * every number is g_compat_syscall_table (compat_syscall_table.cpp).
 *
 * Plain constants, included by freestanding and hosted code alike.
 */
#ifndef MORVO_TABLES_ARM32_SYSCALLS_H
#define MORVO_TABLES_ARM32_SYSCALLS_H

namespace arm32 {

enum SyscallNr : int {
	NR_RESTART_SYSCALL = 0,
	NR_FORK = 2,
	NR_READ = 3,
	NR_WRITE = 4,
	NR_OPEN = 5,
	NR_CLOSE = 6,
	NR_EXECVE = 11,
	NR_LSEEK = 19,
	NR_GETPID = 20,
	NR_SETUID = 23,
	NR_PTRACE = 26,
	NR_PAUSE = 29,
	NR_KILL = 37,
	NR_PIPE = 42,
	NR_UMOUNT2 = 52,
	NR_DUP2 = 63,
	NR_GETPPID = 64,
	NR_SETRLIMIT = 75,
	NR_CLONE = 120,
	NR_LLSEEK = 140,
	NR_READV = 145,
	NR_WRITEV = 146,
	NR_NANOSLEEP = 162,
	NR_PRCTL = 172,
	NR_PREAD64 = 180,
	NR_SENDFILE = 187,
	NR_VFORK = 190,
	NR_UGETRLIMIT = 191,
	NR_MMAP2 = 192,
	NR_GETUID32 = 199,
	NR_SETRESUID32 = 208,
	NR_GETRESUID32 = 209,
	NR_SETUID32 = 213,
	NR_FCNTL64 = 221,
	NR_SENDFILE64 = 239,
	NR_TGKILL = 268,
	NR_SOCKET = 281,
	NR_BIND = 282,
	NR_CONNECT = 283,
	NR_ACCEPT = 285,
	NR_SEND = 289,
	NR_SENDTO = 290,
	NR_RECV = 291,
	NR_RECVFROM = 292,
	NR_SENDMSG = 296,
	NR_RECVMSG = 297,
	NR_OPENAT = 322,
	NR_MKDIRAT = 323,
	NR_UNLINKAT = 328,
	NR_RENAMEAT = 329,
	NR_FCHMODAT = 333,
	NR_PPOLL = 336,
	NR_DUP3 = 358,
	NR_PIPE2 = 359,
	NR_PREADV = 361,
	NR_PWRITEV = 362,
	NR_RECVMMSG = 365,
	NR_PRLIMIT64 = 369,
	NR_SENDMMSG = 374,
	NR_EXECVEAT = 387,
	NR_PPOLL_TIME64 = 414,
	NR_FUTEX_TIME64 = 422,
	NR_CLONE3 = 435,
	NR_OPENAT2 = 437,
};

} // namespace arm32

#endif
