/*
 * The credentials block that several events carry: the capability sets of
 * the task's current credentials, as the wire shows them.
 *
 * Probe context: one snapshot of the credentials (plat_task_cred_snapshot
 * takes and drops its reference inside), then plain appends; nothing is held
 * while the parameters are written, so a failing append leaks nothing.
 */
#ifndef MORVO_PPM_FILLERS_CRED_BLOCK_H
#define MORVO_PPM_FILLERS_CRED_BLOCK_H

#include "../platform/cred.h"
#include "filler_helpers.h"

/* Capabilities 0 to 40, the ones the event format names; later kernels'
 * further bits are not shown. */
constexpr u64 WIRE_CAP_MASK = 0x1FFFFFFFFFFull;

inline plat_cred_snapshot task_cred(const plat_task *t)
{
	plat_cred_snapshot c;
	plat_task_cred_snapshot(t, &c);
	return c;
}

/* "cap_inheritable", "cap_permitted", "cap_effective", in that order. */
[[nodiscard]] inline int push_cap_sets(FillerArgs *args, const plat_cred_snapshot &c)
{
	return push_ints(args, c.cap_inheritable & WIRE_CAP_MASK, c.cap_permitted & WIRE_CAP_MASK,
			   c.cap_effective & WIRE_CAP_MASK);
}

#endif
