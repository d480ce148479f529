/*
 * Fillers of the calls that change an address space or a resource limit:
 * brk, mmap, munmap, mprotect, the mlock family, memfd_create and the
 * rlimit calls, with the conversions of their protection, mapping, lock,
 * memfd and resource numbers from the arm64 kernel's values to the wire's.
 *
 * Probe context with preemption disabled, on the traced thread; no lock.
 * The memory counters are plain reads and may be a moment out of date, and
 * limit pairs are read from the caller's memory after the call returned,
 * through the non-sleeping user readers only.
 */
#include "fillers.h"
#include "filler_helpers.h"
#include "../platform/tasks.h"

/* ---- Conversions ------------------------------------------------------- */

namespace {

/* PROT_BTI (0x10) and PROT_MTE (0x20) of arm64 have no wire bit and would
 * collide with the wire's growsdown/growsup bits if copied raw. */
constexpr BitMap prot_map[] = {
	{0x1, 0x1},         /* PROT_READ */
	{0x2, 0x2},         /* PROT_WRITE */
	{0x4, 0x4},         /* PROT_EXEC */
	{0x8, 0x8},         /* PROT_SEM */
	{0x01000000, 0x10}, /* PROT_GROWSDOWN */
	{0x02000000, 0x20}, /* PROT_GROWSUP */
};

/* The two low bits are the mapping type and go across as a pair, so the
 * shared-validate type (3) stays 3. */
constexpr BitMap mmap_map[] = {
	{0x1, 0x1},       /* MAP_SHARED */
	{0x2, 0x2},       /* MAP_PRIVATE */
	{0x10, 0x4},      /* MAP_FIXED */
	{0x20, 0x8},      /* MAP_ANONYMOUS */
	{0x4000, 0x40},   /* MAP_NORESERVE */
	{0x8000, 0x80},   /* MAP_POPULATE */
	{0x10000, 0x100}, /* MAP_NONBLOCK */
	{0x100, 0x200},   /* MAP_GROWSDOWN */
	{0x800, 0x400},   /* MAP_DENYWRITE */
	{0x1000, 0x800},  /* MAP_EXECUTABLE */
	{0x2000, 0x4000}, /* MAP_LOCKED */
};

constexpr u32 prot_to_wire(u64 prot) { return map_bits((u32)prot, prot_map); }
constexpr u32 mmap_flags_to_wire(u64 flags) { return map_bits((u32)flags, mmap_map); }
/* MLOCK_ONFAULT */
constexpr u32 mlock2_flags_to_wire(u64 flags) { return (u32)flags & 0x1; }
/* MCL_CURRENT, MCL_FUTURE, MCL_ONFAULT */
constexpr u32 mlockall_flags_to_wire(u64 flags) { return (u32)flags & 0x7; }
/* MFD_CLOEXEC, MFD_ALLOW_SEALING, MFD_HUGETLB; the huge-page size field
 * above them has no wire form. */
constexpr u32 memfd_flags_to_wire(u64 flags) { return (u32)flags & 0x7; }

/* RLIMIT_CPU (0) to RLIMIT_RTTIME (15) are the wire numbers themselves. */
constexpr u8 RLIMIT_WIRE_UNKNOWN = 255;
constexpr u8 rlimit_resource_to_wire(u64 res) { return (u32)res < 16 ? (u8)res : RLIMIT_WIRE_UNKNOWN; }


/* ---- Memory footprint --------------------------------------------------- */

/* vm_size, vm_rss and vm_swap of the calling process after the call. */
int push_footprint(FillerArgs *args)
{
	const MemFootprint f = task_footprint(plat_current());
	return push_ints(args, f.vm_size, f.vm_rss, f.vm_swap);
}

/* The result of an address-space call. A 32-bit task's is sign-extended
 * like every result, but an address at or above 2 GiB is not an error: only
 * -4095 to -1 are, the rest is the address, zero-extended. */
s64 address_result(const FillerArgs *args)
{
	const s64 r = filler_retval(args);
	return args->compat && r < -4095 ? (s64)(u32)r : r;
}

/* res, then the footprint: the head of every address-space change. */
int push_res_footprint(FillerArgs *args)
{
	const int r = push_int(args, (u64)address_result(args));
	return r == FILL_SUCCESS ? push_footprint(args) : r;
}

/* ---- Limit pairs -------------------------------------------------------- */

struct LimitPair {
	s64 cur;
	s64 max;
};

/*
 * Reads a limit pair from user memory. A value is taken only when all of
 * its bytes were read, so a fault inside the pair never yields a value
 * spliced from read bytes and bytes the copy left behind. Returns whether
 * the whole pair was read. A 32-bit task's getrlimit/setrlimit pass the
 * 32-bit structure, whose values are zero-extended.
 */
bool read_limit_pair(UserAddr uaddr, bool narrow, LimitPair *out)
{
	*out = {0, 0};
	if (narrow) {
		u32 raw[2] = {0, 0};
		const u64 left = ppm_copy_from_user(raw, uaddr, sizeof(raw));
		const u64 got = sizeof(raw) - left;
		if (got >= 4)
			out->cur = (s64)raw[0];
		if (got >= 8)
			out->max = (s64)raw[1];
		return left == 0;
	}
	s64 raw[2] = {0, 0};
	const u64 left = ppm_copy_from_user(raw, uaddr, sizeof(raw));
	const u64 got = sizeof(raw) - left;
	if (got >= 8)
		out->cur = raw[0];
	if (got >= 16)
		out->max = raw[1];
	return left == 0;
}

/* A limit the call was asked to set: whatever could be read, 0 elsewhere. */
LimitPair new_limit(UserAddr uaddr, bool narrow)
{
	LimitPair p;
	read_limit_pair(uaddr, narrow, &p);
	return p;
}

/* A limit the call reported back: -1 when the call failed and wrote
 * nothing, 0 and 0 when the result cannot be read whole. */
LimitPair old_limit(s64 res, UserAddr uaddr, bool narrow)
{
	if (res != 0)
		return {-1, -1};
	LimitPair p;
	if (!read_limit_pair(uaddr, narrow, &p))
		return {0, 0};
	return p;
}

int push_limit(FillerArgs *args, const LimitPair &p) { return push_ints(args, p.cur, p.max); }

} // namespace

