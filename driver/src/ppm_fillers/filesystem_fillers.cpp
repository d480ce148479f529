/*
 * Exit fillers of the calls that change or inspect the file-system
 * namespace and file metadata without returning a new descriptor: mount
 * and umount, link, rename, unlink, mkdir and mknod, the chmod and chown
 * families, access, fchdir, getcwd, getdents, the stat calls, flock,
 * fsconfig and quotactl; with the conversions of their flag words from the
 * arm64 kernel's values to the wire's.
 *
 * Everything comes from the saved arguments, the return value and the
 * caller's memory, read after the call returned through the non-sleeping
 * readers (paths by the encoder, quota blocks here). Probe context; no
 * lock, no kernel object.
 */
#include "fillers.h"
#include "file_helpers.h"
#include "kernel_fcntl.h"

/* ---- Conversions ------------------------------------------------------- */

namespace {

/* Old callers put this magic in the upper half of mount's flags. */
constexpr u64 MS_MGC_VAL = 0xC0ED;

constexpr u32 mount_flags_to_wire(u64 flags)
{
	return ((flags >> 16) & 0xffff) == MS_MGC_VAL ? (u32)(flags & 0xffff) : (u32)flags;
}
static_assert(mount_flags_to_wire(0xC0ED0001) == 1 && mount_flags_to_wire(0x12340001) == 0x12340001);

/* MNT_FORCE, MNT_DETACH, MNT_EXPIRE, UMOUNT_NOFOLLOW: same values. */
constexpr u32 umount2_flags_to_wire(u64 flags) { return (u32)flags & 0xf; }
/* AT_REMOVEDIR, same value. */
constexpr u32 unlinkat_flags_to_wire(u64 flags) { return (u32)flags & 0x200; }
/* F_OK 0; X_OK, W_OK, R_OK at their values. */
constexpr u32 access_mode_to_wire(u64 mode) { return (u32)mode & 0x7; }
/* LOCK_SH, LOCK_EX, LOCK_NB, LOCK_UN at their values. */
constexpr u32 flock_op_to_wire(u64 op) { return (u32)op & 0xf; }

constexpr u64 KERNEL_AT_SYMLINK_NOFOLLOW = 0x100;
constexpr u64 KERNEL_AT_SYMLINK_FOLLOW = 0x400;
constexpr u64 KERNEL_AT_NO_AUTOMOUNT = 0x800;
constexpr u64 KERNEL_AT_EMPTY_PATH = 0x1000;

/* Each event's table has its own wire value for the same kernel flag. */
constexpr BitMap linkat_flags[] = {
	{KERNEL_AT_SYMLINK_FOLLOW, 0x400},
	{KERNEL_AT_EMPTY_PATH, 0x1000},
};
constexpr BitMap fchownat_flags[] = {
	{KERNEL_AT_SYMLINK_NOFOLLOW, 0x400},
	{KERNEL_AT_EMPTY_PATH, 0x1000},
};
constexpr BitMap newfstatat_flags[] = {
	{KERNEL_AT_SYMLINK_NOFOLLOW, 0x100},
	{KERNEL_AT_NO_AUTOMOUNT, 0x800},
	{KERNEL_AT_EMPTY_PATH, 0x1000},
};
static_assert(map_bits(0x100 | 0x800, newfstatat_flags) == 0x900);

/* chmod_mode: permission, set-id and sticky bits in place. */
constexpr u32 chmod_mode_to_wire(u64 mode) { return (u32)mode & 07777; }

/* mknod_mode: the permission bits plus the node types that have a name. */
constexpr u32 mknod_mode_to_wire(u64 mode)
{
	const u32 type = (u32)mode & 0xf000;
	const bool named = type == 0x8000 || type == 0x2000 || type == 0x6000 || type == 0x1000 || type == 0xc000;
	return chmod_mode_to_wire(mode) | (named ? type : 0);
}
static_assert(mknod_mode_to_wire(020644) == 020644 && mknod_mode_to_wire(040755) == 0755);

/* linkat carries its directory descriptors whole, but AT_FDCWD in the
 * low half alone still reads as AT_FDCWD. */
constexpr s64 linkat_dirfd(u64 arg) { return (s32)arg == KERNEL_AT_FDCWD ? KERNEL_AT_FDCWD : (s64)arg; }
static_assert(linkat_dirfd(0xffffff9c) == -100 && linkat_dirfd(0x100000005) == 0x100000005);

/* fsconfig commands whose value is a byte buffer or a string. */
constexpr u32 FSCONFIG_SET_STRING = 1;
constexpr u32 FSCONFIG_SET_BINARY = 2;
constexpr u32 FSCONFIG_SET_PATH = 3;
constexpr u32 FSCONFIG_SET_PATH_EMPTY = 4;

/* ---- quotactl ---- */

/* QCMD(cmd, type) is cmd << 8 | type. */
constexpr u32 QUOTA_SUBCMD_SHIFT = 8;
constexpr u32 Q_QUOTAON = 0x800002;
constexpr u32 Q_GETFMT = 0x800004;
constexpr u32 Q_GETINFO = 0x800005;
constexpr u32 Q_SETINFO = 0x800006;
constexpr u32 Q_GETQUOTA = 0x800007;
constexpr u32 Q_SETQUOTA = 0x800008;
constexpr u32 Q_XGETQUOTA = 0x5803;
constexpr u32 Q_XSETQLIM = 0x5804;

constexpr ValueMap quota_cmds[] = {
	{0x800001, 0x80},     /* Q_SYNC */
	{Q_QUOTAON, 0x1},     {0x800003, 0x2}, /* Q_QUOTAOFF */
	{Q_GETFMT, 0x4},      {Q_GETINFO, 0x8},     {Q_SETINFO, 0x10},
	{Q_GETQUOTA, 0x20},   {Q_SETQUOTA, 0x40},
	{0x5801, 0x100},      /* Q_XQUOTAON */
	{0x5802, 0x200},      /* Q_XQUOTAOFF */
	{Q_XGETQUOTA, 0x400}, {Q_XSETQLIM, 0x800},
	{0x5805, 0x1000},     /* Q_XGETQSTAT */
	{0x5806, 0x2000},     /* Q_XQUOTARM */
	{0x5807, 0x4000},     /* Q_XQUOTASYNC */
};

constexpr u16 quota_cmd_to_wire(u32 cmd)
{
	return (u16)map_value(cmd, quota_cmds);
}

/* USRQUOTA 0, GRPQUOTA 1; the project type has no wire name. */
constexpr u8 quota_type_to_wire(u32 type) { return type == 0 ? 0x1 : type == 1 ? 0x2 : 0; }

constexpr u8 WIRE_QFMT_NOT_USED = 0x1;
/* QFMT_VFS_OLD 1, QFMT_VFS_V0 2, QFMT_VFS_V1 4; 3 (OCFS2) and the rest are
 * not named. */
constexpr u8 quota_fmt_to_wire(u32 fmt)
{
	switch (fmt) {
	case 1: return 0x2;
	case 2: return 0x4;
	case 4: return 0x8;
	default: return WIRE_QFMT_NOT_USED;
	}
}

/* struct if_dqblk and struct if_dqinfo, as the caller's memory holds them. */
struct DiskQuota {
	u64 bhardlimit, bsoftlimit, curspace, ihardlimit, isoftlimit, curinodes, btime, itime;
	u32 valid;
	u32 pad;
};
static_assert(sizeof(DiskQuota) == 72);
constexpr u32 QIF_BLIMITS = 1, QIF_SPACE = 2, QIF_ILIMITS = 4, QIF_BTIME = 16, QIF_ITIME = 32;

struct QuotaInfo {
	u64 bgrace, igrace;
	u32 flags;
	u32 valid;
};
static_assert(sizeof(QuotaInfo) == 24);
constexpr u32 IIF_BGRACE = 1, IIF_IGRACE = 2, IIF_FLAGS = 4;

constexpr u64 if_valid(u32 valid, u32 bit, u64 v) { return (valid & bit) ? v : 0; }

/* Reads *out from the caller's memory when the command carries it (else
 * leaves it zeroed); false when it had to be read and could not be. */
template <typename T> [[nodiscard]] bool read_quota_block(bool carried, UserAddr addr, T *out)
{
	return !carried || ppm_copy_from_user(out, addr, sizeof(*out)) == 0;
}

} // namespace

