/*
 * Fillers of the calls that set or report a process's identity, change its
 * capabilities, process group or namespaces, steer prctl and seccomp, create
 * bpf objects, and load or unload kernel modules; with the conversions of
 * their flag words. Kernel values are those of the arm64 uapi headers.
 *
 * Identity setters record the ids the caller asked for, not the ones in
 * effect afterwards (the call may have failed or kept an id with -1);
 * capset records the sets in effect after the call, read from the
 * credentials snapshot (cred_block.h), since what the caller passed need
 * not be what the kernel accepted.
 *
 * Probe context (see filler_helpers.h): user memory is read only through
 * the non-sleeping readers, after the call returned; no lock.
 */
#include "clone_flags.h"
#include "cred_block.h"
#include "fillers.h"
#include "filler_helpers.h"
#include "kernel_fcntl.h"

namespace {

/* A uid or gid is the low 32 bits; -1 ("keep this id") stays 4294967295. */
constexpr u32 arg_id(u64 arg) { return (u32)arg; }

/* The call's result as a prctl/keyctl-style int: low 32 bits, sign-extended. */
s64 retval_s32(const FillerArgs *args) { return (s32)filler_retval(args); }

constexpr u64 KERNEL_PR_SET_NAME = 15;
constexpr u64 KERNEL_PR_GET_NAME = 16;
constexpr u64 KERNEL_PR_GET_CHILD_SUBREAPER = 37;

/* finit_module: MODULE_INIT_IGNORE_MODVERSIONS, _IGNORE_VERMAGIC and
 * _COMPRESSED_FILE keep their values; any other bit has no name. */
constexpr u32 FINIT_MODULE_WIRE_MASK = 0x7;

/* delete_module takes open-flag bits: O_TRUNC (forced unload) and
 * O_NONBLOCK. */
constexpr BitMap g_delete_module_flags[] = {
	{KERNEL_O_TRUNC, 0x1},
	{KERNEL_O_NONBLOCK, 0x2},
};
static_assert(map_bits(0xA00, g_delete_module_flags) == 0x3);
static_assert(map_bits(0x1000 | 0x1, g_delete_module_flags) == 0);

} // namespace

/* ---- Identity ------------------------------------------------------------ */

int f_sys_setuid_x(FillerArgs *args) { return push_ints(args, filler_retval(args), arg_id(args->args[0])); }

int f_sys_setgid_x(FillerArgs *args) { return push_ints(args, filler_retval(args), arg_id(args->args[0])); }

int f_sys_setresuid_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_id(args->args[0]), arg_id(args->args[1]),
			   arg_id(args->args[2]));
}

int f_sys_setresgid_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_id(args->args[0]), arg_id(args->args[1]),
			   arg_id(args->args[2]));
}

/*
 * getresuid and getresgid: the three ids the call stored at its pointers.
 * They are the point of the event, so one that cannot be read loses the
 * event instead of recording a made-up id; the pointers are read whatever
 * the result, as a failed call may still have stored some of them.
 */
int f_sys_getresuid_and_gid_x(FillerArgs *args)
{
	/* Only 0 or a small negative errno: the low 16 bits keep it whole. */
	EventParams p(args);
	p.ints((s64)(s16)filler_retval(args));
	for (u32 i = 0; i < 3 && p.ok(); i++) {
		u32 id = 0;
		if (ppm_copy_from_user(&id, user_arg(args, i), sizeof(id)) != 0)
			return FILL_USER_FAULT;
		p.ints(id);
	}
	return p.result();
}

int f_sys_setpgid_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_s32(args, 0), arg_s32(args, 1));
}

int f_sys_capset_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	if (p.ok())
		p.then(push_cap_sets, task_cred(plat_current()));
	return p.result();
}

/* ---- Namespaces ---------------------------------------------------------- */

int f_sys_setns_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), clone_flags_to_wire(args->args[1]));
}

int f_sys_unshare_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), clone_flags_to_wire(args->args[0]));
}

/* ---- prctl, seccomp, bpf ------------------------------------------------- */

/*
 * The second argument is a name for PR_SET_NAME / PR_GET_NAME (for the
 * latter the one the call stored), a pointer to the stored flag for
 * PR_GET_CHILD_SUBREAPER, and a plain number for every other option.
 */
int f_sys_prctl_x(FillerArgs *args)
{
	const u64 option = (u32)args->args[0];
	const u64 arg2 = args->args[1];
	EventParams p(args);
	p.ints(retval_s32(args), option);
	if (!p.ok())
		return p.result();

	switch (option) {
	case KERNEL_PR_SET_NAME:
	case KERNEL_PR_GET_NAME:
		p.user_string(user_arg(args, 1));
		p.ints(0);
		break;
	case KERNEL_PR_GET_CHILD_SUBREAPER: {
		s32 flag = 0;
		if (ppm_copy_from_user(&flag, user_arg(args, 1), sizeof(flag)) != 0)
			flag = 0;
		p.empty();
		p.ints((s64)flag);
		break;
	}
	default:
		p.empty();
		p.ints(arg2);
		break;
	}
	return p.result();
}

int f_sys_seccomp_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), (u64)(u32)args->args[0], args->args[1]);
}

int f_sys_bpf_x(FillerArgs *args) { return push_ints(args, filler_retval(args), (u32)args->args[0]); }

/* ---- Kernel modules ------------------------------------------------------ */

/* The image as the caller passed it; the encoder cuts it to the room of one
 * parameter (no snaplen: this is not I/O payload). */
int f_sys_init_module_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.user_bytes(user_arg(args, 0), (u32)args->args[1]);
	p.ints(args->args[1]);
	p.user_string(user_arg(args, 2));
	return p.result();
}

int f_sys_finit_module_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args), arg_fd(args, 0));
	p.user_string(user_arg(args, 1));
	p.ints((u32)args->args[2] & FINIT_MODULE_WIRE_MASK);
	return p.result();
}

int f_sys_delete_module_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.user_string(user_arg(args, 0));
	p.ints(map_bits(args->args[1], g_delete_module_flags));
	return p.result();
}