/* ---- Address space ------------------------------------------------------ */

int f_sys_brk_x(FillerArgs *args)
{
	const int r = push_res_footprint(args);
	return r == FILL_SUCCESS ? push_int(args, args->args[0]) : r;
}

int f_sys_mmap_x(FillerArgs *args)
{
	const int r = push_res_footprint(args);
	if (r != FILL_SUCCESS)
		return r;
	const u64 *a = args->args;
	return push_ints(args, a[0], a[1], prot_to_wire(a[2]), mmap_flags_to_wire(a[3]), (s64)(s32)a[4], a[5]);
}

/* The sixth parameter is the page offset here, filled the same way. */
int f_sys_mmap2_x(FillerArgs *args) { return f_sys_mmap_x(args); }

int f_sys_munmap_x(FillerArgs *args)
{
	const int r = push_res_footprint(args);
	return r == FILL_SUCCESS ? push_ints(args, args->args[0], args->args[1]) : r;
}

int f_sys_mprotect_x(FillerArgs *args)
{
	const u64 *a = args->args;
	return push_ints(args, filler_retval(args), a[0], a[1], prot_to_wire(a[2]));
}

int f_sys_mlock_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), args->args[0], args->args[1]);
}

int f_sys_munlock_x(FillerArgs *args) { return f_sys_mlock_x(args); }

int f_sys_mlock2_x(FillerArgs *args)
{
	const u64 *a = args->args;
	return push_ints(args, filler_retval(args), a[0], a[1], mlock2_flags_to_wire(a[2]));
}

int f_sys_mlockall_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), mlockall_flags_to_wire(args->args[0]));
}

int f_sys_munlockall_x(FillerArgs *args) { return push_int(args, (u64)filler_retval(args)); }

int f_sys_memfd_create_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.user_string(user_arg(args, 0));
	p.ints(memfd_flags_to_wire(args->args[1]));
	return p.result();
}

/* ---- Resource limits ---------------------------------------------------- */

int f_sys_getrlimit_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	EventParams p(args);
	p.ints(res);
	if (p.ok())
		p.then(push_limit, old_limit(res, user_arg(args, 1), args->compat));
	p.ints(rlimit_resource_to_wire(args->args[0]));
	return p.result();
}

int f_sys_setrlimit_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	if (p.ok())
		p.then(push_limit, new_limit(user_arg(args, 1), args->compat));
	p.ints(rlimit_resource_to_wire(args->args[0]));
	return p.result();
}

/* prlimit passes the 64-bit structure for every task. */
int f_sys_prlimit_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	const u64 *a = args->args;
	EventParams p(args);
	p.ints(res);
	if (p.ok())
		p.then(push_limit, new_limit(user_arg(args, 2), false));
	if (p.ok())
		p.then(push_limit, old_limit(res, user_arg(args, 3), false));
	p.ints((s64)(s32)a[0], rlimit_resource_to_wire(a[1]));
	return p.result();
}
