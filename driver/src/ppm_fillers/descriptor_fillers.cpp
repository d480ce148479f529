/*
 * Fillers of the calls that wait on descriptors, move offsets, sleep,
 * duplicate or control descriptors and drive asynchronous I/O rings, with
 * the descriptor-list encoding and the conversions of their flags and
 * commands to wire values.
 *
 * Probe context; see filler_helpers.h. The scratch page string_storage
 * belongs to the event being built, so the poll list and the ring setup
 * parameters are staged there without locking. User memory is read after
 * the call, as the kernel left it.
 */
#include "fillers.h"
#include "kernel_fcntl.h"
#include "../tables/file_flags.h"
#include "filler_helpers.h"
#include "../ppm_events/compat_args.h"

namespace {

/* Kernel poll bits (asm-generic/poll.h) to the bits of poll_flags. */
constexpr BitMap poll_bits[] = {
	{0x0001, 0x001}, /* POLLIN */
	{0x0002, 0x002}, /* POLLPRI */
	{0x0004, 0x004}, /* POLLOUT */
	{0x2000, 0x008}, /* POLLRDHUP */
	{0x0008, 0x010}, /* POLLERR */
	{0x0010, 0x020}, /* POLLHUP */
	{0x0020, 0x040}, /* POLLNVAL */
	{0x0040, 0x080}, /* POLLRDNORM */
	{0x0080, 0x100}, /* POLLRDBAND */
	{0x0100, 0x200}, /* POLLWRNORM */
	{0x0200, 0x400}, /* POLLWRBAND */
};

/* Kernel io_uring_setup flags (linux/io_uring.h) to io_uring_setup_flags.
 * IOPOLL also sets the wire bit the name table calls IORING_SQ_NEED_WAKEUP:
 * consumers decode the two together. */
constexpr BitMap ring_setup_bits[] = {
	{0x01, 0x01 | 0x04}, /* IORING_SETUP_IOPOLL */
	{0x02, 0x02},        /* IORING_SETUP_SQPOLL */
	{0x04, 0x08},        /* IORING_SETUP_SQ_AFF */
	{0x08, 0x10},        /* IORING_SETUP_CQSIZE */
	{0x10, 0x20},        /* IORING_SETUP_CLAMP */
	{0x20, 0x40},        /* IORING_SETUP_ATTACH_WQ */
	{0x40, 0x80},        /* IORING_SETUP_R_DISABLED */
};


constexpr u16 poll_events_to_wire(u16 events) { return (u16)map_bits(events, poll_bits); }
constexpr u32 ring_setup_flags_to_wire(u32 flags) { return map_bits(flags, ring_setup_bits); }

/* IORING_FEAT_SINGLE_MMAP (bit 0) to IORING_FEAT_RSRC_TAGS (bit 10) keep
 * their bits; later features have no wire name yet. */
constexpr u32 ring_features_to_wire(u32 feats) { return feats & 0x7ff; }

/* IORING_ENTER_GETEVENTS, _SQ_WAKEUP, _SQ_WAIT and _EXT_ARG keep their bits. */
constexpr u32 ring_enter_flags_to_wire(u64 flags) { return (u32)flags & 0xf; }

/* SEEK_SET, SEEK_CUR and SEEK_END keep their values; SEEK_DATA, SEEK_HOLE
 * and anything else have no wire name and read as SEEK_SET. */
constexpr u8 lseek_whence_to_wire(u64 whence) { return whence <= 2 ? (u8)whence : 0; }

/* Kernel fcntl commands (asm-generic/fcntl.h, linux/fcntl.h) to fcntl_commands. */
constexpr ValueMap fcntl_command_map[] = {
	{KERNEL_F_DUPFD, 1},
	{1, 2},     /* F_GETFD */
	{KERNEL_F_SETFD, 3},
	{3, 4},     /* F_GETFL */
	{4, 5},     /* F_SETFL */
	{5, 6},     /* F_GETLK */
	{6, 8},     /* F_SETLK */
	{7, 9},     /* F_SETLKW */
	{8, 10},    /* F_SETOWN */
	{9, 12},    /* F_GETOWN */
	{10, 13},   /* F_SETSIG */
	{11, 15},   /* F_GETSIG */
	{15, 21},   /* F_SETOWN_EX */
	{16, 22},   /* F_GETOWN_EX */
	{36, 30},   /* F_OFD_GETLK */
	{37, 31},   /* F_OFD_SETLK */
	{38, 32},   /* F_OFD_SETLKW */
	{1024, 23}, /* F_SETLEASE */
	{1025, 24}, /* F_GETLEASE */
	{1026, 27}, /* F_NOTIFY */
	{1029, 25}, /* F_CANCELLK */
	{KERNEL_F_DUPFD_CLOEXEC, 26},
	{1031, 28}, /* F_SETPIPE_SZ */
	{1032, 29}, /* F_GETPIPE_SZ */
};

/* The whole argument is compared: a command with high garbage is unknown (0). */
constexpr u8 fcntl_cmd_to_wire(u64 cmd)
{
	return (u8)map_value(cmd, fcntl_command_map);
}

/* EPOLL_CLOEXEC is O_CLOEXEC's bit. */
constexpr u32 WIRE_EPOLL_CLOEXEC = 0x1;     /* EPOLL_CLOEXEC of epoll_create1_flags */

constexpr u32 cloexec_to_wire(u64 flags, u32 wire_bit) { return (flags & KERNEL_O_CLOEXEC) ? wire_bit : 0; }

static_assert(poll_events_to_wire(0x2000 | 0x10 | 0x1) == (0x8 | 0x20 | 0x1));
static_assert(fcntl_cmd_to_wire(1030) == 26 && fcntl_cmd_to_wire(99) == 0);
static_assert(ring_setup_flags_to_wire(0x1) == 0x5);

/* Bytes of one struct pollfd: s32 fd, s16 events, s16 revents. */
constexpr u32 POLLFD_SIZE = 8;
/* Bytes of one descriptor-list entry: s64 fd, u16 flags. */
constexpr u32 FDLIST_ENTRY_SIZE = 10;
/* The copied records and the list built behind them share the scratch page. */
constexpr u64 MAX_POLL_FDS = (4096 - 2) / (POLLFD_SIZE + FDLIST_ENTRY_SIZE);
static_assert(MAX_POLL_FDS == 227);

u32 load_le32(const u8 *p)
{
	u32 v;
	core_memcpy(&v, p, 4);
	return v;
}

/* The "fds" parameter of poll and ppoll: each descriptor with the events
 * the kernel returned for it. */
[[nodiscard]] int poll_parse_fds(FillerArgs *args)
{
	const u64 n = args->args[1];
	if (n > MAX_POLL_FDS)
		return FILL_BUFFER_FULL;

	u8 *records = args->string_storage;
	u8 *list = records + n * POLLFD_SIZE;
	if (ppm_copy_from_user(records, user_arg(args, 0), n * POLLFD_SIZE) != 0) {
		put_le16(args->string_storage, 0);
		return push_kernel_bytes(args, args->string_storage, 2);
	}

	put_le16(list, (u16)n);
	for (u64 i = 0; i < n; i++) {
		const u8 *rec = records + i * POLLFD_SIZE;
		u8 *entry = list + 2 + i * FDLIST_ENTRY_SIZE;
		put_le64(entry, (u64)(s64)(s32)load_le32(rec));
		put_le16(entry + 8, poll_events_to_wire(get_le16(rec + 6)));
	}
	return push_kernel_bytes(args, list, (u32)(2 + n * FDLIST_ENTRY_SIZE));
}

/* Signals 1 to 32 of a user signal set; 0 when null or unreadable. */
u32 read_user_sigmask(UserAddr addr)
{
	u64 set = 0;
	if (addr.is_null() || ppm_copy_from_user(&set, addr, sizeof(set)) != 0)
		return 0;
	return (u32)set;
}

/* One PARAM_RELTIME parameter in nanoseconds from a user time value (a
 * 32-bit task's struct old_timespec32, except for its time64 calls); a null
 * or unreadable address is recorded as 0. */
[[nodiscard]] int timespec_parse(FillerArgs *args, UserAddr addr)
{
	u64 ns = 0;
	if (!addr.is_null() && args->compat && !compat_call_is_wide(args)) {
		s32 ts[2];
		if (ppm_copy_from_user(ts, addr, sizeof(ts)) == 0)
			ns = (u64)(s64)ts[0] * 1000000000ull + (u64)(s64)ts[1];
	} else if (!addr.is_null()) {
		s64 ts[2];
		if (ppm_copy_from_user(ts, addr, sizeof(ts)) == 0)
			ns = (u64)ts[0] * 1000000000ull + (u64)ts[1];
	}
	return push_int(args, ns);
}

[[nodiscard]] int push_res_and_fds(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.then(poll_parse_fds);
	return p.result();
}

/* The dup calls report the new descriptor, a 32-bit value. */
s64 dup_res(const FillerArgs *args) { return (s64)(s32)filler_retval(args); }

/* The ring parameters as the kernel wrote them back (struct io_uring_params). */
constexpr u32 RING_PARAMS_SIZE = 120;

} // namespace

