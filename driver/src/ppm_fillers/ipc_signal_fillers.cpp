/*
 * Fillers of the calls that create notification descriptors (eventfd,
 * timerfd, inotify, signalfd, pidfd), operate on System V semaphores and
 * futexes, and send signals; with the conversions of their flag words and
 * commands into the wire values of their name tables. Kernel values are
 * those of the arm64 uapi headers.
 *
 * Probe context (see filler_helpers.h): the only user memory read is the
 * semop entry array, through the non-sleeping reader, after the call
 * returned; no lock.
 */
#include "fillers.h"
#include "kernel_fcntl.h"
#include "file_helpers.h"

namespace {


/*
 * The flags of eventfd2, inotify_init1, signalfd4 and pipe2, as bits of
 * file_flags. The kernel
 * rejects a negative flags word, so none of its bits took effect; eventfd2's
 * semaphore bit has no wire name and is dropped with the rest.
 */
constexpr u32 fd_creation_flags_to_wire(u64 flags, bool with_direct)
{
	if ((s32)flags < 0)
		return 0;
	u32 res = 0;
	if (flags & KERNEL_O_NONBLOCK)
		res |= WIRE_O_NONBLOCK;
	if (flags & KERNEL_O_CLOEXEC)
		res |= WIRE_O_CLOEXEC;
	if (with_direct && (flags & KERNEL_O_DIRECT))
		res |= WIRE_O_DIRECT;
	return res;
}
static_assert(fd_creation_flags_to_wire(0x80800, false) == 0x1040);
static_assert(fd_creation_flags_to_wire(0x10000, false) == 0);
static_assert(fd_creation_flags_to_wire(0x10000, true) == 0x200);
static_assert(fd_creation_flags_to_wire(0xffffffff, true) == 0);

/* timerfd records only the non-blocking bit. */
constexpr u8 timerfd_flags_to_wire(u64 flags)
{
	return ((s32)flags >= 0 && (flags & KERNEL_O_NONBLOCK)) ? WIRE_O_NONBLOCK : 0;
}

constexpr u64 KERNEL_FUTEX_CMD_MASK = 0x7f;
constexpr u64 KERNEL_FUTEX_PRIVATE_FLAG = 0x80;
constexpr u64 KERNEL_FUTEX_CLOCK_REALTIME = 0x100;
constexpr u32 KERNEL_FUTEX_CMP_REQUEUE_PI = 12;

/*
 * The wire numbers the commands 1 to 12 as the kernel does; FUTEX_WAIT and
 * every command it has no name for share 0.
 */
constexpr u16 futex_op_to_wire(u64 op)
{
	const u32 cmd = (u32)(op & KERNEL_FUTEX_CMD_MASK);
	u16 res = (cmd >= 1 && cmd <= KERNEL_FUTEX_CMP_REQUEUE_PI) ? (u16)cmd : 0;
	if (op & KERNEL_FUTEX_PRIVATE_FLAG)
		res |= 0x80;
	if (op & KERNEL_FUTEX_CLOCK_REALTIME)
		res |= 0x100;
	return res;
}
static_assert(futex_op_to_wire(0x81) == 0x81);
static_assert(futex_op_to_wire(0x109) == 0x109);
static_assert(futex_op_to_wire(13) == 0);

/* IPC_NOWAIT (0x800) and SEM_UNDO (0x1000) become 0x1 and 0x2. */
constexpr u16 semop_flags_to_wire(u16 flg) { return (u16)((flg >> 11) & 0x3); }
static_assert(semop_flags_to_wire(0x1800) == 0x3);

/* IPC_CREAT (0x200) and IPC_EXCL (0x400); the permission bits are dropped. */
constexpr u32 semget_flags_to_wire(u64 flg)
{
	u32 res = 0;
	if (flg & 0x200)
		res |= 0x2000;
	if (flg & 0x400)
		res |= 0x4000;
	return res;
}
static_assert(semget_flags_to_wire(0x3b6) == 0x2000);

/*
 * semctl commands by kernel number: IPC_RMID, IPC_SET, IPC_STAT, IPC_INFO
 * (0-3), then GETPID to SEM_INFO (11-19). 4 to 10 are the message-queue and
 * shared-memory commands, which have no semaphore name.
 */
constexpr u16 g_semctl_cmd_wire[] = {
	0x4, 0x2, 0x1, 0x8,			       /* 0-3 */
	0, 0, 0, 0, 0, 0, 0,			       /* 4-10 */
	0x100, 0x200, 0x40, 0x80, 0x400, 0x1000, 0x800, /* 11-17 */
	0x20, 0x10,				       /* 18-19 */
};
static_assert(ARRAY_SIZE(g_semctl_cmd_wire) == 20);

constexpr u32 KERNEL_SETVAL = 16;

/* A command with a flag bit above it (IPC_64) has no name either. */
constexpr u16 semctl_cmd_to_wire(u64 cmd)
{
	const u32 c = (u32)cmd;
	return c < ARRAY_SIZE(g_semctl_cmd_wire) ? g_semctl_cmd_wire[c] : 0;
}
static_assert(semctl_cmd_to_wire(16) == 0x1000 && semctl_cmd_to_wire(0x102) == 0);

/* PIDFD_NONBLOCK is the kernel's O_NONBLOCK. */
constexpr u32 pidfd_open_flags_to_wire(u64 flags) { return (flags & KERNEL_O_NONBLOCK) ? 0x1 : 0; }

/* The kernel's struct sembuf: sem_num u16, sem_op s16, sem_flg s16. */
constexpr u32 SEMBUF_SIZE = 6;

struct SemEntry {
	u16 num;
	s16 op;
	u16 flg;
};

/*
 * The first one or two entries of a successful semop. A read that does not
 * complete leaves both zero rather than half of them filled.
 */
void read_sem_entries(const FillerArgs *args, s64 res, SemEntry out[2])
{
	out[0] = {};
	out[1] = {};
	const u64 nsops = args->args[2];
	const UserAddr addr = user_arg(args, 1);
	if (res != 0 || nsops == 0 || addr.is_null())
		return;

	u8 raw[2 * SEMBUF_SIZE];
	const u32 len = nsops == 1 ? SEMBUF_SIZE : 2 * SEMBUF_SIZE;
	if (ppm_copy_from_user(raw, addr, len) != 0)
		return;
	for (u32 i = 0; i * SEMBUF_SIZE < len; i++) {
		const u8 *p = raw + i * SEMBUF_SIZE;
		out[i] = {get_le16(p), (s16)get_le16(p + 2), get_le16(p + 4)};
	}
}

} // namespace

