/*
 * User addresses and the only two readers of user memory.
 *
 * A UserAddr is an address in the current task's address space, as the
 * task handed it to the kernel: an argument register, or a pointer the task
 * stored in its own memory. It converts to nothing else, so a user address
 * cannot reach a parameter or a copy that takes a kernel pointer, nor the
 * reverse; only the readers below and the platform seam take its value.
 *
 * Probe context, any CPU: the readers never sleep and never fault (page
 * faults are disabled around every copy, see user_access.cpp).
 */
#ifndef MORVO_PPM_EVENTS_USER_ACCESS_H
#define MORVO_PPM_EVENTS_USER_ACCESS_H

#include "../platform/core.h"

class UserAddr {
public:
	/* The null address: what an absent optional pointer is. */
	constexpr UserAddr() : addr_(0) {}

	/* A 64-bit task's address, all 64 bits as the task gave them. */
	static constexpr UserAddr native(u64 v) { return UserAddr(v); }
	/* A 32-bit task's pointer: 32 bits, zero-extended. */
	static constexpr UserAddr compat(u32 v) { return UserAddr(v); }
	/* A pointer-sized value of a task of either width. */
	static constexpr UserAddr of_task(u64 v, bool compat_task)
	{
		return compat_task ? compat((u32)v) : native(v);
	}

	constexpr bool is_null() const { return addr_ == 0; }
	/* The number, for the platform's copy routines and for the few events
	 * that record an address as an integer. */
	constexpr u64 value() const { return addr_; }
	/* The address `off` bytes further on (in the user's address space). */
	constexpr UserAddr operator+(u64 off) const { return UserAddr(addr_ + off); }

private:
	explicit constexpr UserAddr(u64 v) : addr_(v) {}
	u64 addr_;
};

/*
 * ppm_copy_from_user returns the bytes NOT copied (n for a bad range);
 * ppm_strncpy_from_user returns the string's length including its NUL, n
 * when no NUL was found, or -1 on a bad range or a fault.
 */
u64 ppm_copy_from_user(void *to, UserAddr from, u64 n);
s64 ppm_strncpy_from_user(char *to, UserAddr from, u64 n);

#endif