/* ---- Fillers ----------------------------------------------------------- */

namespace {

inline s64 res_of(const FillerArgs *args) { return filler_retval(args); }

/* res, then the path string argument `path`: umount, mkdir's and chown's
 * first half... */
[[nodiscard]] int push_res_path(FillerArgs *args, u32 path)
{
	EventParams p(args);
	p.ints(res_of(args));
	p.user_string(user_arg(args, path));
	return p.result();
}

/* res, then a directory descriptor and the path relative to it. */
[[nodiscard]] int push_res_dirfd_path(FillerArgs *args, u32 dirfd, u32 path)
{
	EventParams p(args);
	p.ints(res_of(args));
	p.then(push_dirfd_path, dirfd, path);
	return p.result();
}

} // namespace

int f_sys_mount_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.user_string(user_arg(args, 1));
	p.user_string(user_arg(args, 2));
	p.ints(mount_flags_to_wire(args->args[3]));
	return p.result();
}

int f_sys_umount_x(FillerArgs *args) { return push_res_path(args, 0); }

int f_sys_umount2_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.ints(umount2_flags_to_wire(args->args[1]));
	return p.result();
}

int f_sys_unlinkat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_dirfd_path, 0u, 1u);
	p.ints(unlinkat_flags_to_wire(args->args[2]));
	return p.result();
}

