/*
 * Definitions of the flag and enumeration name tables and of their index,
 * g_name_tables, in alphabetical order of the table names.
 *
 * Constant-initialised data: the core has no global constructors. The
 * array bounds come from name_tables.h, so a table that gains or loses a row
 * without its declaration changing fails to compile.
 */
#include "name_tables.h"
#include "file_flags.h"

// Maps numeric codes to symbolic names, one array per kind of system call argument, and gathers
// the arrays into g_name_tables so that a table can be reached by its own name. Some tables are
// bit masks and others hold one code out of a list, and nothing in a row says which. Several
// numbers differ from the Linux ones, so a raw argument has to be translated before it is looked
// up. Zero is a legitimate value in many rows, so the end of a table is marked by the null name
// and not by the zero beside it.
constexpr NameValue access_flags[] = {
	{"F_OK", 0x0},
	{"R_OK", 0x4},
	{"W_OK", 0x2},
	{"X_OK", 0x1},
	{nullptr, 0},
};
// Rows are counted as names plus one terminator, here 4 + 1. A new row needs the same change in
// this assertion and in the bound declared in name_tables.h.
static_assert(ARRAY_SIZE(access_flags) == 4 + 1);

// A dense enumeration: the row at index i holds value i, from 0 to 0xd. These are codes to compare
// whole; 0x3 is INOTIFY, not EVENTFD combined with EVENTPOLL.
constexpr NameValue anon_inode_fd_types[] = {
	{"ANON_INODE_FD_TYPE_UNKNOWN", 0x0},
	{"ANON_INODE_FD_TYPE_EVENTFD", 0x1},
	{"ANON_INODE_FD_TYPE_EVENTPOLL", 0x2},
	{"ANON_INODE_FD_TYPE_INOTIFY", 0x3},
	{"ANON_INODE_FD_TYPE_SIGNALFD", 0x4},
	{"ANON_INODE_FD_TYPE_TIMERFD", 0x5},
	{"ANON_INODE_FD_TYPE_IO_URING", 0x6},
	{"ANON_INODE_FD_TYPE_USERFAULTFD", 0x7},
	{"ANON_INODE_FD_TYPE_PIDFD", 0x8},
	{"ANON_INODE_FD_TYPE_BPF_MAP", 0x9},
	{"ANON_INODE_FD_TYPE_BPF_PROG", 0xa},
	{"ANON_INODE_FD_TYPE_BPF_LINK", 0xb},
	{"ANON_INODE_FD_TYPE_BPF_ITER", 0xc},
	{"ANON_INODE_FD_TYPE_PERF_EVENT", 0xd},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(anon_inode_fd_types) == 14 + 1);

// Commands 0 to 0x23 with one alias: BPF_PROG_TEST_RUN and BPF_PROG_RUN both have 0xa. A
// first-match search by value therefore yields BPF_PROG_TEST_RUN, and after that pair the row
// index runs one ahead of the value.
constexpr NameValue bpf_commands[] = {
	{"BPF_MAP_CREATE", 0x0},
	{"BPF_MAP_LOOKUP_ELEM", 0x1},
	{"BPF_MAP_UPDATE_ELEM", 0x2},
	{"BPF_MAP_DELETE_ELEM", 0x3},
	{"BPF_MAP_GET_NEXT_KEY", 0x4},
	{"BPF_PROG_LOAD", 0x5},
	{"BPF_OBJ_PIN", 0x6},
	{"BPF_OBJ_GET", 0x7},
	{"BPF_PROG_ATTACH", 0x8},
	{"BPF_PROG_DETACH", 0x9},
	{"BPF_PROG_TEST_RUN", 0xa},
	{"BPF_PROG_RUN", 0xa},
	{"BPF_PROG_GET_NEXT_ID", 0xb},
	{"BPF_MAP_GET_NEXT_ID", 0xc},
	{"BPF_PROG_GET_FD_BY_ID", 0xd},
	{"BPF_MAP_GET_FD_BY_ID", 0xe},
	{"BPF_OBJ_GET_INFO_BY_FD", 0xf},
	{"BPF_PROG_QUERY", 0x10},
	{"BPF_RAW_TRACEPOINT_OPEN", 0x11},
	{"BPF_BTF_LOAD", 0x12},
	{"BPF_BTF_GET_FD_BY_ID", 0x13},
	{"BPF_TASK_FD_QUERY", 0x14},
	{"BPF_MAP_LOOKUP_AND_DELETE_ELEM", 0x15},
	{"BPF_MAP_FREEZE", 0x16},
	{"BPF_BTF_GET_NEXT_ID", 0x17},
	{"BPF_MAP_LOOKUP_BATCH", 0x18},
	{"BPF_MAP_LOOKUP_AND_DELETE_BATCH", 0x19},
	{"BPF_MAP_UPDATE_BATCH", 0x1a},
	{"BPF_MAP_DELETE_BATCH", 0x1b},
	{"BPF_LINK_CREATE", 0x1c},
	{"BPF_LINK_UPDATE", 0x1d},
	{"BPF_LINK_GET_FD_BY_ID", 0x1e},
	{"BPF_LINK_GET_NEXT_ID", 0x1f},
	{"BPF_ENABLE_STATS", 0x20},
	{"BPF_ITER_CREATE", 0x21},
	{"BPF_LINK_DETACH", 0x22},
	{"BPF_PROG_BIND_MAP", 0x23},
	{nullptr, 0},
};
// 37 names cover 36 distinct values because of the alias at 0xa.
static_assert(ARRAY_SIZE(bpf_commands) == 37 + 1);

// Permission bits from lowest to highest, with the usual Unix values. Mode 0755 is 0x1ed, which
// splits into 0x100, 0x80, 0x40, 0x20, 0x8, 0x4 and 0x1: all three bits for the user, read and
// execute for group and others.
constexpr NameValue chmod_mode[] = {
	{"S_IXOTH", 0x1},
	{"S_IWOTH", 0x2},
	{"S_IROTH", 0x4},
	{"S_IXGRP", 0x8},
	{"S_IWGRP", 0x10},
	{"S_IRGRP", 0x20},
	{"S_IXUSR", 0x40},
	{"S_IWUSR", 0x80},
	{"S_IRUSR", 0x100},
	{"S_ISVTX", 0x200},
	{"S_ISGID", 0x400},
	{"S_ISUID", 0x800},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(chmod_mode) == 12 + 1);