int f_sys_poll_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_and_fds);
	p.ints(args->args[2]);
	return p.result();
}

int f_sys_ppoll_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_res_and_fds);
	p.then(timespec_parse, user_arg(args, 2));
	if (p.ok())
		p.ints(read_user_sigmask(user_arg(args, 3)));
	return p.result();
}

int f_sys_nanosleep_x(FillerArgs *args)
{
	EventParams p(args);
	p.ints(filler_retval(args));
	p.then(timespec_parse, user_arg(args, 0));
	return p.result();
}

int f_sys_lseek_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), args->args[1],
			   lseek_whence_to_wire(args->args[2]));
}

/* _llseek(fd, offset_high, offset_low, result, whence), a 32-bit task's
 * call: the offset is put together from its halves; the new position the
 * kernel stored at `result` is not read (res says whether it was). */
int f_sys_llseek_x(FillerArgs *args)
{
	const u64 *a = args->args;
	return push_ints(args, filler_retval(args), arg_fd(args, 0), (u64)(u32)a[1] << 32 | (u32)a[2],
			 lseek_whence_to_wire(a[4]));
}

int f_sys_epoll_create_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), (s32)args->args[0]);
}

int f_sys_epoll_create1_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), cloexec_to_wire(args->args[0], WIRE_EPOLL_CLOEXEC));
}