int f_sys_linkat_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(res_of(args), linkat_dirfd(args->args[0]));
	p.user_string(user_arg(args, 1));
	p.ints(linkat_dirfd(args->args[2]));
	p.user_string(user_arg(args, 3));
	p.ints(map_bits(args->args[4], linkat_flags));
	return p.result();
}

int f_sys_renameat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_dirfd_path, 0u, 1u);
	p.then(push_dirfd_path, 2u, 3u);
	return p.result();
}

/* The wire's rename flags are the kernel's. */
int f_sys_renameat2_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(f_sys_renameat_x);
	p.ints(args->args[4]);
	return p.result();
}

int f_sys_symlinkat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.then(push_dirfd_path, 1u, 2u);
	return p.result();
}

int f_sys_mkdir_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.ints(args->args[1]);
	return p.result();
}

int f_sys_mkdirat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_dirfd_path, 0u, 1u);
	p.ints(args->args[2]);
	return p.result();
}

/* The device argument is read as a kernel dev_t and re-encoded. */
int f_sys_mknod_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.ints(mknod_mode_to_wire(args->args[1]), encode_dev_to_user((u32)args->args[2]));
	return p.result();
}

int f_sys_mknodat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_dirfd_path, 0u, 1u);
	p.ints(mknod_mode_to_wire(args->args[2]), encode_dev_to_user((u32)args->args[3]));
	return p.result();
}

int f_sys_chmod_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.ints(chmod_mode_to_wire(args->args[1]));
	return p.result();
}

int f_sys_fchmod_x(FillerArgs *args)
{
	return push_ints(args, res_of(args), arg_fd(args, 0), chmod_mode_to_wire(args->args[1]));
}

int f_sys_fchmodat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_dirfd_path, 0u, 1u);
	p.ints(chmod_mode_to_wire(args->args[2]));
	return p.result();
}

int f_sys_chown_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.ints(args->args[1], args->args[2]);
	return p.result();
}

int f_sys_lchown_x(FillerArgs *args) { return f_sys_chown_x(args); }

int f_sys_fchown_x(FillerArgs *args)
{
	return push_ints(args, res_of(args), arg_fd(args, 0), args->args[1], args->args[2]);
}

int f_sys_fchownat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_dirfd_path, 0u, 1u);
	p.ints(args->args[2], args->args[3], map_bits(args->args[4], fchownat_flags));
	return p.result();
}

int f_sys_access_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_path, 0u);
	p.ints(access_mode_to_wire(args->args[1]));
	return p.result();
}

/* res and the descriptor: getdents, getdents64, fstat and fchdir. */
int f_sys_getdents_x(FillerArgs *args) { return push_ints(args, res_of(args), arg_fd(args, 0)); }
int f_sys_getdents64_x(FillerArgs *args) { return f_sys_getdents_x(args); }
int f_sys_fstat_x(FillerArgs *args) { return f_sys_getdents_x(args); }
int f_sys_fchdir_x(FillerArgs *args) { return f_sys_getdents_x(args); }