// Bits are numbered for the wire, not as in Linux, where CLONE_VM is 0x100 and not 0x8000. A
// thread-style clone with VM, FS, FILES, SIGHAND and THREAD becomes 0x8000 + 0x2 + 0x1 + 0x800 +
// 0x2000 = 0xa803. Rows such as NAME_CHANGED, CLOSED and CLONE_CHILD_IN_PIDNS are not clone(2)
// flags at all. Bits 0x80000, 0x200000 and 0x400000 have no name here.
constexpr NameValue clone_flags[] = {
	{"CLONE_FILES", 0x1},
	{"CLONE_FS", 0x2},
	{"CLONE_IO", 0x4},
	{"CLONE_NEWIPC", 0x8},
	{"CLONE_NEWNET", 0x10},
	{"CLONE_NEWNS", 0x20},
	{"CLONE_NEWPID", 0x40},
	{"CLONE_NEWUTS", 0x80},
	{"CLONE_PARENT", 0x100},
	{"CLONE_PARENT_SETTID", 0x200},
	{"CLONE_PTRACE", 0x400},
	{"CLONE_SIGHAND", 0x800},
	{"CLONE_SYSVSEM", 0x1000},
	{"CLONE_THREAD", 0x2000},
	{"CLONE_UNTRACED", 0x4000},
	{"CLONE_VM", 0x8000},
	{"CLONE_INVERTED", 0x10000},
	{"NAME_CHANGED", 0x20000},
	{"CLOSED", 0x40000},
	{"CLONE_NEWUSER", 0x100000},
	{"CLONE_CHILD_CLEARTID", 0x800000},
	{"CLONE_CHILD_SETTID", 0x1000000},
	{"CLONE_SETTLS", 0x2000000},
	{"CLONE_STOPPED", 0x4000000},
	{"CLONE_VFORK", 0x8000000},
	{"CLONE_NEWCGROUP", 0x10000000},
	{"CLONE_CHILD_IN_PIDNS", 0x20000000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(clone_flags) == 27 + 1);

// Both values equal the Linux ones, which is why the table starts at 0x2 and bit 0x1 has no name.
constexpr NameValue close_range_flags[] = {
	{"CLOSE_RANGE_UNSHARE", 0x2},
	{"CLOSE_RANGE_CLOEXEC", 0x4},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(close_range_flags) == 2 + 1);

// creat(2) takes no flags argument, so these bits do not come from the caller. They are separate
// names from the FD_UPPER_LAYER and FD_LOWER_LAYER rows of file_flags.
constexpr NameValue creat_flags[] = {
	{"FD_UPPER_LAYER_CREAT", 0x1},
	{"FD_LOWER_LAYER_CREAT", 0x2},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(creat_flags) == 2 + 1);

// The names also occur in file_flags, but the numbers here are this table's own: 0x3 means both
// flags. A flag name is therefore only meaningful together with its table.
constexpr NameValue delete_module_flags[] = {
	{"O_NONBLOCK", 0x2},
	{"O_TRUNC", 0x1},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(delete_module_flags) == 2 + 1);

// Linux defines EPOLL_CLOEXEC as O_CLOEXEC, a much higher bit, so the raw argument must be mapped
// to 0x1 first.
constexpr NameValue epoll_create1_flags[] = {
	{"EPOLL_CLOEXEC", 0x1},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(epoll_create1_flags) == 1 + 1);

// Independent bits describing the executed file, not arguments of execve(2), which has no flags. A
// writable file run from a memfd gives 0x1 + 0x4 = 0x5.
constexpr NameValue execve_flags[] = {
	{"EXE_WRITABLE", 0x1},
	{"EXE_UPPER_LAYER", 0x2},
	{"EXE_FROM_MEMFD", 0x4},
	{"EXE_LOWER_LAYER", 0x8},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(execve_flags) == 4 + 1);

// Compact numbering: AT_EMPTY_PATH is 0x1 here but 0x1000 in fchownat_flags, linkat_flags and
// newfstatat_flags.
constexpr NameValue execveat_flags[] = {
	{"AT_EMPTY_PATH", 0x1},
	{"AT_SYMLINK_NOFOLLOW", 0x2},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(execveat_flags) == 2 + 1);

// 0x400 stands for AT_SYMLINK_NOFOLLOW here and for AT_SYMLINK_FOLLOW in linkat_flags, so the
// table has to be picked by system call and never by the shape of the value.
constexpr NameValue fchownat_flags[] = {
	{"AT_SYMLINK_NOFOLLOW", 0x400},
	{"AT_EMPTY_PATH", 0x1000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(fchownat_flags) == 2 + 1);

// Commands compared as whole values. Zero is taken by UNKNOWN, so F_DUPFD, which is 0 in Linux,
// moves to 0x1 and F_GETFD to 0x2. The order is descending except for the three F_OFD_ rows, which
// come after F_DUPFD, so the position of a row says nothing about its value.
constexpr NameValue fcntl_commands[] = {
	{"F_GETPIPE_SZ", 0x1d},
	{"F_SETPIPE_SZ", 0x1c},
	{"F_NOTIFY", 0x1b},
	{"F_DUPFD_CLOEXEC", 0x1a},
	{"F_CANCELLK", 0x19},
	{"F_GETLEASE", 0x18},
	{"F_SETLEASE", 0x17},
	{"F_GETOWN_EX", 0x16},
	{"F_SETOWN_EX", 0x15},
	{"F_GETSIG", 0xf},
	{"F_SETSIG", 0xd},
	{"F_GETOWN", 0xc},
	{"F_SETOWN", 0xa},
	{"F_SETLKW", 0x9},
	{"F_SETLK", 0x8},
	{"F_GETLK", 0x6},
	{"F_SETFL", 0x5},
	{"F_GETFL", 0x4},
	{"F_SETFD", 0x3},
	{"F_GETFD", 0x2},
	{"F_DUPFD", 0x1},
	{"F_OFD_GETLK", 0x1e},
	{"F_OFD_SETLK", 0x1f},
	{"F_OFD_SETLKW", 0x20},
	{"UNKNOWN", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(fcntl_commands) == 25 + 1);

// The non-zero values come from the WIRE_ constants of file_flags.h instead of literals, so a
// change there reaches this table without an edit. O_NONE is zero and has no bit to test, so it
// can only describe an empty mask. O_F_CREATED and the two FD_ rows are not open(2) flags.
constexpr NameValue file_flags[] = {
	{"O_LARGEFILE", WIRE_O_LARGEFILE},
	{"O_DIRECTORY", WIRE_O_DIRECTORY},
	{"O_DIRECT", WIRE_O_DIRECT},
	{"O_TRUNC", WIRE_O_TRUNC},
	{"O_SYNC", WIRE_O_SYNC},
	{"O_NONBLOCK", WIRE_O_NONBLOCK},
	{"O_EXCL", WIRE_O_EXCL},
	{"O_DSYNC", WIRE_O_DSYNC},
	{"O_APPEND", WIRE_O_APPEND},
	{"O_CREAT", WIRE_O_CREAT},
	{"O_RDWR", WIRE_O_RDWR},
	{"O_WRONLY", WIRE_O_WRONLY},
	{"O_RDONLY", WIRE_O_RDONLY},
	{"O_CLOEXEC", WIRE_O_CLOEXEC},
	{"O_NONE", 0x0},
	{"O_TMPFILE", WIRE_O_TMPFILE},
	{"O_F_CREATED", WIRE_O_F_CREATED},
	{"FD_UPPER_LAYER", WIRE_FD_UPPER_LAYER},
	{"FD_LOWER_LAYER", WIRE_FD_LOWER_LAYER},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(file_flags) == 19 + 1);

// Same bit values as in Linux. Ignoring both module versions and vermagic gives 0x1 + 0x2 = 0x3.
constexpr NameValue finit_module_flags[] = {
	{"MODULE_INIT_IGNORE_MODVERSIONS", 0x1},
	{"MODULE_INIT_IGNORE_VERMAGIC", 0x2},
	{"MODULE_INIT_COMPRESSED_FILE", 0x4},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(finit_module_flags) == 3 + 1);

// The four bits match Linux, so a non-blocking exclusive lock is 0x2 + 0x4 = 0x6. LOCK_NONE is the
// zero case and must be matched by equality, since a mask test against 0 cannot succeed.
constexpr NameValue flock_flags[] = {
	{"LOCK_SH", 0x1},
	{"LOCK_EX", 0x2},
	{"LOCK_NB", 0x4},
	{"LOCK_UN", 0x8},
	{"LOCK_NONE", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(flock_flags) == 5 + 1);

// Sequential commands with the kernel's numbering, to be compared whole: 0x3 is FSCONFIG_SET_PATH,
// not the two commands 0x1 and 0x2 together.
constexpr NameValue fsconfig_cmds[] = {
	{"FSCONFIG_SET_FLAG", 0x0},
	{"FSCONFIG_SET_STRING", 0x1},
	{"FSCONFIG_SET_BINARY", 0x2},
	{"FSCONFIG_SET_PATH", 0x3},
	{"FSCONFIG_SET_PATH_EMPTY", 0x4},
	{"FSCONFIG_SET_FD", 0x5},
	{"FSCONFIG_CMD_CREATE", 0x6},
	{"FSCONFIG_CMD_RECONFIGURE", 0x7},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(fsconfig_cmds) == 8 + 1);

// Mixes two kinds of row. FUTEX_CLOCK_REALTIME and FUTEX_PRIVATE_FLAG are option bits, and the
// rest are commands in the bits below them. The options have to be masked off before the command
// is compared: 0x189 minus 0x100 and 0x80 leaves 0x9, FUTEX_WAIT_BITSET. Testing commands bit by
// bit would mislead, since 0x9 also contains the bit of FUTEX_WAKE.
constexpr NameValue futex_operations[] = {
	{"FUTEX_CLOCK_REALTIME", 0x100},
	{"FUTEX_PRIVATE_FLAG", 0x80},
	{"FUTEX_CMP_REQUEUE_PI", 0xc},
	{"FUTEX_WAIT_REQUEUE_PI", 0xb},
	{"FUTEX_WAKE_BITSET", 0xa},
	{"FUTEX_WAIT_BITSET", 0x9},
	{"FUTEX_TRYLOCK_PI", 0x8},
	{"FUTEX_UNLOCK_PI", 0x7},
	{"FUTEX_LOCK_PI", 0x6},
	{"FUTEX_WAKE_OP", 0x5},
	{"FUTEX_CMP_REQUEUE", 0x4},
	{"FUTEX_REQUEUE", 0x3},
	{"FUTEX_FD", 0x2},
	{"FUTEX_WAKE", 0x1},
	{"FUTEX_WAIT", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(futex_operations) == 15 + 1);

// Independent bits, equal to the kernel's. Submitting with a wakeup and waiting for events is 0x1
// + 0x2 = 0x3.
constexpr NameValue io_uring_enter_flags[] = {
	{"IORING_ENTER_GETEVENTS", 0x1},
	{"IORING_ENTER_SQ_WAKEUP", 0x2},
	{"IORING_ENTER_SQ_WAIT", 0x4},
	{"IORING_ENTER_EXT_ARG", 0x8},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(io_uring_enter_flags) == 4 + 1);

// Dense opcodes from 0 to 0x15 in kernel order, so each row's index equals its value. Register and
// unregister forms are separate codes, not one code plus a flag.
constexpr NameValue io_uring_register_opcodes[] = {
	{"IORING_REGISTER_BUFFERS", 0x0},
	{"IORING_UNREGISTER_BUFFERS", 0x1},
	{"IORING_REGISTER_FILES", 0x2},
	{"IORING_UNREGISTER_FILES", 0x3},
	{"IORING_REGISTER_EVENTFD", 0x4},
	{"IORING_UNREGISTER_EVENTFD", 0x5},
	{"IORING_REGISTER_FILES_UPDATE", 0x6},
	{"IORING_REGISTER_EVENTFD_ASYNC", 0x7},
	{"IORING_REGISTER_PROBE", 0x8},
	{"IORING_REGISTER_PERSONALITY", 0x9},
	{"IORING_UNREGISTER_PERSONALITY", 0xa},
	{"IORING_REGISTER_RESTRICTIONS", 0xb},
	{"IORING_REGISTER_ENABLE_RINGS", 0xc},
	{"IORING_REGISTER_FILES2", 0xd},
	{"IORING_REGISTER_FILES_UPDATE2", 0xe},
	{"IORING_REGISTER_BUFFERS2", 0xf},
	{"IORING_REGISTER_BUFFERS_UPDATE", 0x10},
	{"IORING_REGISTER_IOWQ_AFF", 0x11},
	{"IORING_UNREGISTER_IOWQ_AFF", 0x12},
	{"IORING_REGISTER_IOWQ_MAX_WORKERS", 0x13},
	{"IORING_REGISTER_RING_FDS", 0x14},
	{"IORING_UNREGISTER_RING_FDS", 0x15},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(io_uring_register_opcodes) == 22 + 1);

// Feature bits that the kernel reports back from io_uring_setup, as opposed to
// io_uring_setup_flags, which the caller asks for. The values are the kernel's own, bits 0 to 10
// without gaps.
constexpr NameValue io_uring_setup_feats[] = {
	{"IORING_FEAT_SINGLE_MMAP", 0x1},
	{"IORING_FEAT_NODROP", 0x2},
	{"IORING_FEAT_SUBMIT_STABLE", 0x4},
	{"IORING_FEAT_RW_CUR_POS", 0x8},
	{"IORING_FEAT_CUR_PERSONALITY", 0x10},
	{"IORING_FEAT_FAST_POLL", 0x20},
	{"IORING_FEAT_POLL_32BITS", 0x40},
	{"IORING_FEAT_SQPOLL_NONFIXED", 0x80},
	{"IORING_FEAT_ENTER_EXT_ARG", 0x100},
	{"IORING_FEAT_NATIVE_WORKERS", 0x200},
	{"IORING_FEAT_RSRC_TAGS", 0x400},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(io_uring_setup_feats) == 11 + 1);

// IORING_SQ_NEED_WAKEUP occupies 0x4, so the rows after it sit one bit higher than in Linux.
// IORING_SETUP_CQSIZE is 0x8 in the kernel and 0x10 here; an untranslated 0x8 would read as
// IORING_SETUP_SQ_AFF.
constexpr NameValue io_uring_setup_flags[] = {
	{"IORING_SETUP_IOPOLL", 0x1},
	{"IORING_SETUP_SQPOLL", 0x2},
	{"IORING_SQ_NEED_WAKEUP", 0x4},
	{"IORING_SETUP_SQ_AFF", 0x8},
	{"IORING_SETUP_CQSIZE", 0x10},
	{"IORING_SETUP_CLAMP", 0x20},
	{"IORING_SETUP_ATTACH_RW", 0x40},
	{"IORING_SETUP_R_DISABLED", 0x80},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(io_uring_setup_flags) == 8 + 1);

// Dense operation codes from 0 to 0x20 with the kernel's numbering; the row index equals the
// value. Zero is a real operation, KEYCTL_GET_KEYRING_ID, and does not mean unknown.
constexpr NameValue keyctl_operations[] = {
	{"KEYCTL_GET_KEYRING_ID", 0x0},
	{"KEYCTL_JOIN_SESSION_KEYRING", 0x1},
	{"KEYCTL_UPDATE", 0x2},
	{"KEYCTL_REVOKE", 0x3},
	{"KEYCTL_CHOWN", 0x4},
	{"KEYCTL_SETPERM", 0x5},
	{"KEYCTL_DESCRIBE", 0x6},
	{"KEYCTL_CLEAR", 0x7},
	{"KEYCTL_LINK", 0x8},
	{"KEYCTL_UNLINK", 0x9},
	{"KEYCTL_SEARCH", 0xa},
	{"KEYCTL_READ", 0xb},
	{"KEYCTL_INSTANTIATE", 0xc},
	{"KEYCTL_NEGATE", 0xd},
	{"KEYCTL_SET_REQKEY_KEYRING", 0xe},
	{"KEYCTL_SET_TIMEOUT", 0xf},
	{"KEYCTL_ASSUME_AUTHORITY", 0x10},
	{"KEYCTL_GET_SECURITY", 0x11},
	{"KEYCTL_SESSION_TO_PARENT", 0x12},
	{"KEYCTL_REJECT", 0x13},
	{"KEYCTL_INSTANTIATE_IOV", 0x14},
	{"KEYCTL_INVALIDATE", 0x15},
	{"KEYCTL_GET_PERSISTENT", 0x16},
	{"KEYCTL_DH_COMPUTE", 0x17},
	{"KEYCTL_PKEY_QUERY", 0x18},
	{"KEYCTL_PKEY_ENCRYPT", 0x19},
	{"KEYCTL_PKEY_DECRYPT", 0x1a},
	{"KEYCTL_PKEY_SIGN", 0x1b},
	{"KEYCTL_PKEY_VERIFY", 0x1c},
	{"KEYCTL_RESTRICT_KEYRING", 0x1d},
	{"KEYCTL_MOVE", 0x1e},
	{"KEYCTL_CAPABILITIES", 0x1f},
	{"KEYCTL_WATCH_KEY", 0x20},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(keyctl_operations) == 33 + 1);

// Both values are the Linux ones. Compare AT_SYMLINK_FOLLOW here with the NOFOLLOW rows of the
// other tables: linkat does not follow links unless asked to.
constexpr NameValue linkat_flags[] = {
	{"AT_SYMLINK_FOLLOW", 0x400},
	{"AT_EMPTY_PATH", 0x1000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(linkat_flags) == 2 + 1);

// Three exclusive codes, listed from the highest down. SEEK_SET is zero, so a zero here is a real
// choice and not a missing value.
constexpr NameValue lseek_whence[] = {
	{"SEEK_END", 0x2},
	{"SEEK_CUR", 0x1},
	{"SEEK_SET", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(lseek_whence) == 3 + 1);

// Bits with the Linux values; a sealable descriptor closed on exec is 0x1 + 0x2 = 0x3.
constexpr NameValue memfd_create_flags[] = {
	{"MFD_CLOEXEC", 0x1},
	{"MFD_ALLOW_SEALING", 0x2},
	{"MFD_HUGETLB", 0x4},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(memfd_create_flags) == 3 + 1);

// The first twelve rows are the permission bits of chmod_mode; the S_IF rows are values of a
// single field, the bits under 0xf000. That field must be compared as a whole, because the types
// share bits: S_IFSOCK 0xc000 contains S_IFREG 0x8000, and S_IFBLK 0x6000 contains S_IFCHR 0x2000.
// Mode 0x21b6 is a character device with permissions 0666.
constexpr NameValue mknod_mode[] = {
	{"S_IXOTH", 0x1},
	{"S_IWOTH", 0x2},
	{"S_IROTH", 0x4},
	{"S_IXGRP", 0x8},
	{"S_IWGRP", 0x10},
	{"S_IRGRP", 0x20},
	{"S_IXUSR", 0x40},
	{"S_IWUSR", 0x80},
	{"S_IRUSR", 0x100},
	{"S_ISVTX", 0x200},
	{"S_ISGID", 0x400},
	{"S_ISUID", 0x800},
	{"S_IFREG", 0x8000},
	{"S_IFCHR", 0x2000},
	{"S_IFBLK", 0x6000},
	{"S_IFIFO", 0x1000},
	{"S_IFSOCK", 0xc000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(mknod_mode) == 17 + 1);

// A one-flag table; a value of zero has no row and so no name.
constexpr NameValue mlock2_flags[] = {
	{"MLOCK_ONFAULT", 0x1},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(mlock2_flags) == 1 + 1);

// Independent bits: locking both present and future pages is 0x1 + 0x2 = 0x3.
constexpr NameValue mlockall_flags[] = {
	{"MCL_CURRENT", 0x1},
	{"MCL_FUTURE", 0x2},
	{"MCL_ONFAULT", 0x4},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(mlockall_flags) == 3 + 1);

// Renumbered in sequence from the third row on. A private anonymous mapping is 0x22 on x86 Linux
// but 0x2 + 0x8 = 0xa here, and an untranslated 0x22 would read as MAP_PRIVATE with MAP_RENAME.
// MAP_FILE, which is 0 in Linux, has a bit of its own.
constexpr NameValue mmap_flags[] = {
	{"MAP_SHARED", 0x1},
	{"MAP_PRIVATE", 0x2},
	{"MAP_FIXED", 0x4},
	{"MAP_ANONYMOUS", 0x8},
	{"MAP_32BIT", 0x10},
	{"MAP_RENAME", 0x20},
	{"MAP_NORESERVE", 0x40},
	{"MAP_POPULATE", 0x80},
	{"MAP_NONBLOCK", 0x100},
	{"MAP_GROWSDOWN", 0x200},
	{"MAP_DENYWRITE", 0x400},
	{"MAP_EXECUTABLE", 0x800},
	{"MAP_INHERIT", 0x1000},
	{"MAP_FILE", 0x2000},
	{"MAP_LOCKED", 0x4000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(mmap_flags) == 15 + 1);

// Names drop the MS_ prefix of the Linux constants, and the values follow the kernel's, gaps
// included: nothing is listed between DIRSYNC 0x80 and NOATIME 0x400. A read-only bind remount is
// 0x1 + 0x20 + 0x1000 = 0x1021. NOUSER is bit 31, so masks need unsigned 32-bit arithmetic.
constexpr NameValue mount_flags[] = {
	{"RDONLY", 0x1},
	{"NOSUID", 0x2},
	{"NODEV", 0x4},
	{"NOEXEC", 0x8},
	{"SYNCHRONOUS", 0x10},
	{"REMOUNT", 0x20},
	{"MANDLOCK", 0x40},
	{"DIRSYNC", 0x80},
	{"NOATIME", 0x400},
	{"NODIRATIME", 0x800},
	{"BIND", 0x1000},
	{"MOVE", 0x2000},
	{"REC", 0x4000},
	{"SILENT", 0x8000},
	{"POSIXACL", 0x10000},
	{"UNBINDABLE", 0x20000},
	{"PRIVATE", 0x40000},
	{"SLAVE", 0x80000},
	{"SHARED", 0x100000},
	{"RELATIME", 0x200000},
	{"KERNMOUNT", 0x400000},
	{"I_VERSION", 0x800000},
	{"STRICTATIME", 0x1000000},
	{"LAZYTIME", 0x2000000},
	{"NOSEC", 0x10000000},
	{"BORN", 0x20000000},
	{"ACTIVE", 0x40000000},
	{"NOUSER", 0x80000000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(mount_flags) == 28 + 1);

// Linux values, listed from the highest bit down. AT_SYMLINK_NOFOLLOW is 0x100 here, unlike in
// execveat_flags and fchownat_flags.
constexpr NameValue newfstatat_flags[] = {
	{"AT_EMPTY_PATH", 0x1000},
	{"AT_NO_AUTOMOUNT", 0x800},
	{"AT_SYMLINK_NOFOLLOW", 0x100},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(newfstatat_flags) == 3 + 1);

// Names for the resolve field of openat2, not for its open flags. The bits are numbered
// differently from the kernel, where 0x1 is RESOLVE_NO_XDEV; here that value means
// RESOLVE_BENEATH.
constexpr NameValue openat2_flags[] = {
	{"RESOLVE_BENEATH", 0x1},
	{"RESOLVE_IN_ROOT", 0x2},
	{"RESOLVE_NO_MAGICLINKS", 0x4},
	{"RESOLVE_NO_SYMLINKS", 0x8},
	{"RESOLVE_NO_XDEV", 0x10},
	{"RESOLVE_CACHED", 0x20},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(openat2_flags) == 6 + 1);

// The first six rows form opposite pairs with a bit for each side, so a clear bit does not have to
// be read as its opposite. A user-mode write to an absent page is 0x2 + 0x4 + 0x10 = 0x16.
constexpr NameValue pf_flags[] = {
	{"PROTECTION_VIOLATION", 0x1},
	{"PAGE_NOT_PRESENT", 0x2},
	{"WRITE_ACCESS", 0x4},
	{"READ_ACCESS", 0x8},
	{"USER_FAULT", 0x10},
	{"SUPERVISOR_FAULT", 0x20},
	{"RESERVED_PAGE", 0x40},
	{"INSTRUCTION_FETCH", 0x80},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(pf_flags) == 8 + 1);

// In Linux PIDFD_NONBLOCK equals O_NONBLOCK; on the wire it is reduced to bit 0.
constexpr NameValue pidfd_open_flags[] = {
	{"PIDFD_NONBLOCK", 0x1},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(pidfd_open_flags) == 1 + 1);

// Only the first three rows agree with Linux. The kernel's POLLERR is 0x8, which here means
// POLLRDHUP, so poll masks must be converted bit by bit.
constexpr NameValue poll_flags[] = {
	{"POLLIN", 0x1},
	{"POLLPRI", 0x2},
	{"POLLOUT", 0x4},
	{"POLLRDHUP", 0x8},
	{"POLLERR", 0x10},
	{"POLLHUP", 0x20},
	{"POLLNVAL", 0x40},
	{"POLLRDNORM", 0x80},
	{"POLLRDBAND", 0x100},
	{"POLLWRNORM", 0x200},
	{"POLLWRBAND", 0x400},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(poll_flags) == 11 + 1);

// Option codes in ascending order with gaps, for example from 0x4 to 0x7, so the table has to be
// searched and cannot be indexed by value.
constexpr NameValue prctl_options[] = {
	{"PR_GET_DUMPABLE", 0x3},
	{"PR_SET_DUMPABLE", 0x4},
	{"PR_GET_KEEPCAPS", 0x7},
	{"PR_SET_KEEPCAPS", 0x8},
	{"PR_SET_NAME", 0xf},
	{"PR_GET_NAME", 0x10},
	{"PR_GET_SECCOMP", 0x15},
	{"PR_SET_SECCOMP", 0x16},
	{"PR_CAPBSET_READ", 0x17},
	{"PR_CAPBSET_DROP", 0x18},
	{"PR_GET_SECUREBITS", 0x1b},
	{"PR_SET_SECUREBITS", 0x1c},
	{"PR_MCE_KILL", 0x21},
	{"PR_MCE_KILL", 0x21},
	{"PR_SET_MM", 0x23},
	{"PR_SET_CHILD_SUBREAPER", 0x24},
	{"PR_GET_CHILD_SUBREAPER", 0x25},
	{"PR_SET_NO_NEW_PRIVS", 0x26},
	{"PR_GET_NO_NEW_PRIVS", 0x27},
	{"PR_GET_TID_ADDRESS", 0x28},
	{"PR_SET_THP_DISABLE", 0x29},
	{"PR_GET_THP_DISABLE", 0x2a},
	{"PR_CAP_AMBIENT", 0x2f},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(prctl_options) == 23 + 1);

// A readable and executable mapping is 0x1 + 0x4 = 0x5. PROT_NONE is the empty mask and needs an
// equality test. The PROT_GROWS bits are far higher in Linux and are moved down to 0x10 and 0x20.
constexpr NameValue prot_flags[] = {
	{"PROT_READ", 0x1},
	{"PROT_WRITE", 0x2},
	{"PROT_EXEC", 0x4},
	{"PROT_SEM", 0x8},
	{"PROT_GROWSDOWN", 0x10},
	{"PROT_GROWSUP", 0x20},
	{"PROT_SAO", 0x40},
	{"PROT_NONE", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(prot_flags) == 8 + 1);

// Dense codes in descending order, so the row at index i holds 0x26 - i. Zero is reserved for
// PTRACE_UNKNOWN, which moves PTRACE_TRACEME from the 0 it has in Linux to 0x1; an untranslated
// zero would lose that request.
constexpr NameValue ptrace_requests[] = {
	{"PTRACE_SINGLEBLOCK", 0x26},
	{"PTRACE_SYSEMU_SINGLESTEP", 0x25},
	{"PTRACE_SYSEMU", 0x24},
	{"PTRACE_ARCH_PRCTL", 0x23},
	{"PTRACE_SET_THREAD_AREA", 0x22},
	{"PTRACE_GET_THREAD_AREA", 0x21},
	{"PTRACE_OLDSETOPTIONS", 0x20},
	{"PTRACE_SETFPXREGS", 0x1f},
	{"PTRACE_GETFPXREGS", 0x1e},
	{"PTRACE_SETFPREGS", 0x1d},
	{"PTRACE_GETFPREGS", 0x1c},
	{"PTRACE_SETREGS", 0x1b},
	{"PTRACE_GETREGS", 0x1a},
	{"PTRACE_SETSIGMASK", 0x19},
	{"PTRACE_GETSIGMASK", 0x18},
	{"PTRACE_PEEKSIGINFO", 0x17},
	{"PTRACE_LISTEN", 0x16},
	{"PTRACE_INTERRUPT", 0x15},
	{"PTRACE_SEIZE", 0x14},
	{"PTRACE_SETREGSET", 0x13},
	{"PTRACE_GETREGSET", 0x12},
	{"PTRACE_SETSIGINFO", 0x11},
	{"PTRACE_GETSIGINFO", 0x10},
	{"PTRACE_GETEVENTMSG", 0xf},
	{"PTRACE_SETOPTIONS", 0xe},
	{"PTRACE_SYSCALL", 0xd},
	{"PTRACE_DETACH", 0xc},
	{"PTRACE_ATTACH", 0xb},
	{"PTRACE_SINGLESTEP", 0xa},
	{"PTRACE_KILL", 0x9},
	{"PTRACE_CONT", 0x8},
	{"PTRACE_POKEUSR", 0x7},
	{"PTRACE_POKEDATA", 0x6},
	{"PTRACE_POKETEXT", 0x5},
	{"PTRACE_PEEKUSR", 0x4},
	{"PTRACE_PEEKDATA", 0x3},
	{"PTRACE_PEEKTEXT", 0x2},
	{"PTRACE_TRACEME", 0x1},
	{"PTRACE_UNKNOWN", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(ptrace_requests) == 39 + 1);

// One bit per command, although a quotactl call carries a single command. Values are powers of
// two, so the next free one after Q_XQUOTASYNC is 0x8000.
constexpr NameValue quotactl_cmds[] = {
	{"Q_QUOTAON", 0x1},
	{"Q_QUOTAOFF", 0x2},
	{"Q_GETFMT", 0x4},
	{"Q_GETINFO", 0x8},
	{"Q_SETINFO", 0x10},
	{"Q_GETQUOTA", 0x20},
	{"Q_SETQUOTA", 0x40},
	{"Q_SYNC", 0x80},
	{"Q_XQUOTAON", 0x100},
	{"Q_XQUOTAOFF", 0x200},
	{"Q_XGETQUOTA", 0x400},
	{"Q_XSETQLIM", 0x800},
	{"Q_XGETQSTAT", 0x1000},
	{"Q_XQUOTARM", 0x2000},
	{"Q_XQUOTASYNC", 0x4000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(quotactl_cmds) == 15 + 1);

// DQF_NONE has a bit of its own, so "no flags" is sent as 0x1 and differs from a zero value, which
// has no row.
constexpr NameValue quotactl_dqi_flags[] = {
	{"DQF_NONE", 0x1},
	{"V1_DQF_RSQUASH", 0x2},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(quotactl_dqi_flags) == 2 + 1);

// The kernel's numbers do not apply: QFMT_VFS_OLD is 1 there and 0x2 here, because 0x1 is taken by
// QFMT_NOT_USED.
constexpr NameValue quotactl_quota_fmts[] = {
	{"QFMT_NOT_USED", 0x1},
	{"QFMT_VFS_OLD", 0x2},
	{"QFMT_VFS_V0", 0x4},
	{"QFMT_VFS_V1", 0x8},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(quotactl_quota_fmts) == 4 + 1);

// Linux numbers these from 0 (user 0, group 1); here they start at 1, so zero remains distinct
// from a user quota.
constexpr NameValue quotactl_types[] = {
	{"USRQUOTA", 0x1},
	{"GRPQUOTA", 0x2},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(quotactl_types) == 2 + 1);

// Same bits as the kernel's. Although a mask, the kernel rejects RENAME_EXCHANGE combined with
// either of the others.
constexpr NameValue renameat2_flags[] = {
	{"RENAME_NOREPLACE", 0x1},
	{"RENAME_EXCHANGE", 0x2},
	{"RENAME_WHITEOUT", 0x4},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(renameat2_flags) == 3 + 1);

// Codes 0 to 0xf follow the common Linux numbering. Zero is RLIMIT_CPU, a real resource, so the
// unknown case uses 0xff instead of the 0 that fcntl_commands gives it.
constexpr NameValue rlimit_resources[] = {
	{"RLIMIT_UNKNOWN", 0xff},
	{"RLIMIT_RTTIME", 0xf},
	{"RLIMIT_RTPRIO", 0xe},
	{"RLIMIT_NICE", 0xd},
	{"RLIMIT_MSGQUEUE", 0xc},
	{"RLIMIT_SIGPENDING", 0xb},
	{"RLIMIT_LOCKS", 0xa},
	{"RLIMIT_AS", 0x9},
	{"RLIMIT_MEMLOCK", 0x8},
	{"RLIMIT_NOFILE", 0x7},
	{"RLIMIT_NPROC", 0x6},
	{"RLIMIT_RSS", 0x5},
	{"RLIMIT_CORE", 0x4},
	{"RLIMIT_STACK", 0x3},
	{"RLIMIT_DATA", 0x2},
	{"RLIMIT_FSIZE", 0x1},
	{"RLIMIT_CPU", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(rlimit_resources) == 17 + 1);

// One bit per command, in place of the small integers of Linux, where IPC_SET is 1 and IPC_STAT is
// 2. Here those two numbers mean the reverse, so an untranslated command would still find a name,
// but the wrong one.
constexpr NameValue semctl_commands[] = {
	{"IPC_STAT", 0x1},
	{"IPC_SET", 0x2},
	{"IPC_RMID", 0x4},
	{"IPC_INFO", 0x8},
	{"SEM_INFO", 0x10},
	{"SEM_STAT", 0x20},
	{"GETALL", 0x40},
	{"GETNCNT", 0x80},
	{"GETPID", 0x100},
	{"GETVAL", 0x200},
	{"GETZCNT", 0x400},
	{"SETALL", 0x800},
	{"SETVAL", 0x1000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(semctl_commands) == 13 + 1);

// Both bits lie above the nine permission bits (0x1ff) that semget also takes in its flag
// argument; those bits have no names in this table. Create-if-absent with failure on an existing
// set is 0x2000 + 0x4000 = 0x6000.
constexpr NameValue semget_flags[] = {
	{"IPC_EXCL", 0x4000},
	{"IPC_CREAT", 0x2000},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(semget_flags) == 2 + 1);

// Flags of a single semaphore operation, moved down to bits 0 and 1 from the higher positions they
// have in Linux.
constexpr NameValue semop_flags[] = {
	{"IPC_NOWAIT", 0x1},
	{"SEM_UNDO", 0x2},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(semop_flags) == 2 + 1);

// Exclusive codes: SHUT_RDWR is 0x2, not 0x1 combined with 0x0. Since zero means SHUT_RD, the
// unknown case sits far away at 0xffff.
constexpr NameValue shutdown_how[] = {
	{"SHUT_UNKNOWN", 0xffff},
	{"SHUT_RDWR", 0x2},
	{"SHUT_WR", 0x1},
	{"SHUT_RD", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(shutdown_how) == 4 + 1);

// Two values carry two names each: 0x10 is AF_ROUTE and AF_NETLINK, 0x1 is AF_LOCAL and AF_UNIX. A
// first-match search returns AF_ROUTE and AF_LOCAL, so swapping the rows of a pair would change
// the displayed name. The values have gaps, such as 0x1b and 0x1c.
constexpr NameValue socket_families[] = {
	{"AF_NFC", 0x27},
	{"AF_ALG", 0x26},
	{"AF_CAIF", 0x25},
	{"AF_IEEE802154", 0x24},
	{"AF_PHONET", 0x23},
	{"AF_ISDN", 0x22},
	{"AF_RXRPC", 0x21},
	{"AF_IUCV", 0x20},
	{"AF_BLUETOOTH", 0x1f},
	{"AF_TIPC", 0x1e},
	{"AF_CAN", 0x1d},
	{"AF_LLC", 0x1a},
	{"AF_WANPIPE", 0x19},
	{"AF_PPPOX", 0x18},
	{"AF_IRDA", 0x17},
	{"AF_SNA", 0x16},
	{"AF_RDS", 0x15},
	{"AF_ATMSVC", 0x14},
	{"AF_ECONET", 0x13},
	{"AF_ASH", 0x12},
	{"AF_PACKET", 0x11},
	{"AF_ROUTE", 0x10},
	{"AF_NETLINK", 0x10},
	{"AF_KEY", 0xf},
	{"AF_SECURITY", 0xe},
	{"AF_NETBEUI", 0xd},
	{"AF_DECnet", 0xc},
	{"AF_ROSE", 0xb},
	{"AF_INET6", 0xa},
	{"AF_X25", 0x9},
	{"AF_ATMPVC", 0x8},
	{"AF_BRIDGE", 0x7},
	{"AF_NETROM", 0x6},
	{"AF_APPLETALK", 0x5},
	{"AF_IPX", 0x4},
	{"AF_AX25", 0x3},
	{"AF_INET", 0x2},
	{"AF_LOCAL", 0x1},
	{"AF_UNIX", 0x1},
	{"AF_UNSPEC", 0x0},
	{nullptr, 0},
};
// 40 names for 38 distinct values, because of the two aliases.
static_assert(ARRAY_SIZE(socket_families) == 40 + 1);

// SOL_TCP is 6 in Linux and 0x2 here, and zero, which Linux uses for the IP level, means UNKNOWN.
constexpr NameValue sockopt_levels[] = {
	{"SOL_SOCKET", 0x1},
	{"SOL_TCP", 0x2},
	{"UNKNOWN", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(sockopt_levels) == 3 + 1);

// Values 0 to 0x35 each occur once, but not in strict order: SO_RCVBUFFORCE and SO_SNDBUFFORCE
// (0x21, 0x20) stand between 0x9 and 0x8. The top three are packed: SO_COOKIE is 57 in Linux and
// 0x35, or 53, here. Lookup must search by value.
constexpr NameValue sockopt_options[] = {
	{"SO_COOKIE", 0x35},
	{"SO_MEMINFO", 0x34},
	{"SO_PEERGROUPS", 0x33},
	{"SO_ATTACH_BPF", 0x32},
	{"SO_INCOMING_CPU", 0x31},
	{"SO_BPF_EXTENSIONS", 0x30},
	{"SO_MAX_PACING_RATE", 0x2f},
	{"SO_BUSY_POLL", 0x2e},
	{"SO_SELECT_ERR_QUEUE", 0x2d},
	{"SO_LOCK_FILTER", 0x2c},
	{"SO_NOFCS", 0x2b},
	{"SO_PEEK_OFF", 0x2a},
	{"SO_WIFI_STATUS", 0x29},
	{"SO_RXQ_OVFL", 0x28},
	{"SO_DOMAIN", 0x27},
	{"SO_PROTOCOL", 0x26},
	{"SO_TIMESTAMPING", 0x25},
	{"SO_MARK", 0x24},
	{"SO_TIMESTAMPNS", 0x23},
	{"SO_PASSSEC", 0x22},
	{"SO_PEERSEC", 0x1f},
	{"SO_ACCEPTCONN", 0x1e},
	{"SO_TIMESTAMP", 0x1d},
	{"SO_PEERNAME", 0x1c},
	{"SO_DETACH_FILTER", 0x1b},
	{"SO_ATTACH_FILTER", 0x1a},
	{"SO_BINDTODEVICE", 0x19},
	{"SO_SECURITY_ENCRYPTION_NETWORK", 0x18},
	{"SO_SECURITY_ENCRYPTION_TRANSPORT", 0x17},
	{"SO_SECURITY_AUTHENTICATION", 0x16},
	{"SO_SNDTIMEO", 0x15},
	{"SO_RCVTIMEO", 0x14},
	{"SO_SNDLOWAT", 0x13},
	{"SO_RCVLOWAT", 0x12},
	{"SO_PEERCRED", 0x11},
	{"SO_PASSCRED", 0x10},
	{"SO_REUSEPORT", 0xf},
	{"SO_BSDCOMPAT", 0xe},
	{"SO_LINGER", 0xd},
	{"SO_PRIORITY", 0xc},
	{"SO_NO_CHECK", 0xb},
	{"SO_OOBINLINE", 0xa},
	{"SO_KEEPALIVE", 0x9},
	{"SO_RCVBUFFORCE", 0x21},
	{"SO_SNDBUFFORCE", 0x20},
	{"SO_RCVBUF", 0x8},
	{"SO_SNDBUF", 0x7},
	{"SO_BROADCAST", 0x6},
	{"SO_DONTROUTE", 0x5},
	{"SO_ERROR", 0x4},
	{"SO_TYPE", 0x3},
	{"SO_REUSEADDR", 0x2},
	{"SO_DEBUG", 0x1},
	{"UNKNOWN", 0x0},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(sockopt_options) == 54 + 1);

// Independent bits with the kernel's values; a non-blocking move is 0x1 + 0x2 = 0x3.
constexpr NameValue splice_flags[] = {
	{"SPLICE_F_MOVE", 0x1},
	{"SPLICE_F_NONBLOCK", 0x2},
	{"SPLICE_F_MORE", 0x4},
	{"SPLICE_F_GIFT", 0x8},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(splice_flags) == 4 + 1);

// Names drop the MNT_ and UMOUNT_ prefixes of the Linux constants, whose values are kept.
constexpr NameValue umount_flags[] = {
	{"FORCE", 0x1},
	{"DETACH", 0x2},
	{"EXPIRE", 0x4},
	{"NOFOLLOW", 0x8},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(umount_flags) == 4 + 1);

// Keeps the Linux value 0x200 instead of being moved down to bit 0.
constexpr NameValue unlinkat_flags[] = {
	{"AT_REMOVEDIR", 0x200},
	{nullptr, 0},
};
static_assert(ARRAY_SIZE(unlinkat_flags) == 1 + 1);

// Each entry pairs a table's name with its first row and its row count. The count excludes the
// terminator, so access_flags, an array of 5, is entered as 4; aliases are included, so
// bpf_commands counts 37. ARRAY_SIZE needs the real array here, as a pointer would lose the bound.
// The name order is by byte: execve_flags comes before execveat_flags because the underscore sorts
// before the letter a, and mlock2_flags before mlockall_flags because digits sort before letters.
constexpr NameTableRef g_name_tables[] = {
	{"access_flags", access_flags, ARRAY_SIZE(access_flags) - 1},
	{"anon_inode_fd_types", anon_inode_fd_types, ARRAY_SIZE(anon_inode_fd_types) - 1},
	{"bpf_commands", bpf_commands, ARRAY_SIZE(bpf_commands) - 1},
	{"chmod_mode", chmod_mode, ARRAY_SIZE(chmod_mode) - 1},
	{"clone_flags", clone_flags, ARRAY_SIZE(clone_flags) - 1},
	{"close_range_flags", close_range_flags, ARRAY_SIZE(close_range_flags) - 1},
	{"creat_flags", creat_flags, ARRAY_SIZE(creat_flags) - 1},
	{"delete_module_flags", delete_module_flags, ARRAY_SIZE(delete_module_flags) - 1},
	{"epoll_create1_flags", epoll_create1_flags, ARRAY_SIZE(epoll_create1_flags) - 1},
	{"execve_flags", execve_flags, ARRAY_SIZE(execve_flags) - 1},
	{"execveat_flags", execveat_flags, ARRAY_SIZE(execveat_flags) - 1},
	{"fchownat_flags", fchownat_flags, ARRAY_SIZE(fchownat_flags) - 1},
	{"fcntl_commands", fcntl_commands, ARRAY_SIZE(fcntl_commands) - 1},
	{"file_flags", file_flags, ARRAY_SIZE(file_flags) - 1},
	{"finit_module_flags", finit_module_flags, ARRAY_SIZE(finit_module_flags) - 1},
	{"flock_flags", flock_flags, ARRAY_SIZE(flock_flags) - 1},
	{"fsconfig_cmds", fsconfig_cmds, ARRAY_SIZE(fsconfig_cmds) - 1},
	{"futex_operations", futex_operations, ARRAY_SIZE(futex_operations) - 1},
	{"io_uring_enter_flags", io_uring_enter_flags, ARRAY_SIZE(io_uring_enter_flags) - 1},
	{"io_uring_register_opcodes", io_uring_register_opcodes, ARRAY_SIZE(io_uring_register_opcodes) - 1},
	{"io_uring_setup_feats", io_uring_setup_feats, ARRAY_SIZE(io_uring_setup_feats) - 1},
	{"io_uring_setup_flags", io_uring_setup_flags, ARRAY_SIZE(io_uring_setup_flags) - 1},
	{"keyctl_operations", keyctl_operations, ARRAY_SIZE(keyctl_operations) - 1},
	{"linkat_flags", linkat_flags, ARRAY_SIZE(linkat_flags) - 1},
	{"lseek_whence", lseek_whence, ARRAY_SIZE(lseek_whence) - 1},
	{"memfd_create_flags", memfd_create_flags, ARRAY_SIZE(memfd_create_flags) - 1},
	{"mknod_mode", mknod_mode, ARRAY_SIZE(mknod_mode) - 1},
	{"mlock2_flags", mlock2_flags, ARRAY_SIZE(mlock2_flags) - 1},
	{"mlockall_flags", mlockall_flags, ARRAY_SIZE(mlockall_flags) - 1},
	{"mmap_flags", mmap_flags, ARRAY_SIZE(mmap_flags) - 1},
	{"mount_flags", mount_flags, ARRAY_SIZE(mount_flags) - 1},
	{"newfstatat_flags", newfstatat_flags, ARRAY_SIZE(newfstatat_flags) - 1},
	{"openat2_flags", openat2_flags, ARRAY_SIZE(openat2_flags) - 1},
	{"pf_flags", pf_flags, ARRAY_SIZE(pf_flags) - 1},
	{"pidfd_open_flags", pidfd_open_flags, ARRAY_SIZE(pidfd_open_flags) - 1},
	{"poll_flags", poll_flags, ARRAY_SIZE(poll_flags) - 1},
	{"prctl_options", prctl_options, ARRAY_SIZE(prctl_options) - 1},
	{"prot_flags", prot_flags, ARRAY_SIZE(prot_flags) - 1},
	{"ptrace_requests", ptrace_requests, ARRAY_SIZE(ptrace_requests) - 1},
	{"quotactl_cmds", quotactl_cmds, ARRAY_SIZE(quotactl_cmds) - 1},
	{"quotactl_dqi_flags", quotactl_dqi_flags, ARRAY_SIZE(quotactl_dqi_flags) - 1},
	{"quotactl_quota_fmts", quotactl_quota_fmts, ARRAY_SIZE(quotactl_quota_fmts) - 1},
	{"quotactl_types", quotactl_types, ARRAY_SIZE(quotactl_types) - 1},
	{"renameat2_flags", renameat2_flags, ARRAY_SIZE(renameat2_flags) - 1},
	{"rlimit_resources", rlimit_resources, ARRAY_SIZE(rlimit_resources) - 1},
	{"semctl_commands", semctl_commands, ARRAY_SIZE(semctl_commands) - 1},
	{"semget_flags", semget_flags, ARRAY_SIZE(semget_flags) - 1},
	{"semop_flags", semop_flags, ARRAY_SIZE(semop_flags) - 1},
	{"shutdown_how", shutdown_how, ARRAY_SIZE(shutdown_how) - 1},
	{"socket_families", socket_families, ARRAY_SIZE(socket_families) - 1},
	{"sockopt_levels", sockopt_levels, ARRAY_SIZE(sockopt_levels) - 1},
	{"sockopt_options", sockopt_options, ARRAY_SIZE(sockopt_options) - 1},
	{"splice_flags", splice_flags, ARRAY_SIZE(splice_flags) - 1},
	{"umount_flags", umount_flags, ARRAY_SIZE(umount_flags) - 1},
	{"unlinkat_flags", unlinkat_flags, ARRAY_SIZE(unlinkat_flags) - 1},
};
// Catches a table added to or dropped from the index while the shared count stays the same. It
// compares only the number of entries, so a misplaced or repeated entry would still pass.
static_assert(ARRAY_SIZE(g_name_tables) == PPM_NAME_TABLE_COUNT);
