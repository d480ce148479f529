/*
 * Kernel names of the arm64 system-call numbers (see arm64_syscalls.cpp).
 * Constant data; safe from any thread.
 */
#ifndef MORVO_USERSPACE_ARM64_SYSCALLS_H
#define MORVO_USERSPACE_ARM64_SYSCALLS_H

#include <cstdint>

namespace morvo {

constexpr uint32_t ARM64_SYSCALL_SLOTS = 512;

/* The kernel's name of native syscall `nr` ("getppid" for 173), or nullptr. */
const char *arm64_syscall_name(uint32_t nr);

} // namespace morvo

#endif