/* The buffer holds a path only when the call filled it. */
int f_sys_getcwd_x(FillerArgs *args)
{
	if (res_of(args) >= 0)
		return push_res_path(args, 0);
	EventParams p(args);
	p.ints(res_of(args));
	p.empty();
	return p.result();
}

int f_sys_newfstatat_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_dirfd_path, 0u, 1u);
	p.ints(map_bits(args->args[3], newfstatat_flags));
	return p.result();
}

int f_sys_flock_x(FillerArgs *args)
{
	return push_ints(args, res_of(args), arg_fd(args, 0), flock_op_to_wire(args->args[1]));
}

int f_sys_fsconfig_x(FillerArgs *args)
{
	const s64 ret = res_of(args);
	const u32 cmd = (u32)args->args[1];
	const bool ok = ret >= 0;
	EventParams p(args);
	p.ints(ret, arg_fd(args, 0), cmd);
	p.user_string(user_arg(args, 2));
	if (ok && cmd == FSCONFIG_SET_BINARY)
		p.user_bytes(user_arg(args, 3), (u32)args->args[4]);
	else
		p.empty();
	if (ok && (cmd == FSCONFIG_SET_STRING || cmd == FSCONFIG_SET_PATH || cmd == FSCONFIG_SET_PATH_EMPTY))
		p.user_string(user_arg(args, 3));
	else
		p.empty();
	p.ints(args->args[4]);
	return p.result();
}

int f_sys_quotactl_x(FillerArgs *args)
{
	const u32 qcmd = (u32)args->args[0];
	const u32 cmd = qcmd >> QUOTA_SUBCMD_SHIFT;
	const UserAddr addr = user_arg(args, 3);

	EventParams p(args);
	p.then(push_res_path, 1u);
	if (cmd == Q_QUOTAON)
		p.user_string(addr);
	else
		p.empty();
	if (!p.ok())
		return p.result();

	DiskQuota dq = {};
	if (!read_quota_block(cmd == Q_GETQUOTA || cmd == Q_SETQUOTA, addr, &dq))
		return FILL_USER_FAULT;
	p.ints(if_valid(dq.valid, QIF_BLIMITS, dq.bhardlimit), if_valid(dq.valid, QIF_BLIMITS, dq.bsoftlimit),
	       if_valid(dq.valid, QIF_SPACE, dq.curspace), if_valid(dq.valid, QIF_ILIMITS, dq.ihardlimit),
	       if_valid(dq.valid, QIF_ILIMITS, dq.isoftlimit), if_valid(dq.valid, QIF_BTIME, dq.btime),
	       if_valid(dq.valid, QIF_ITIME, dq.itime));
	if (!p.ok())
		return p.result();

	QuotaInfo qi = {};
	if (!read_quota_block(cmd == Q_GETINFO || cmd == Q_SETINFO, addr, &qi))
		return FILL_USER_FAULT;
	p.ints(if_valid(qi.valid, IIF_BGRACE, qi.bgrace), if_valid(qi.valid, IIF_IGRACE, qi.igrace),
	       if_valid(qi.valid, IIF_FLAGS, qi.flags));
	if (!p.ok())
		return p.result();

	u32 fmt = 0;
	if (!read_quota_block(cmd == Q_GETFMT, addr, &fmt))
		return FILL_USER_FAULT;
	const u8 fmt_out = cmd == Q_GETFMT ? quota_fmt_to_wire(fmt) : WIRE_QFMT_NOT_USED;
	const bool has_id = cmd == Q_GETQUOTA || cmd == Q_SETQUOTA || cmd == Q_XGETQUOTA || cmd == Q_XSETQLIM;
	return push_ints(args, fmt_out, quota_cmd_to_wire(cmd), quota_type_to_wire(qcmd & 0xff),
			 has_id ? (u32)args->args[2] : 0u,
			 cmd == Q_QUOTAON ? quota_fmt_to_wire((u32)args->args[2]) : WIRE_QFMT_NOT_USED);
}
