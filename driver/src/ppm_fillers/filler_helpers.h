/*
 * Small helpers shared by the fillers. Probe context: nothing here sleeps,
 * allocates or locks.
 */
#ifndef MORVO_PPM_FILLERS_FILLER_HELPERS_H
#define MORVO_PPM_FILLERS_FILLER_HELPERS_H

#include "../ppm_events/ppm_events.h"
#include "../main/recorder.h"

/* The syscall's return value: register 0, sign-extended for 32-bit tasks. */
inline s64 filler_retval(const FillerArgs *args)
{
	return syscall_return_value(args->regs, args->compat);
}

/* Appends a kernel-side integer (or kernel address) parameter. */
[[nodiscard]] inline int push_value(FillerArgs *args, u64 val)
{
	return val_to_ring(args, val, 0, false, 0);
}

/* Appends each value in order; stops at the first failure and returns it. */
template <typename... V> [[nodiscard]] inline int push_values(FillerArgs *args, V... vals)
{
	int res = FILL_SUCCESS;
	((res == FILL_SUCCESS ? (res = push_value(args, (u64)vals)) : res), ...);
	return res;
}

#endif
