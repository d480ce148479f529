/*
 * Kernel names of the 32-bit (AArch32 EABI) system-call numbers, as the
 * arm64 kernel's compat syscall table has them (see arm32_syscalls.cpp).
 * Constant data; safe from any thread.
 */
#ifndef MORVO_USERSPACE_ARM32_SYSCALLS_H
#define MORVO_USERSPACE_ARM32_SYSCALLS_H

#include <cstdint>

namespace morvo {

constexpr uint32_t ARM32_SYSCALL_SLOTS = 512;

/* The kernel's name of 32-bit syscall `nr` ("getppid" for 64), or nullptr
 * for a number without a call. */
const char *arm32_syscall_name(uint32_t nr);

} // namespace morvo

#endif