int f_sys_epoll_wait_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), (s64)(s32)args->args[2]);
}

int f_sys_dup_x(FillerArgs *args) { return push_ints(args, dup_res(args), arg_fd(args, 0)); }

int f_sys_dup2_x(FillerArgs *args)
{
	return push_ints(args, dup_res(args), arg_fd(args, 0), arg_fd(args, 1));
}

int f_sys_dup3_x(FillerArgs *args)
{
	return push_ints(args, dup_res(args), arg_fd(args, 0), arg_fd(args, 1),
			   cloexec_to_wire(args->args[2], WIRE_O_CLOEXEC));
}

int f_sys_fcntl_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), fcntl_cmd_to_wire(args->args[1]),
			   args->args[2]);
}

int f_sys_ioctl_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), args->args[1], args->args[2]);
}

int f_sys_io_uring_setup_x(FillerArgs *args)
{
	u8 *p = args->string_storage;
	if (ppm_copy_from_user(p, user_arg(args, 1), RING_PARAMS_SIZE) != 0)
		core_memset(p, 0, RING_PARAMS_SIZE);
	return push_ints(args, filler_retval(args), (u32)args->args[0], load_le32(p), load_le32(p + 4),
			   ring_setup_flags_to_wire(load_le32(p + 8)), load_le32(p + 12), load_le32(p + 16),
			   ring_features_to_wire(load_le32(p + 20)));
}

int f_sys_io_uring_enter_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), (u32)args->args[1], (u32)args->args[2],
			   ring_enter_flags_to_wire(args->args[3]), (u32)args->args[4]);
}

int f_sys_io_uring_register_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_fd(args, 0), (u16)args->args[1], args->args[2],
			   (u32)args->args[3]);
}
