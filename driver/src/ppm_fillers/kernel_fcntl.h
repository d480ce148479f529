/*
 * The arm64 kernel's fcntl.h values the driver reads: the open-flag bits
 * (asm-generic/fcntl.h with arm64's own O_DIRECTORY, O_NOFOLLOW, O_DIRECT
 * and O_LARGEFILE), as the calls that take or report them carry them (open
 * and its family, pipe2, dup3, eventfd2, epoll_create1, socket's type
 * flags and the like); the fcntl commands the recorder's sampling tests;
 * and AT_FDCWD. The fillers convert them to the wire's values of their name
 * tables; the kernel values are written here once.
 */
#ifndef MORVO_PPM_FILLERS_KERNEL_FCNTL_H
#define MORVO_PPM_FILLERS_KERNEL_FCNTL_H

#include "../platform/core.h"

constexpr u64 KERNEL_O_ACCMODE = 0x3;
constexpr u64 KERNEL_O_WRONLY = 0x1;
constexpr u64 KERNEL_O_RDWR = 0x2;
constexpr u64 KERNEL_O_CREAT = 0x40;
constexpr u64 KERNEL_O_EXCL = 0x80;
constexpr u64 KERNEL_O_TRUNC = 0x200;
constexpr u64 KERNEL_O_APPEND = 0x400;
constexpr u64 KERNEL_O_NONBLOCK = 0x800;
constexpr u64 KERNEL_O_DSYNC = 0x1000;
constexpr u64 KERNEL_O_DIRECTORY = 0x4000; /* arm64 */
constexpr u64 KERNEL_O_DIRECT = 0x10000;   /* arm64 */
constexpr u64 KERNEL_O_LARGEFILE = 0x20000; /* arm64 */
constexpr u64 KERNEL_O_CLOEXEC = 0x80000;  /* also EPOLL_CLOEXEC, EFD_CLOEXEC... */
/* O_SYNC is __O_SYNC | O_DSYNC, O_TMPFILE is __O_TMPFILE | O_DIRECTORY. */
constexpr u64 KERNEL_O_SYNC = 0x100000 | KERNEL_O_DSYNC;
constexpr u64 KERNEL_O_TMPFILE = 0x400000 | KERNEL_O_DIRECTORY;

/* The fcntl commands that survive dropping mode (with the generic ones'
 * numbering of asm-generic/fcntl.h; F_DUPFD_CLOEXEC is F_LINUX_SPECIFIC_BASE
 * + 6). */
constexpr u64 KERNEL_F_DUPFD = 0;
constexpr u64 KERNEL_F_SETFD = 2;
constexpr u64 KERNEL_F_DUPFD_CLOEXEC = 1030;

/* The directory descriptor that stands for the working directory. */
constexpr s32 KERNEL_AT_FDCWD = -100;

#endif
