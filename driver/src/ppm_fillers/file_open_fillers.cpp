/*
 * Fillers of the calls that open a file and return a new descriptor: open,
 * creat, openat, openat2 and open_by_handle_at, enter and exit; with the
 * conversions of open flags, creation modes and openat2 resolve flags from
 * the arm64 kernel's values to the wire's.
 *
 * The enter events exist because the path in the caller's memory may
 * change while the call runs; the exit events add what only the kernel
 * knows about the opened file (device, inode, overlay layer and whether
 * this open created it), read in one snapshot of the returned descriptor.
 *
 * Probe context, on the calling thread after (or before) the call: user
 * memory through the non-sleeping readers only; the descriptor table's
 * spin lock inside the snapshot, and one file reference across d_path for
 * open_by_handle_at's path (see platform/fs.h).
 */
#include "fillers.h"
#include "file_helpers.h"
#include "kernel_fcntl.h"

/* ---- Conversions ------------------------------------------------------- */

namespace {


/* Each row needs all its kernel bits: O_SYNC and O_TMPFILE include the bit
 * of O_DSYNC and O_DIRECTORY, which set their own wire bit as well. */
constexpr BitMap open_flags_map[] = {
	{KERNEL_O_CREAT, WIRE_O_CREAT},
	{KERNEL_O_TMPFILE, WIRE_O_TMPFILE},
	{KERNEL_O_APPEND, WIRE_O_APPEND},
	{KERNEL_O_DSYNC, WIRE_O_DSYNC},
	{KERNEL_O_EXCL, WIRE_O_EXCL},
	{KERNEL_O_NONBLOCK, WIRE_O_NONBLOCK},
	{KERNEL_O_SYNC, WIRE_O_SYNC},
	{KERNEL_O_TRUNC, WIRE_O_TRUNC},
	{KERNEL_O_DIRECT, WIRE_O_DIRECT},
	{KERNEL_O_DIRECTORY, WIRE_O_DIRECTORY},
	{KERNEL_O_LARGEFILE, WIRE_O_LARGEFILE},
	{KERNEL_O_CLOEXEC, WIRE_O_CLOEXEC},
};

constexpr u32 map_whole_bits(u64 kernel)
{
	u32 wire = 0;
	for (const BitMap &m : open_flags_map)
		if ((kernel & m.kernel) == m.kernel)
			wire |= m.wire;
	return wire;
}

/* The permission, set-id and sticky bits stay where they are. */
constexpr u32 KERNEL_MODE_BITS = 07777;

/* RESOLVE_* in kernel order: NO_XDEV, NO_MAGICLINKS, NO_SYMLINKS, BENEATH,
 * IN_ROOT, CACHED. */
constexpr BitMap resolve_map[] = {
	{0x01, 0x10}, {0x02, 0x04}, {0x04, 0x08}, {0x08, 0x01}, {0x10, 0x02}, {0x20, 0x20},
};

/* creat_flags */
constexpr u16 WIRE_FD_UPPER_LAYER_CREAT = 0x1;
constexpr u16 WIRE_FD_LOWER_LAYER_CREAT = 0x2;

} // namespace

/* Access mode 3 is no access mode the kernel names; like 0 it reads. */
constexpr u32 open_flags_to_wire(u64 flags)
{
	const u32 low = (u32)flags;
	u32 res;
	switch (low & KERNEL_O_ACCMODE) {
	case KERNEL_O_WRONLY:
		res = WIRE_O_WRONLY;
		break;
	case KERNEL_O_RDWR:
		res = WIRE_O_RDWR;
		break;
	default:
		res = WIRE_O_RDONLY;
	}
	return res | map_whole_bits(low);
}
static_assert(open_flags_to_wire(0x241) == (WIRE_O_WRONLY | WIRE_O_CREAT | WIRE_O_TRUNC));
static_assert(open_flags_to_wire(0x101000) == (WIRE_O_RDONLY | WIRE_O_SYNC | WIRE_O_DSYNC));
static_assert(open_flags_to_wire(0x1000) == (WIRE_O_RDONLY | WIRE_O_DSYNC));
static_assert(open_flags_to_wire(0x404002) == (WIRE_O_RDWR | WIRE_O_TMPFILE | WIRE_O_DIRECTORY));
static_assert(open_flags_to_wire(0x400000) == WIRE_O_RDONLY, "__O_TMPFILE alone is no O_TMPFILE");
static_assert(open_flags_to_wire(0x3) == WIRE_O_RDONLY);

/* The kernel uses the mode only when the open may create the file. */
constexpr u32 open_mode_to_wire(u64 flags, u64 mode)
{
	const bool creates = (flags & KERNEL_O_CREAT) || (flags & KERNEL_O_TMPFILE) == KERNEL_O_TMPFILE;
	return creates ? (u32)mode & KERNEL_MODE_BITS : 0;
}
static_assert(open_mode_to_wire(0x40, 0104755) == 04755);
static_assert(open_mode_to_wire(0x4000, 0755) == 0);

constexpr u32 creat_mode_to_wire(u64 mode) { return (u32)mode & KERNEL_MODE_BITS; }

