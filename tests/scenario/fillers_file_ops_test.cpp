// Exit events of the file-system calls (mount to quotactl) and of pipe and
// pipe2: each argument from its source, flag words through their tables'
// conversions, failures recorded like successes.
#include "file_fixture.h"
#include "tables/arm64_syscalls.h"

#include <variant>

namespace {

using namespace arm64;

using namespace kflags;


// No test here puts bytes at this address, so a filler that reads it faults. Rows also pass it
// where the pointer must not be followed, as with Q_XGETQUOTA and Q_SYNC.
constexpr u64 UNMAPPED = 0x7f000000;

/* One expected parameter: a number (compared over the parameter's width),
 * a string, or an empty parameter. */
struct Empty {};
struct P {
	std::variant<s64, std::string, Empty> v;
	// Takes every integer type through s64. A value above the signed range turns negative here,
	// which does no harm because check() casts back to u64 and compares bits.
	template <typename T> requires std::is_integral_v<T> P(T n) : v((s64)n) {}
	P(std::string s) : v(std::move(s)) {}
	P(Empty e) : v(e) {}
};

/* An argument: a number, or a string put in the caller's memory. */
struct A {
	std::variant<u64, std::string> v;
	// A negative number is sign-extended to the full 64-bit argument, so (u64)-100 and
	// 0xffffff9cull are different inputs: the second has a clear upper half.
	template <typename T> requires std::is_integral_v<T> A(T n) : v((u64)n) {}
	A(std::string s) : v(std::move(s)) {}
};

struct Row {
	const char *what;
	u16 event;
	std::vector<A> args;
	long ret;
	// In the event's own order, starting with the return value again. Every parameter needs an
	// entry, an unused one too, because check() compares the counts first.
	std::vector<P> params;
};

struct FileOpsTest : FileFillerTest {
	// Records one exit event from the row and compares it parameter by parameter. The ASSERT lines
	// leave only this function, so a caller's loop still goes on to its next row.
	void check(const Row &r)
	{
		// All rows fail on the same source lines, so the trace is what names the row.
		SCOPED_TRACE(r.what);
		sim::SyscallArgs a = {};
		// Arguments the row leaves out stay 0 from the initializer above. Strings are first placed
		// in the caller's memory and passed by address.
		for (size_t i = 0; i < r.args.size(); i++)
			a[i] = std::holds_alternative<u64>(r.args[i].v) ? std::get<u64>(r.args[i].v)
									: ustr(std::get<std::string>(r.args[i].v));
		const Event e = record_exit(r.event, a, r.ret);
		ASSERT_EQ(e.type, r.event);
		ASSERT_EQ(e.params.size(), r.params.size());
		for (u32 i = 0; i < r.params.size(); i++) {
			const auto &p = r.params[i].v;
			if (const s64 *v = std::get_if<s64>(&p)) {
				const size_t w = e.params[i].size();
				// Rejects an empty parameter where a number is expected. With a width of 0 the
				// mask below would be 0 and any expected number would shrink to 0.
				ASSERT_TRUE(w == 1 || w == 2 || w == 4 || w == 8) << "param " << i;
				// The width comes from the event, so a row states a value and not a size: -100
				// against a 4-byte parameter is compared as 0xffffff9c. Width 8 is handled apart
				// because shifting a 64-bit value by 64 is undefined.
				const u64 mask = w == 8 ? ~0ull : (1ull << (8 * w)) - 1;
				EXPECT_EQ(e.u(i), (u64)*v & mask) << std::hex << "param " << i;
			} else if (const std::string *s = std::get_if<std::string>(&p)) {
				EXPECT_EQ(str_param(e, i), *s) << "param " << i;
				// An expected S("") must still occupy bytes. This separates a string that was read
				// and found empty from one that was not captured, which rows write as Empty.
				EXPECT_FALSE(e.params[i].empty()) << "param " << i;
			} else {
				EXPECT_TRUE(e.params[i].empty()) << "param " << i;
			}
		}
	}
};

// Rows need a real std::string: a bare literal would take two user-defined conversions, to
// std::string and then to A or P, and the language applies only one implicitly.
const std::string S(const char *s) { return s; }

TEST_F(FileOpsTest, NamespaceCalls)
{
	// The rows pin how each value is cut. Mount drops an upper half of 0xC0ED but keeps 0x1234.
	// Unlinkat turns 0xffffff9c into -100 by sign-extending the low 32 bits, renameat2 cuts
	// 0x700000004 to 4, and linkat is expected to keep 0x100000005 whole. Mknod re-encodes device
	// 0x801, major 8 and minor 1, as 8 << 20 | 1 = 0x800001, and loses the directory type from
	// 040755.
	const Row rows[] = {
		{"mount, legacy magic", PPME_MOUNT_X, {S("/dev/sda1"), S("/mnt"), S("ext4"), 0xC0ED0001ull}, 0,
		 {0, S("/dev/sda1"), S("/mnt"), S("ext4"), 1}},
		{"mount, plain flags", PPME_MOUNT_X, {S("none"), S("/t"), S("tmpfs"), 0x1ull}, -1,
		 {-1, S("none"), S("/t"), S("tmpfs"), 1}},
		{"mount, other upper half", PPME_MOUNT_X, {S("a"), S("b"), S("c"), 0x12340001ull}, 0,
		 {0, S("a"), S("b"), S("c"), 0x12340001}},
		{"umount", PPME_UMOUNT_2_X, {S("/mnt")}, -16, {-16, S("/mnt")}},
		{"umount2", PPME_UMOUNT2_X, {S("/mnt"), 0x1full}, 0, {0, S("/mnt"), 0xf}},
		{"unlinkat AT_REMOVEDIR", PPME_UNLINKAT_2_X, {0xffffff9cull, S("d"), 0x200ull}, 0, {0, -100, S("d"), 0x200}},
		{"unlinkat other bit", PPME_UNLINKAT_2_X, {3ull, S("f"), 0x100ull}, -2, {-2, 3, S("f"), 0}},
		{"linkat", PPME_LINKAT_2_X, {0xffffff9cull, S("a"), 0x100000005ull, S("b"), 0x1400ull}, 0,
		 {0, -100, S("a"), 0x100000005ll, S("b"), 0x1400}},
		{"linkat, NOFOLLOW has no name here", PPME_LINKAT_2_X, {7ull, S("a"), (u64)-100, S("b"), 0x100ull}, 0,
		 {0, 7, S("a"), -100, S("b"), 0}},
		{"renameat", PPME_RENAMEAT_X, {(u64)-100, S("old"), 4ull, S("new")}, 0, {0, -100, S("old"), 4, S("new")}},
		{"renameat2", PPME_RENAMEAT2_X, {3ull, S("o"), 0x700000004ull, S("n"), 0x2ull}, -18,
		 {-18, 3, S("o"), 4, S("n"), 2}},
		{"symlinkat", PPME_SYMLINKAT_X, {S("/target"), (u64)-100, S("link")}, 0, {0, S("/target"), -100, S("link")}},
		{"mkdir", PPME_MKDIR_2_X, {S("/d"), 0104755ull}, 0, {0, S("/d"), 0104755}},
		{"mkdirat", PPME_MKDIRAT_X, {5ull, S("d"), 0700ull}, -17, {-17, 5, S("d"), 0700}},
		{"mknod, character device", PPME_MKNOD_X, {S("/dev/x"), 020644ull, 0x801ull}, 0,
		 {0, S("/dev/x"), 020644, 0x800001}},
		{"mknod, directory type", PPME_MKNOD_X, {S("/x"), 040755ull, 0ull}, -22, {-22, S("/x"), 0755, 0}},
		{"mknodat, fifo", PPME_MKNODAT_X, {(u64)-100, S("p"), 010600ull, 0ull}, 0, {0, -100, S("p"), 010600, 0}},
	};
	for (const Row &r : rows)
		check(r);
}

TEST_F(FileOpsTest, MetadataCalls)
{
	// The same input bit can differ between calls: 0x100 becomes 0x400 for fchownat but stays
	// 0x100 for newfstatat. Unknown bits vanish, so access mode 8 gives 0 and flock 0x16 gives
	// 0x6. The failing getcwd row passes a readable buffer on purpose, to show that the result
	// decides and not the memory.
	const Row rows[] = {
		{"chmod", PPME_CHMOD_X, {S("/f"), 0104755ull}, 0, {0, S("/f"), 04755}},
		{"fchmod", PPME_FCHMOD_X, {0x100000003ull, 0777ull}, -1, {-1, 3, 0777}},
		{"fchmodat", PPME_FCHMODAT_X, {(u64)-100, S("f"), 01777ull}, 0, {0, -100, S("f"), 01777}},
		{"chown", PPME_CHOWN_X, {S("/f"), 1000ull, 100ull}, 0, {0, S("/f"), 1000, 100}},
		{"lchown", PPME_LCHOWN_X, {S("/l"), (u64)-1, 5ull}, 0, {0, S("/l"), 0xffffffffll, 5}},
		{"fchown", PPME_FCHOWN_X, {4ull, 0ull, 0ull}, -9, {-9, 4, 0, 0}},
		{"fchownat NOFOLLOW", PPME_FCHOWNAT_X, {(u64)-100, S("f"), 1ull, 2ull, 0x100ull}, 0,
		 {0, -100, S("f"), 1, 2, 0x400}},
		{"fchownat EMPTY_PATH", PPME_FCHOWNAT_X, {3ull, S(""), 1ull, 2ull, 0x1000ull | 0x800ull}, 0,
		 {0, 3, S(""), 1, 2, 0x1000}},
		{"access F_OK", PPME_ACCESS_X, {S("/f"), 0ull}, 0, {0, S("/f"), 0}},
		{"access rwx", PPME_ACCESS_X, {S("/f"), 7ull}, -13, {-13, S("/f"), 7}},
		{"access bad bit", PPME_ACCESS_X, {S("/f"), 8ull}, -22, {-22, S("/f"), 0}},
		{"newfstatat", PPME_NEWFSTATAT_X, {(u64)-100, S("f"), 0x7000ull, 0x100ull | 0x800ull}, 0,
		 {0, -100, S("f"), 0x900}},
		{"newfstatat EMPTY_PATH", PPME_NEWFSTATAT_X, {3ull, S(""), 0x7000ull, 0x1000ull | 0x400ull}, 0,
		 {0, 3, S(""), 0x1000}},
		{"flock", PPME_FLOCK_X, {3ull, 0x16ull}, 0, {0, 3, 0x6}},
		{"fstat", PPME_FSTAT_X, {0xffffffff00000002ull, 0x7000ull}, 0, {0, 2}},
		{"getdents", PPME_GETDENTS_X, {3ull}, 48, {48, 3}},
		{"getdents64", PPME_GETDENTS64_X, {3ull}, -20, {-20, 3}},
		{"fchdir", PPME_FCHDIR_X, {9ull}, -9, {-9, 9}},
		{"getcwd", PPME_GETCWD_X, {S("/home/u")}, 8, {8, S("/home/u")}},
		{"getcwd failing: the buffer holds nothing", PPME_GETCWD_X, {S("stale")}, -34, {-34, Empty{}}},
	};
	for (const Row &r : rows)
		check(r);
}

TEST_F(FileOpsTest, UnreadablePathsAreEmptyAndLaterParametersIntact)
{
	const u64 edge = 0x900000; /* a full page without a NUL, then unmapped */
	sim::put_user_bytes(proc, edge, std::string(sim::PAGE_SIZE, 'p'));
	// Three ways to fail: a fault on the first byte, a fault after a page of readable bytes, and
	// NULL. The cast on 0 keeps one element type, which the braced list needs.
	for (u64 addr : {UNMAPPED, edge, (u64)0}) {
		check({"unlinkat", PPME_UNLINKAT_2_X, {(u64)-100, addr, 0x200ull}, -14, {-14, -100, Empty{}, 0x200}});
		check({"renameat", PPME_RENAMEAT_X, {(u64)-100, addr, 3ull, S("n")}, -14, {-14, -100, Empty{}, 3, S("n")}});
	}
}

TEST_F(FileOpsTest, Fsconfig)
{
	constexpr u64 SET_FLAG = 0, SET_STRING = 1, SET_BINARY = 2, SET_PATH = 3, SET_PATH_EMPTY = 4, CREATE = 6;
	// The value has two slots, bytes fifth and text sixth, and the command picks at most one.
	// SET_BINARY takes its length from the last argument, so 3 cuts "abcdef" to "abc". The flag
	// row passes a readable "x" that must not show up, and a failed call leaves both slots empty
	// though its key is kept.
	const Row rows[] = {
		{"binary: as many bytes as aux gives", PPME_FSCONFIG_X, {3ull, SET_BINARY, S("key"), S("abcdef"), 3ull}, 0,
		 {0, 3, SET_BINARY, S("key"), S("abc"), Empty{}, 3}},
		{"string", PPME_FSCONFIG_X, {3ull, SET_STRING, S("source"), S("/dev/x"), 0ull}, 0,
		 {0, 3, SET_STRING, S("source"), Empty{}, S("/dev/x"), 0}},
		{"path", PPME_FSCONFIG_X, {3ull, SET_PATH, S("k"), S("/p"), (u64)-100}, 0,
		 {0, 3, SET_PATH, S("k"), Empty{}, S("/p"), -100}},
		{"path empty", PPME_FSCONFIG_X, {3ull, SET_PATH_EMPTY, S("k"), S(""), 4ull}, 0,
		 {0, 3, SET_PATH_EMPTY, S("k"), Empty{}, S(""), 4}},
		{"flag: no value", PPME_FSCONFIG_X, {3ull, SET_FLAG, S("ro"), S("x"), 0ull}, 0,
		 {0, 3, SET_FLAG, S("ro"), Empty{}, Empty{}, 0}},
		{"create", PPME_FSCONFIG_X, {3ull, CREATE, 0ull, 0ull, 0ull}, 0, {0, 3, CREATE, Empty{}, Empty{}, Empty{}, 0}},
		{"failed: no values", PPME_FSCONFIG_X, {3ull, SET_STRING, S("k"), S("v"), 0ull}, -22,
		 {-22, 3, SET_STRING, S("k"), Empty{}, Empty{}, 0}},
	};
	for (const Row &r : rows)
		check(r);
}

// Copied byte for byte into user memory as the block Q_GETQUOTA returns, so field order and widths
// must match the kernel's layout. The bits in valid say which fields count.
struct DiskQuota {
	u64 bhard, bsoft, curspace, ihard, isoft, curinodes, btime, itime;
	u32 valid, pad;
};
// The Q_GETINFO counterpart, with the same constraint on its layout.
struct QuotaInfo {
	u64 bgrace, igrace;
	u32 flags, valid;
};

// The type sits in the low 8 bits: Q_GETQUOTA with type 1 gives 0x80000701. Unsigned arithmetic
// keeps the set top bit from being sign-extended when widened to u64.
constexpr u64 qcmd(u32 cmd, u32 type) { return (u64)((cmd << 8) | type); }
constexpr u32 Q_QUOTAON = 0x800002, Q_GETFMT = 0x800004, Q_GETINFO = 0x800005, Q_GETQUOTA = 0x800007,
	      Q_XGETQUOTA = 0x5803, Q_SYNC = 0x800001;
// Expected wire values, not the kernel's format numbers: format 2 is recorded as 0x4 and format 4
// as 0x8.
constexpr s64 FMT_NOT_USED = 0x1, FMT_VFS_V0 = 0x4, FMT_VFS_V1 = 0x8;

// The third argument depends on the command. For Q_QUOTAON it is the format, so 2 is recorded as
// FMT_VFS_V0 and the id as 0; for Q_GETQUOTA it is the id 1000. An unknown command records
// neither, so its 7 disappears.
TEST_F(FileOpsTest, Quotactl)
{
	// Every field is nonzero so that a wrongly reported one shows. The valid bits leave out space
	// and inode time, so curspace 30 and itime 80 must be recorded as 0.
	const DiskQuota dq = {10, 20, 30, 40, 50, 60, 70, 80, /* limits, inode limits, block time */ 1 | 4 | 16, 0};
	sim::put_user_bytes(proc, 0xa00000, std::string_view((const char *)&dq, sizeof(dq)));
	// The inode grace bit is not set, so 86400 must come out as 0 while 604800 and the flags are
	// kept.
	const QuotaInfo qi = {604800, 86400, 0x1, /* block grace and flags */ 1 | 4};
	sim::put_user_bytes(proc, 0xa10000, std::string_view((const char *)&qi, sizeof(qi)));
	const u32 fmt = 4;
	sim::put_user_bytes(proc, 0xa20000, std::string_view((const char *)&fmt, sizeof(fmt)));

	/* res special quotafile bhard bsoft curspace ihard isoft btime itime
	 * bgrace igrace dqi_flags fmt_out cmd type id quota_fmt */
	const Row rows[] = {
		{"Q_GETQUOTA, group", PPME_QUOTACTL_X, {qcmd(Q_GETQUOTA, 1), S("/dev/sda1"), 1000ull, 0xa00000ull}, 0,
		 {0, S("/dev/sda1"), Empty{}, 10, 20, 0, 40, 50, 70, 0, 0, 0, 0, FMT_NOT_USED, 0x20, 0x2, 1000,
		  FMT_NOT_USED}},
		{"Q_QUOTAON, user", PPME_QUOTACTL_X, {qcmd(Q_QUOTAON, 0), S("/dev/sda1"), 2ull, S("/aquota.user")}, 0,
		 {0, S("/dev/sda1"), S("/aquota.user"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FMT_NOT_USED, 0x1, 0x1, 0,
		  FMT_VFS_V0}},
		{"Q_GETINFO", PPME_QUOTACTL_X, {qcmd(Q_GETINFO, 0), S("/dev/sda1"), 0ull, 0xa10000ull}, 0,
		 {0, S("/dev/sda1"), Empty{}, 0, 0, 0, 0, 0, 0, 0, 604800, 0, 1, FMT_NOT_USED, 0x8, 0x1, 0,
		  FMT_NOT_USED}},
		{"Q_GETFMT", PPME_QUOTACTL_X, {qcmd(Q_GETFMT, 0), S("/dev/sda1"), 0ull, 0xa20000ull}, 0,
		 {0, S("/dev/sda1"), Empty{}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FMT_VFS_V1, 0x4, 0x1, 0, FMT_NOT_USED}},
		{"Q_XGETQUOTA, project type", PPME_QUOTACTL_X, {qcmd(Q_XGETQUOTA, 2), S("/dev/sda1"), 7ull, UNMAPPED}, -1,
		 {-1, S("/dev/sda1"), Empty{}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FMT_NOT_USED, 0x400, 0, 7, FMT_NOT_USED}},
		{"unknown command", PPME_QUOTACTL_X, {qcmd(0x123456, 0), S("/dev/sda1"), 7ull, 0ull}, -22,
		 {-22, S("/dev/sda1"), Empty{}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, FMT_NOT_USED, 0, 0x1, 0, FMT_NOT_USED}},
	};
	for (const Row &r : rows)
		check(r);
}

// Blocks the command says are there but cannot be read: no event, a page
// fault drop.
TEST_F(FileOpsTest, QuotactlWithUnreadableBlocksIsDropped)
{
	// Maps only the last two bytes before a page boundary for use, so even the 4-byte Q_GETFMT
	// block starts readable and then faults.
	sim::put_user_bytes(proc, 0xa30000 - 2, std::string(2, 0));
	for (u32 cmd : {Q_GETQUOTA, Q_GETINFO, Q_GETFMT}) {
		for (u64 addr : {UNMAPPED, (u64)0xa30000 - 2}) {
			// Taken anew in each pass because every dropped event raises the counter by one.
			const RingInfo before = info(c);
			EXPECT_EQ(record_exit_raw(PPME_QUOTACTL_X, {qcmd(cmd, 0), ustr("/dev/sda1"), 0, addr}, 0), 0)
				<< std::hex << cmd;
			EXPECT_TRUE(drain(c).empty());
			EXPECT_EQ(info(c).n_drops_page_fault, before.n_drops_page_fault + 1) << std::hex << cmd;
		}
	}
	/* Q_SYNC reads nothing, so its address does not matter. */
	EXPECT_EQ(record_exit_raw(PPME_QUOTACTL_X, {qcmd(Q_SYNC, 0), 0, 0, UNMAPPED}, 0), 1);
}

TEST_F(FileOpsTest, PipesCarryTheirDescriptorsAndSharedInode)
{
	auto rd = vfs.pipe_file(5151, O_RDONLY);
	// Opened on the read end's path so that both ends share inode 5151, as a real pipe's do.
	auto wr = sim::open_file(rd->f_path, O_WRONLY, sim::FMODE_WRITE);
	sim::install_fd(proc, rd, 3);
	sim::install_fd(proc, wr, 4);
	const s32 pair[2] = {3, 4};
	sim::put_user_bytes(proc, 0xb00000, std::string_view((const char *)pair, sizeof(pair)));
	const s32 neg[2] = {-1, 4};
	sim::put_user_bytes(proc, 0xb10000, std::string_view((const char *)neg, sizeof(neg)));
	const s32 closed[2] = {12, 13};
	sim::put_user_bytes(proc, 0xb20000, std::string_view((const char *)closed, sizeof(closed)));
	/* What another thread may have written over the array since. */
	const s32 huge[2] = {0x7fffffff, 4};
	sim::put_user_bytes(proc, 0xb30000, std::string_view((const char *)huge, sizeof(huge)));

	// The inode is looked up through the first descriptor: with {-1, 4} it is 0 although 4 is
	// open. The numbers themselves are recorded even when the call failed or the descriptors are
	// closed, and an unreadable array gives -1 for both. A descriptor of 0x7fffffff must find no
	// file rather than index past the table. For pipe2, O_TRUNC has no wire bit and negative flags
	// are recorded as 0.
	const Row rows[] = {
		{"pipe", PPME_PIPE_X, {0xb00000ull}, 0, {0, 3, 4, 5151}},
		{"failed pipe: no inode", PPME_PIPE_X, {0xb00000ull}, -24, {-24, 3, 4, 0}},
		{"unreadable array", PPME_PIPE_X, {UNMAPPED}, 0, {0, -1, -1, 0}},
		{"negative first descriptor", PPME_PIPE_X, {0xb10000ull}, 0, {0, -1, 4, 0}},
		{"descriptors closed since", PPME_PIPE_X, {0xb20000ull}, 0, {0, 12, 13, 0}},
		{"huge first descriptor", PPME_PIPE_X, {0xb30000ull}, 0, {0, 0x7fffffff, 4, 0}},
		{"pipe2 flags", PPME_PIPE2_X, {0xb00000ull, O_NONBLOCK | O_CLOEXEC | O_DIRECT | O_TRUNC}, 0,
		 {0, 3, 4, 5151, 0x40 | 0x1000 | 0x200}},
		{"pipe2 negative flags", PPME_PIPE2_X, {0xb00000ull, 0xffffffffull}, -22, {-22, 3, 4, 0, 0}},
	};
	for (const Row &r : rows)
		check(r);

	/* Through the probes, and for a 32-bit task whose address is the
	 * argument's low half. */
	Event e = call(NR_PIPE2, {0xb00000, O_CLOEXEC}, 0);
	ASSERT_EQ(e.type, PPME_PIPE2_X);
	EXPECT_EQ(e.u(3), 5151u);
	// If the upper half were not cut off, the array would be unreadable and both descriptors would
	// be -1.
	e = record_exit(PPME_PIPE_X, {0xdead0000'00b00000ull}, 0, true);
	EXPECT_EQ(e.s(1), 3);
	EXPECT_EQ(e.s(2), 4);
	EXPECT_EQ(e.u(3), 5151u);
}

} // namespace
