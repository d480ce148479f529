/*
 * Fillers of ptrace and keyctl, whose arguments mean different things per
 * request or operation and are therefore written as dynamic parameters: a
 * selector byte naming the row of the parameter's dynamic table, then the
 * value in that row's type. The request conversion and the per-operation
 * argument layouts live here as constant tables.
 *
 * Probe context (see filler_helpers.h): user memory (a peeked word, keyctl
 * strings) is read only through the non-sleeping readers, after the call
 * returned; no lock.
 */
#include "fillers.h"
#include "filler_helpers.h"

namespace {

/* Rows of ptrace_dynamic_param and keyctl_dynamic_param. */
constexpr u8 PTRACE_DYN_UINT64 = 0;
constexpr u8 PTRACE_DYN_SIGNAL = 1;
constexpr u8 KEYCTL_DYN_INT64 = 0;
constexpr u8 KEYCTL_DYN_STRING = 1;

/* ---- ptrace -------------------------------------------------------------- */

constexpr u64 KERNEL_PTRACE_PEEKTEXT = 1;
constexpr u64 KERNEL_PTRACE_PEEKUSR = 3;
constexpr u64 KERNEL_PTRACE_CONT = 7;
constexpr u64 KERNEL_PTRACE_SINGLESTEP = 9;
constexpr u64 KERNEL_PTRACE_DETACH = 17;
constexpr u64 KERNEL_PTRACE_SYSCALL = 24;
constexpr u64 KERNEL_PTRACE_SETOPTIONS = 0x4200;
constexpr u64 KERNEL_PTRACE_SETSIGMASK = 0x420B;

/* Wire value of the kernel requests 0 to 9, in order. */
constexpr u16 g_ptrace_low_requests[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
/* Wire value of 0x4200 (PTRACE_SETOPTIONS) and the eleven after it. */
constexpr u16 WIRE_PTRACE_SETOPTIONS = 14;

/*
 * The whole 64-bit request is compared: a request number with high bits
 * set is no request the kernel knows. Register requests that arm64 does
 * not have (12 to 15, ...) are unknown (0) too.
 */
constexpr u16 ptrace_request_to_wire(u64 req)
{
	if (req < ARRAY_SIZE(g_ptrace_low_requests))
		return g_ptrace_low_requests[req];
	switch (req) {
	case 16: return 11; /* PTRACE_ATTACH */
	case KERNEL_PTRACE_DETACH: return 12;
	case KERNEL_PTRACE_SYSCALL: return 13;
	case 31: return 36; /* PTRACE_SYSEMU */
	case 32: return 37; /* PTRACE_SYSEMU_SINGLESTEP */
	default: break;
	}
	if (req >= KERNEL_PTRACE_SETOPTIONS && req <= KERNEL_PTRACE_SETSIGMASK)
		return (u16)(WIRE_PTRACE_SETOPTIONS + (req - KERNEL_PTRACE_SETOPTIONS));
	return 0;
}
static_assert(ptrace_request_to_wire(2) == 3 && ptrace_request_to_wire(12) == 0);
static_assert(ptrace_request_to_wire(0x4206) == 20 && ptrace_request_to_wire(0x420C) == 0);
static_assert(ptrace_request_to_wire(0x100000000ull) == 0);

/*
 * "data" of a successful call (argument 3): the word a peek stored at the
 * data pointer
 * (the point of the event, so an unreadable one loses it), the signal a
 * resuming request delivers, or the plain argument.
 */
[[nodiscard]] int push_ptrace_data(FillerArgs *args, u64 req)
{
	if (req >= KERNEL_PTRACE_PEEKTEXT && req <= KERNEL_PTRACE_PEEKUSR) {
		u64 word = 0;
		/* A 32-bit task's word is 4 bytes at a 32-bit address. */
		const u64 size = args->compat ? 4 : 8;
		if (ppm_copy_from_user(&word, user_arg(args, 3), size) != 0)
			return FILL_USER_FAULT;
		return push_dynamic(args, PTRACE_DYN_UINT64, word);
	}
	switch (req) {
	case KERNEL_PTRACE_CONT:
	case KERNEL_PTRACE_SINGLESTEP:
	case KERNEL_PTRACE_DETACH:
	case KERNEL_PTRACE_SYSCALL:
		return push_dynamic(args, PTRACE_DYN_SIGNAL, args->args[3]);
	default:
		return push_dynamic(args, PTRACE_DYN_UINT64, args->args[3]);
	}
}

/* ---- keyctl -------------------------------------------------------------- */

/*
 * Layout of arg2 to arg5 per operation: each slot is empty (a zero
 * integer), argument N as an integer, or argument N as a user string. Every
 * argument that is not a string is written as its number, pointers to
 * payload or result buffers included.
 */
enum KeySlot : u8 {
	KZ = 0, /* no argument: integer 0 */
	I1 = 0x11, I2, I3, I4,
	S1 = 0x21, S2, S3,
};
constexpr u8 KEYSLOT_STRING = 0x20;
constexpr u8 KEYSLOT_ARG_MASK = 0x0f;

struct KeyctlLayout {
	KeySlot slot[4];
};

constexpr KeyctlLayout g_keyctl_layout[] = {
	{{I1, I2, KZ, KZ}}, /* 0 GET_KEYRING_ID */
	{{S1, KZ, KZ, KZ}}, /* 1 JOIN_SESSION_KEYRING */
	{{I1, I2, I3, KZ}}, /* 2 UPDATE */
	{{I1, KZ, KZ, KZ}}, /* 3 REVOKE */
	{{I1, I2, I3, KZ}}, /* 4 CHOWN */
	{{I1, I2, KZ, KZ}}, /* 5 SETPERM */
	{{I1, I2, I3, KZ}}, /* 6 DESCRIBE */
	{{I1, KZ, KZ, KZ}}, /* 7 CLEAR */
	{{I1, I2, KZ, KZ}}, /* 8 LINK */
	{{I1, I2, KZ, KZ}}, /* 9 UNLINK */
	{{I1, S2, S3, I4}}, /* 10 SEARCH */
	{{I1, I2, I3, KZ}}, /* 11 READ */
	{{I1, I2, I3, I4}}, /* 12 INSTANTIATE */
	{{I1, I2, I3, KZ}}, /* 13 NEGATE */
	{{I1, KZ, KZ, KZ}}, /* 14 SET_REQKEY_KEYRING */
	{{I1, I2, KZ, KZ}}, /* 15 SET_TIMEOUT */
	{{I1, KZ, KZ, KZ}}, /* 16 ASSUME_AUTHORITY */
	{{I1, I2, I3, KZ}}, /* 17 GET_SECURITY */
	{{KZ, KZ, KZ, KZ}}, /* 18 SESSION_TO_PARENT */
	{{I1, I2, I3, I4}}, /* 19 REJECT */
	{{I1, I2, I3, I4}}, /* 20 INSTANTIATE_IOV */
	{{I1, KZ, KZ, KZ}}, /* 21 INVALIDATE */
	{{I1, I2, KZ, KZ}}, /* 22 GET_PERSISTENT */
	{{I1, I2, I3, I4}}, /* 23 DH_COMPUTE */
	{{I1, I2, S3, KZ}}, /* 24 PKEY_QUERY */
	{{I1, S2, I3, I4}}, /* 25 PKEY_ENCRYPT */
	{{I1, S2, I3, I4}}, /* 26 PKEY_DECRYPT */
	{{I1, S2, I3, I4}}, /* 27 PKEY_SIGN */
	{{I1, S2, I3, I4}}, /* 28 PKEY_VERIFY */
	{{I1, S2, S3, KZ}}, /* 29 RESTRICT_KEYRING */
	{{I1, I2, I3, I4}}, /* 30 MOVE */
	{{I1, I2, KZ, KZ}}, /* 31 CAPABILITIES */
	{{I1, I2, I3, KZ}}, /* 32 WATCH_KEY */
};
static_assert(ARRAY_SIZE(g_keyctl_layout) == 33);

constexpr KeyctlLayout KEYCTL_UNKNOWN_LAYOUT = {{KZ, KZ, KZ, KZ}};

[[nodiscard]] int push_keyctl_slot(FillerArgs *args, KeySlot s)
{
	if (s == KZ)
		return push_dynamic(args, KEYCTL_DYN_INT64, 0);
	const u32 arg = s & KEYSLOT_ARG_MASK;
	if (s & KEYSLOT_STRING)
		return push_dynamic_user_string(args, KEYCTL_DYN_STRING, user_arg(args, arg));
	return push_dynamic(args, KEYCTL_DYN_INT64, args->args[arg]);
}

} // namespace

int f_sys_ptrace_x(FillerArgs *args)
{
	const s64 retval = filler_retval(args);
	const u64 req = args->args[0];
	EventParams p(args);
	p.ints(retval);
	/* A failed call's addr and data were never used: zeros, nothing read. */
	const bool ok = retval >= 0;
	p.then(push_dynamic<u64>, PTRACE_DYN_UINT64, ok ? args->args[2] : 0);
	if (ok)
		p.then(push_ptrace_data, req);
	else
		p.then(push_dynamic<u64>, PTRACE_DYN_UINT64, (u64)0);
	p.ints(ptrace_request_to_wire(req), arg_s32(args, 1));
	return p.result();
}

int f_sys_keyctl_x(FillerArgs *args)
{
	const u32 op = (u32)args->args[0];
	EventParams p(args);
	p.ints((s64)(s32)filler_retval(args), op);
	const KeyctlLayout &l = op < ARRAY_SIZE(g_keyctl_layout) ? g_keyctl_layout[op] : KEYCTL_UNKNOWN_LAYOUT;
	for (u32 i = 0; i < 4; i++)
		p.then(push_keyctl_slot, l.slot[i]);
	return p.result();
}