constexpr u32 openat2_resolve_to_wire(u64 resolve) { return map_bits(resolve, resolve_map); }
static_assert(openat2_resolve_to_wire(0x08 | 0x04) == (0x01 | 0x08));

/* ---- Helpers ----------------------------------------------------------- */

namespace {

/* The file facts of an exit event's returned descriptor (none for a
 * failed open: a negative descriptor matches no slot). */
FdFacts returned_file(const FillerArgs *args) { return fd_facts(filler_retval(args)); }

/* The wire flags of an exit event: the converted argument, plus what the
 * kernel did: created the file, found it in an overlay layer. */
u32 exit_open_flags(u64 flags, const FdFacts &f)
{
	u32 res = open_flags_to_wire(flags);
	if (f.created)
		res |= WIRE_O_F_CREATED;
	if (f.layer == OVERLAY_UPPER)
		res |= WIRE_FD_UPPER_LAYER;
	else if (f.layer == OVERLAY_LOWER)
		res |= WIRE_FD_LOWER_LAYER;
	return res;
}

u16 creat_layer_flags(OverlayLayer layer)
{
	if (layer == OVERLAY_UPPER)
		return WIRE_FD_UPPER_LAYER_CREAT;
	if (layer == OVERLAY_LOWER)
		return WIRE_FD_LOWER_LAYER_CREAT;
	return 0;
}

/* struct open_how of openat2: three u64 in this order. */
struct OpenHow {
	u64 flags;
	u64 mode;
	u64 resolve;
};
static_assert(sizeof(OpenHow) == 24);

[[nodiscard]] bool read_open_how(const FillerArgs *args, OpenHow *how)
{
	return ppm_copy_from_user(how, user_arg(args, 2), sizeof(*how)) == 0;
}

} // namespace

/* ---- Fillers ----------------------------------------------------------- */

namespace {

/* Where open and openat keep their path and flags: open(path, flags, mode)
 * and openat(dirfd, path, flags, mode). */
struct OpenArgs {
	bool at;
	u32 flags; /* mode follows */
};
constexpr OpenArgs open_args = {false, 1};
constexpr OpenArgs openat_args = {true, 2};

[[nodiscard]] int push_open_name(FillerArgs *args, OpenArgs a)
{
	return a.at ? push_dirfd_path(args, 0, 1) : push_user_string(args, user_arg(args, 0));
}

[[nodiscard]] int open_enter(FillerArgs *args, OpenArgs a)
{
	const u64 flags = args->args[a.flags], mode = args->args[a.flags + 1];
	EventParams p(args);
	p.then(push_open_name, a);
	p.ints(open_flags_to_wire(flags), open_mode_to_wire(flags, mode));
	return p.result();
}

[[nodiscard]] int open_exit(FillerArgs *args, OpenArgs a)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.then(push_open_name, a);
	if (!p.ok())
		return p.result();
	const FdFacts f = returned_file(args);
	const u64 flags = args->args[a.flags], mode = args->args[a.flags + 1];
	return push_ints(args, exit_open_flags(flags, f), open_mode_to_wire(flags, mode), f.dev, f.ino);
}

} // namespace

int f_sys_open_e(FillerArgs *args) { return open_enter(args, open_args); }
int f_sys_open_x(FillerArgs *args) { return open_exit(args, open_args); }
int f_sys_openat_e(FillerArgs *args) { return open_enter(args, openat_args); }
int f_sys_openat_x(FillerArgs *args) { return open_exit(args, openat_args); }

int f_sys_creat_e(FillerArgs *args)
{
	EventParams p(args);
	p.user_string(user_arg(args, 0));
	p.ints(creat_mode_to_wire(args->args[1]));
	return p.result();
}

int f_sys_creat_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.user_string(user_arg(args, 0));
	if (!p.ok())
		return p.result();
	const FdFacts f = returned_file(args);
	return push_ints(args, creat_mode_to_wire(args->args[1]), f.dev, f.ino, creat_layer_flags(f.layer));
}

int f_sys_openat2_e(FillerArgs *args)
{
	if (const int res = push_dirfd_path(args, 0, 1); res != FILL_SUCCESS)
		return res;
	OpenHow how;
	if (!read_open_how(args, &how))
		return FILL_USER_FAULT;
	return push_ints(args, open_flags_to_wire(how.flags), open_mode_to_wire(how.flags, how.mode),
			   openat2_resolve_to_wire(how.resolve));
}

int f_sys_openat2_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.then(push_dirfd_path, 0u, 1u);
	if (!p.ok())
		return p.result();
	OpenHow how;
	if (!read_open_how(args, &how))
		return FILL_USER_FAULT;
	const FdFacts f = returned_file(args);
	return push_ints(args, exit_open_flags(how.flags, f), open_mode_to_wire(how.flags, how.mode),
			   openat2_resolve_to_wire(how.resolve), f.dev, f.ino);
}

int f_sys_open_by_handle_at_x(FillerArgs *args)
{
	const s64 fd = filler_retval(args);
	const FdFacts f = returned_file(args);
	EventParams p(args);
	p.ints(fd, arg_fd(args, 0), exit_open_flags(args->args[2], f));
	p.then(push_fd_path, fd);
	p.ints(f.dev, f.ino);
	return p.result();
}