int f_sys_eventfd_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), args->args[0], 0u);
}

int f_sys_eventfd2_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), fd_creation_flags_to_wire(args->args[1], false),
			   args->args[0]);
}

int f_sys_timerfd_create_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), (u8)args->args[0], timerfd_flags_to_wire(args->args[1]));
}

namespace {

/*
 * The descriptor pair the call stored in the caller's array (both -1 when it
 * cannot be read back), and the inode the two ends share, which names the
 * pipe.
 */
[[nodiscard]] int push_pipe_pair(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	const UserAddr addr = user_arg(args, 0);
	s32 fds[2];
	if (ppm_copy_from_user(fds, addr, sizeof(fds)) != 0)
		fds[0] = fds[1] = -1;
	const u64 ino = (res == 0 && fds[0] >= 0) ? fd_facts(fds[0]).ino : 0;
	return push_ints(args, res, (s64)fds[0], (s64)fds[1], ino);
}

} // namespace

int f_sys_pipe_x(FillerArgs *args) { return push_pipe_pair(args); }

int f_sys_pipe2_x(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_pipe_pair);
	p.ints(fd_creation_flags_to_wire(args->args[1], true));
	return p.result();
}

int f_sys_inotify_init_x(FillerArgs *args) { return push_ints(args, filler_retval(args), 0u); }

int f_sys_inotify_init1_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), fd_creation_flags_to_wire(args->args[0], false));
}

/* Neither signalfd filler reads the signal mask: it is recorded as 0. */
int f_sys_signalfd_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_s32(args, 0), 0u, 0u);
}

int f_sys_signalfd4_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), fd_creation_flags_to_wire(args->args[3], false),
			   arg_s32(args, 0), 0u);
}

int f_sys_futex_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), args->args[0], futex_op_to_wire(args->args[1]),
			   args->args[2]);
}

int f_sys_semop_x(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	SemEntry e[2];
	read_sem_entries(args, res, e);
	return push_ints(args, res, (u32)args->args[2], e[0].num, (s64)e[0].op, semop_flags_to_wire(e[0].flg),
			   e[1].num, (s64)e[1].op, semop_flags_to_wire(e[1].flg), arg_s32(args, 0));
}

int f_sys_semget_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), (u32)args->args[0], (u32)args->args[1],
			   semget_flags_to_wire(args->args[2]));
}

/*
 * The kernel takes the command as an int, so the value travels with SETVAL
 * whatever the argument's upper half holds.
 */
int f_sys_semctl_x(FillerArgs *args)
{
	const u32 val = (u32)args->args[2] == KERNEL_SETVAL ? (u32)args->args[3] : 0;
	return push_ints(args, filler_retval(args), (u32)args->args[0], (u32)args->args[1],
			   semctl_cmd_to_wire(args->args[2]), val);
}

int f_sys_kill_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_s32(args, 0), (u8)args->args[1]);
}

int f_sys_tkill_x(FillerArgs *args) { return f_sys_kill_x(args); }

int f_sys_tgkill_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_s32(args, 0), arg_s32(args, 1),
			   (u8)args->args[2]);
}

int f_sys_pidfd_open_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_s32(args, 0),
			   pidfd_open_flags_to_wire(args->args[1]));
}

int f_sys_pidfd_getfd_x(FillerArgs *args)
{
	return push_ints(args, filler_retval(args), arg_s32(args, 0), arg_s32(args, 1),
			   (u32)args->args[2]);
}
