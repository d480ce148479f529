// System calls of 32-bit (AArch32) tasks through the probes: routing by the
// 32-bit number, the selection by the native call, the capture_32bit switch,
// the generic event's values, and, one table per filler family, a 32-bit
// task's call against the same call of a 64-bit task with the same values:
// both must give the same events. The 32-bit side passes 32-bit structures
// (iovec, msghdr, mmsghdr, rlimit, timespec, pointer arrays), pointer
// registers with their top 32 bits set (the register's AArch32 half is the
// pointer) and the EABI's 64-bit values in register pairs.
#include "filler_fixture.h"
#include "main/params.h"
#include "platform/sim/exec_model.h"
#include "tables/arm32_syscalls.h"
#include "tables/arm64_syscalls.h"
#include "tables/compat_syscall_table.h"
#include "tables/event_types.h"

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr u64 TOP = 0xdead000000000000ull; /* junk in a 32-bit task's upper half */
constexpr u64 BUF = 0x10000;
constexpr u64 BUF2 = 0x11000;
constexpr u64 STRUCT = 0x20000;  /* a structure the call passes */
constexpr u64 STRUCT2 = 0x21000; /* a second one (a length, an array) */
constexpr u64 PAGE_END = 0x40000; /* the page at PAGE_END is never mapped */

/* The process of the fixture makes each call once as a 64-bit task and
 * once as a 32-bit one (as after an exec of an armhf binary): everything
 * else about it stays the same, so the events must be the same. */
struct CompatTest : FillerTest {
	void TearDown() override
	{
		capture_32bit = true;
		FillerTest::TearDown();
	}

	/* The events of one call, by a 32-bit or a 64-bit proc. */
	std::vector<Event> run(bool compat, long nr, const sim::SyscallArgs &a, long ret)
	{
		sim::set_32bit(proc, compat);
		sim::syscall(nr, a, ret);
		sim::set_32bit(proc, false);
		return drain(c);
	}
	/* proc as a 32-bit task. */
	struct As32Bit {
		sim::Task *t;
		explicit As32Bit(sim::Task *task) : t(task) { sim::set_32bit(t, true); }
		~As32Bit() { sim::set_32bit(t, false); }
	};

	static void put_u32s(sim::Task *t, u64 at, const std::vector<u32> &v)
	{
		sim::put_user_bytes(t, at, std::string((const char *)v.data(), v.size() * 4));
	}
	static void put_u64s(sim::Task *t, u64 at, const std::vector<u64> &v)
	{
		sim::put_user_bytes(t, at, std::string((const char *)v.data(), v.size() * 8));
	}
	/* Pointer-sized words: 4 bytes in a 32-bit task, 8 in a 64-bit one. */
	static void put_words(sim::Task *t, u64 at, const std::vector<u64> &v, bool compat)
	{
		if (compat) {
			std::vector<u32> w(v.begin(), v.end());
			put_u32s(t, at, w);
		} else {
			put_u64s(t, at, v);
		}
	}
};

/* One call made by both kinds of task. */
struct TwinCase {
	const char *what;
	long native_nr;
	sim::SyscallArgs native_args;
	long compat_nr;
	sim::SyscallArgs compat_args;
	long ret;
	/* Writes the call's memory into the task, in its width. */
	std::function<void(sim::Task *, bool compat)> memory;
	u16 event; /* the exit event both must record */
};

void expect_same_events(CompatTest &t, const TwinCase &k)
{
	const auto memory = [&](bool compat) {
		sim::put_user_bytes(t.proc, BUF, "0123456789abcdef");
		sim::put_user_bytes(t.proc, BUF2, "ghijklmnopqrstuv");
		if (k.memory)
			k.memory(t.proc, compat);
	};
	memory(false);
	const std::vector<Event> native = t.run(false, k.native_nr, k.native_args, k.ret);
	memory(true);
	const std::vector<Event> compat = t.run(true, k.compat_nr, k.compat_args, k.ret);
	ASSERT_FALSE(native.empty()) << k.what << ": no native event";
	EXPECT_EQ(native.back().type, k.event) << k.what;
	ASSERT_EQ(compat.size(), native.size()) << k.what;
	for (size_t i = 0; i < native.size(); i++) {
		EXPECT_EQ(compat[i].type, native[i].type) << k.what << " event " << i;
		EXPECT_EQ(compat[i].params, native[i].params) << k.what << " event " << i;
	}
}

using namespace arm64;
namespace a32 = arm32;

/* AT_FDCWD and other negative ints: sign-extended in a 64-bit register,
 * the low 32 bits in a 32-bit one. */
constexpr u64 neg64(s64 v) { return (u64)v; }
constexpr u64 neg32(s32 v) { return (u32)v; }

TEST_F(CompatTest, FileAndDataCallsMatchTheNativeOnes)
{
	const auto path = [](sim::Task *t, bool) { sim::put_user_bytes(t, STRUCT, std::string("/etc/hosts\0", 11)); };
	const TwinCase cases[] = {
		{"read", NR_READ, {3, BUF, 16}, a32::NR_READ, {3, TOP | BUF, 16}, 10, nullptr, PPME_READ_X},
		{"write", NR_WRITE, {4, BUF, 7}, a32::NR_WRITE, {TOP | 4, TOP | BUF, 7}, 7, nullptr, PPME_WRITE_X},
		{"failed read: result sign-extended", NR_READ, {3, BUF, 16}, a32::NR_READ, {3, BUF, 16}, -14, nullptr,
		 PPME_READ_X},
		{"openat, with its enter event", NR_OPENAT, {neg64(-100), STRUCT, 0x241, 0644}, a32::NR_OPENAT,
		 {neg32(-100), TOP | STRUCT, 0x241, 0644}, 5, path, PPME_OPENAT_2_X},
		{"close", NR_CLOSE, {5}, a32::NR_CLOSE, {5}, 0, nullptr, PPME_CLOSE_X},
		{"lseek: a signed 32-bit offset", NR_LSEEK, {3, neg64(-10), 1}, a32::NR_LSEEK, {3, neg32(-10), 1}, 90,
		 nullptr, PPME_LSEEK_X},
		{"pread64: offset in registers 4 and 5", NR_PREAD64, {3, BUF, 8, 0x123456789ull}, a32::NR_PREAD64,
		 {3, BUF, 8, 0, 0x23456789, 0x1}, 8, nullptr, PPME_PREAD_X},
		{"sendfile: a 32-bit offset", NR_SENDFILE, {4, 3, STRUCT, 100}, a32::NR_SENDFILE,
		 {4, 3, TOP | STRUCT, 100},
		 50,
		 [](sim::Task *t, bool compat) {
			 if (compat)
				 put_u32s(t, STRUCT, {4096});
			 else
				 put_u64s(t, STRUCT, {4096});
		 },
		 PPME_SENDFILE_X},
		{"sendfile64: a loff_t offset", NR_SENDFILE, {4, 3, STRUCT, 100}, a32::NR_SENDFILE64,
		 {4, 3, STRUCT, 100}, 50, [](sim::Task *t, bool) { put_u64s(t, STRUCT, {0x100001000ull}); },
		 PPME_SENDFILE_X},
	};
	for (const TwinCase &k : cases)
		expect_same_events(*this, k);
}

TEST_F(CompatTest, VectoredCallsReadTheThirtyTwoBitVectors)
{
	const auto iovs = [](sim::Task *t, bool compat) { put_words(t, STRUCT, {BUF, 4, BUF2, 6}, compat); };
	/* The vector array ends at an unmapped page: the 32-bit one (8 bytes per
	 * vector) as the 64-bit one (16). */
	const auto iovs_at_page_end = [](sim::Task *t, bool compat) {
		sim::unmap_user(t, PAGE_END, 1);
		put_words(t, PAGE_END - (compat ? 16 : 32), {BUF, 4, BUF2, 6}, compat);
	};
	const auto iov_end = [](bool compat) { return PAGE_END - (compat ? 16 : 32); };
	const TwinCase cases[] = {
		{"readv", NR_READV, {3, STRUCT, 2}, a32::NR_READV, {3, TOP | STRUCT, 2}, 10, iovs, PPME_READV_X},
		{"writev", NR_WRITEV, {3, STRUCT, 2}, a32::NR_WRITEV, {3, TOP | STRUCT, 2}, 10, iovs, PPME_WRITEV_X},
		{"preadv: offset halves in registers 3 and 4", NR_PREADV, {3, STRUCT, 2, 0x200000010ull},
		 a32::NR_PREADV, {3, STRUCT, 2, 0x10, 0x2}, 10, iovs, PPME_PREADV_X},
		{"pwritev", NR_PWRITEV, {3, STRUCT, 2, 7}, a32::NR_PWRITEV, {3, STRUCT, 2, 7, 0}, 10, iovs,
		 PPME_PWRITEV_X},
		{"readv: vectors right before an unmapped page", NR_READV, {3, iov_end(false), 2}, a32::NR_READV,
		 {3, iov_end(true), 2}, 10, iovs_at_page_end, PPME_READV_X},
		{"writev: a vector array running into an unmapped page", NR_WRITEV, {3, iov_end(false) + 8, 2},
		 a32::NR_WRITEV, {3, iov_end(true) + 4, 2}, 10, iovs_at_page_end, PPME_WRITEV_X},
	};
	for (const TwinCase &k : cases)
		expect_same_events(*this, k);
}

TEST_F(CompatTest, MessageCallsReadTheThirtyTwoBitHeaders)
{
	/* msghdr: name, namelen, iov, iovlen, control, controllen, flags; a
	 * 32-bit one is seven u32, a 64-bit one has 8-byte pointers and
	 * lengths. The vectors are at STRUCT2. */
	const auto msg = [](u64 at) {
		return [at](sim::Task *t, bool compat) {
			put_words(t, STRUCT2, {BUF, 5, BUF2, 3}, compat);
			if (compat)
				put_u32s(t, at, {0, 0, (u32)STRUCT2, 2, 0, 0, 0});
			else
				put_u64s(t, at, {0, 0, STRUCT2, 2, 0, 0, 0});
		};
	};
	const auto mmsgs = [](sim::Task *t, bool compat) {
		put_words(t, STRUCT2, {BUF, 5, BUF2, 3}, compat);
		for (u64 i = 0; i < 2; i++) {
			if (compat)
				put_u32s(t, STRUCT + 32 * i, {0, 0, (u32)(STRUCT2 + 8 * i), 1, 0, 0, 0, (u32)(5 - 2 * i)});
			else
				put_u64s(t, STRUCT + 64 * i, {0, 0, STRUCT2 + 16 * i, 1, 0, 0, 0, 5 - 2 * i});
		}
	};
	/* A header that ends where the unmapped page starts. */
	const auto msg_at_page_end = [msg](sim::Task *t, bool compat) {
		sim::unmap_user(t, PAGE_END, 1);
		msg(PAGE_END - (compat ? 28 : 56))(t, compat);
	};
	const TwinCase cases[] = {
		{"sendmsg", NR_SENDMSG, {3, STRUCT, 0}, a32::NR_SENDMSG, {3, TOP | STRUCT, 0}, 8, msg(STRUCT),
		 PPME_SENDMSG_X},
		{"recvmsg", NR_RECVMSG, {3, STRUCT, 0}, a32::NR_RECVMSG, {3, TOP | STRUCT, 0}, 8, msg(STRUCT),
		 PPME_RECVMSG_X},
		{"sendmsg: the header right before an unmapped page", NR_SENDMSG, {3, PAGE_END - 56, 0},
		 a32::NR_SENDMSG, {3, PAGE_END - 28, 0}, 8, msg_at_page_end, PPME_SENDMSG_X},
		{"sendmmsg: one event per message", NR_SENDMMSG, {3, STRUCT, 2, 0}, a32::NR_SENDMMSG,
		 {3, TOP | STRUCT, 2, 0}, 2, mmsgs, PPME_SENDMMSG_X},
		{"recvmmsg", NR_RECVMMSG, {3, STRUCT, 2, 0, 0}, a32::NR_RECVMMSG, {3, STRUCT, 2, 0, 0}, 2, mmsgs,
		 PPME_RECVMMSG_X},
	};
	for (const TwinCase &k : cases)
		expect_same_events(*this, k);
}

TEST_F(CompatTest, ProcessAndResourceCallsMatchTheNativeOnes)
{
	const auto argv = [](sim::Task *t, bool compat) {
		sim::put_user_bytes(t, BUF, std::string("/bin/x\0-v\0", 10));
		put_words(t, STRUCT, {BUF, BUF + 7, 0}, compat);
		sim::put_user_bytes(t, STRUCT2, std::string("/bin/x\0", 7));
	};
	/* The parent's own arguments, which its clone event reports. */
	const auto args_area = [](sim::Task *t, bool) { sim::set_arg_area(t, 0x30000, {"/bin/x", "-v"}); };
	const auto rlimit = [](sim::Task *t, bool compat) { put_words(t, STRUCT, {1024, 4096}, compat); };
	const auto rlimit64 = [](sim::Task *t, bool) { put_u64s(t, STRUCT, {1024, 4096}); };
	const auto ids = [](sim::Task *t, bool) {
		put_u32s(t, STRUCT, {1000});
		put_u32s(t, STRUCT + 4, {1001});
		put_u32s(t, STRUCT + 8, {1002});
	};
	const auto timespec = [](u64 at, bool wide) {
		return [at, wide](sim::Task *t, bool compat) {
			put_u32s(t, STRUCT2, {3, 1}); /* one pollfd: fd 3, POLLIN */
			if (compat && !wide)
				put_u32s(t, at, {2, 500});
			else
				put_u64s(t, at, {2, 500});
		};
	};
	const TwinCase cases[] = {
		{"failed execve: argv of 32-bit pointers", NR_EXECVE, {STRUCT2, STRUCT, 0}, a32::NR_EXECVE,
		 {TOP | STRUCT2, TOP | STRUCT, 0}, -2, argv, PPME_EXECVE_8_X},
		{"clone, parent side", NR_CLONE, {0x11, 0, 0, 0, 0}, a32::NR_CLONE, {0x11, 0, 0, 0, 0}, 1234, args_area,
		 PPME_CLONE_4_X},
		{"kill: a negative pid", NR_KILL, {neg64(-1), 9}, a32::NR_KILL, {neg32(-1), 9}, 0, nullptr, PPME_KILL_X},
		{"ugetrlimit: the 32-bit rlimit", NR_GETRLIMIT, {7, STRUCT}, a32::NR_UGETRLIMIT, {7, TOP | STRUCT}, 0,
		 rlimit, PPME_GETRLIMIT_X},
		{"setrlimit", NR_SETRLIMIT, {7, STRUCT}, a32::NR_SETRLIMIT, {7, STRUCT}, 0, rlimit, PPME_SETRLIMIT_X},
		{"prlimit64: the 64-bit rlimit for every task", NR_PRLIMIT64, {0, 7, STRUCT, 0}, a32::NR_PRLIMIT64,
		 {0, 7, STRUCT, 0}, 0, rlimit64, PPME_PRLIMIT_X},
		{"getresuid32", NR_GETRESUID, {STRUCT, STRUCT + 4, STRUCT + 8}, a32::NR_GETRESUID32,
		 {TOP | STRUCT, STRUCT + 4, STRUCT + 8}, 0, ids, PPME_GETRESUID_X},
		{"setresuid32: -1 kept", NR_SETRESUID, {0xffffffffu, 1000, 0xffffffffu}, a32::NR_SETRESUID32,
		 {0xffffffffu, 1000, 0xffffffffu}, 0, nullptr, PPME_SETRESUID_X},
		{"getuid32", NR_GETUID, {}, a32::NR_GETUID32, {}, 1000, nullptr, PPME_GETUID_X},
		{"ppoll: the 32-bit timespec", NR_PPOLL, {STRUCT2, 1, STRUCT, 0, 8}, a32::NR_PPOLL,
		 {TOP | STRUCT2, 1, TOP | STRUCT, 0, 8}, 1, timespec(STRUCT, false), PPME_PPOLL_X},
		{"ppoll_time64: the 64-bit timespec", NR_PPOLL, {STRUCT2, 1, STRUCT, 0, 8}, a32::NR_PPOLL_TIME64,
		 {STRUCT2, 1, STRUCT, 0, 8}, 1, timespec(STRUCT, true), PPME_PPOLL_X},
		{"nanosleep", NR_NANOSLEEP, {STRUCT, 0}, a32::NR_NANOSLEEP, {STRUCT, 0}, 0, timespec(STRUCT, false),
		 PPME_NANOSLEEP_X},
	};
	for (const TwinCase &k : cases)
		expect_same_events(*this, k);
}

TEST_F(CompatTest, SocketCallsMatchTheNativeOnes)
{
	/* sockaddr_in 127.0.0.1:8080 and its length. */
	const auto addr = [](sim::Task *t, bool) {
		const u8 sin[16] = {2, 0, 0x1f, 0x90, 127, 0, 0, 1};
		sim::put_user_bytes(t, STRUCT, std::string((const char *)sin, 16));
		put_u32s(t, STRUCT2, {16});
	};
	const TwinCase cases[] = {
		{"socket", NR_SOCKET, {2, 0x80801, 0}, a32::NR_SOCKET, {2, 0x80801, 0}, 3, nullptr, PPME_SOCKET_X},
		{"connect, with its enter event", NR_CONNECT, {3, STRUCT, 16}, a32::NR_CONNECT, {3, TOP | STRUCT, 16},
		 -111, addr, PPME_CONNECT_X},
		{"bind", NR_BIND, {3, STRUCT, 16}, a32::NR_BIND, {3, STRUCT, 16}, 0, addr, PPME_BIND_X},
		{"sendto", NR_SENDTO, {3, BUF, 5, 0, STRUCT, 16}, a32::NR_SENDTO, {3, TOP | BUF, 5, 0, TOP | STRUCT, 16}, 5,
		 addr, PPME_SENDTO_X},
		{"recvfrom: a 32-bit pointer to the length", NR_RECVFROM, {3, BUF, 16, 0, STRUCT, STRUCT2},
		 a32::NR_RECVFROM, {3, BUF, 16, 0, STRUCT, TOP | STRUCT2}, 5, addr, PPME_RECVFROM_X},
	};
	for (const TwinCase &k : cases)
		expect_same_events(*this, k);
}

TEST_F(CompatTest, FilesystemControlAndSecurityCallsMatchTheNativeOnes)
{
	const auto paths = [](sim::Task *t, bool) {
		sim::put_user_bytes(t, STRUCT, std::string("/tmp/d\0", 7));
		sim::put_user_bytes(t, STRUCT2, std::string("/tmp/e\0", 7));
	};
	const auto fds = [](sim::Task *t, bool) { put_u32s(t, STRUCT2, {5, 6}); };
	const auto peeked = [](sim::Task *t, bool compat) { put_words(t, STRUCT2, {0x11223344}, compat); };
	const TwinCase cases[] = {
		{"mkdirat", NR_MKDIRAT, {neg64(-100), STRUCT, 0755}, a32::NR_MKDIRAT, {neg32(-100), TOP | STRUCT, 0755}, 0,
		 paths, PPME_MKDIRAT_X},
		{"unlinkat", NR_UNLINKAT, {neg64(-100), STRUCT, 0x200}, a32::NR_UNLINKAT, {neg32(-100), STRUCT, 0x200},
		 -2, paths, PPME_UNLINKAT_2_X},
		{"renameat", NR_RENAMEAT, {neg64(-100), STRUCT, 4, STRUCT2}, a32::NR_RENAMEAT,
		 {neg32(-100), STRUCT, 4, TOP | STRUCT2}, 0, paths, PPME_RENAMEAT_X},
		{"fchmodat", NR_FCHMODAT, {neg64(-100), STRUCT, 0644}, a32::NR_FCHMODAT, {neg32(-100), STRUCT, 0644}, 0,
		 paths, PPME_FCHMODAT_X},
		{"umount2", NR_UMOUNT2, {STRUCT, 2}, a32::NR_UMOUNT2, {TOP | STRUCT, 2}, 0, paths, PPME_UMOUNT2_X},
		{"fcntl64: F_DUPFD_CLOEXEC", NR_FCNTL, {3, 1030, 10}, a32::NR_FCNTL64, {3, 1030, 10}, 10, nullptr,
		 PPME_FCNTL_X},
		{"dup3", NR_DUP3, {3, 10, 0x80000}, a32::NR_DUP3, {3, 10, 0x80000}, 10, nullptr, PPME_DUP3_X},
		{"pipe2", NR_PIPE2, {STRUCT2, 0x80000}, a32::NR_PIPE2, {TOP | STRUCT2, 0x80000}, 0, fds, PPME_PIPE2_X},
		{"futex_time64", NR_FUTEX, {STRUCT, 1, 1}, a32::NR_FUTEX_TIME64, {STRUCT, 1, 1}, 0, nullptr,
		 PPME_FUTEX_X},
		{"tgkill", NR_TGKILL, {100, 100, 9}, a32::NR_TGKILL, {100, 100, 9}, 0, nullptr, PPME_TGKILL_X},
		{"prctl: PR_SET_NAME", NR_PRCTL, {15, STRUCT}, a32::NR_PRCTL, {15, STRUCT}, 0, paths, PPME_PRCTL_X},
		{"ptrace: PEEKDATA, a 32-bit word", NR_PTRACE, {2, 100, 0x8000, STRUCT2}, a32::NR_PTRACE,
		 {2, 100, 0x8000, TOP | STRUCT2}, 0, peeked, PPME_PTRACE_X},
	};
	for (const TwinCase &k : cases)
		expect_same_events(*this, k);
}

TEST_F(CompatTest, ThirtyTwoBitOnlyCallsHaveTheirOwnEvents)
{
	As32Bit as32(proc);
	sim::put_user_bytes(proc, STRUCT, std::string("/tmp/f\0", 7));
	const struct {
		long nr;
		sim::SyscallArgs args;
		long ret;
		u16 event;
	} cases[] = {
		{a32::NR_OPEN, {TOP | STRUCT, 0x41, 0600}, 4, PPME_OPEN_X},
		{a32::NR_LLSEEK, {3, 0, 10, STRUCT2, 0}, 0, PPME_LLSEEK_X},
		{a32::NR_MMAP2, {0, 8192, 3, 0x22, neg32(-1), 0}, (long)0xb6f00000u, PPME_MMAP2_X},
		{a32::NR_SEND, {3, BUF, 5, 0}, 5, PPME_SEND_X},
		{a32::NR_RECV, {3, BUF, 5, 0}, 5, PPME_RECV_X},
		{a32::NR_PIPE, {STRUCT2}, 0, PPME_PIPE_X},
		{a32::NR_DUP2, {3, 10}, 10, PPME_DUP2_X},
	};
	for (const auto &k : cases) {
		sim::syscall(k.nr, k.args, k.ret);
		const Event e = only_event();
		EXPECT_EQ(e.type, k.event) << "32-bit call " << k.nr;
	}
	/* open's descriptor and mmap2's address: the 32-bit result. */
	sim::syscall(a32::NR_OPEN, {STRUCT, 0, 0}, -2);
	Event e = only_event();
	EXPECT_EQ(e.s(0), -2);
	sim::syscall(a32::NR_MMAP2, {0, 8192, 3, 0x22, neg32(-1), 0}, (long)0xb6f00000u);
	EXPECT_EQ(only_event().u(0), 0xb6f00000u) << "an address above 2 GiB is not a negative result";
	sim::syscall(a32::NR_MMAP2, {0, 8192, 3, 0x22, neg32(-1), 0}, -12);
	EXPECT_EQ(only_event().s(0), -12);
	/* _llseek: the offset from its two halves, the whence. */
	sim::syscall(a32::NR_LLSEEK, {3, 0x1, 0x10, STRUCT2, 2}, 0);
	e = only_event();
	EXPECT_EQ(e.s(1), 3);
	EXPECT_EQ(e.u(2), 0x100000010ull);
	EXPECT_EQ(e.u(3), 2u) << "SEEK_END";
}

TEST_F(CompatTest, GenericEventsNameTheNativeCall)
{
	As32Bit as32(proc);
	sim::syscall(a32::NR_GETPID, {}, 300);
	Event e = only_event();
	ASSERT_EQ(e.type, PPME_SYSCALL_X);
	EXPECT_EQ(e.u(0), g_syscall_table[NR_GETPID].syscall_code);
	EXPECT_EQ(e.u(1), (u64)NR_GETPID) << "nativeID: the native number of the call";

	/* pause has no native counterpart: code 0 and the flagged 32-bit
	 * number, recorded even though the consumer selects no such call. */
	plat_clear_bit64(NR_GETPID, c->syscall_mask);
	sim::syscall(a32::NR_PAUSE, {}, -4);
	e = only_event();
	ASSERT_EQ(e.type, PPME_SYSCALL_X);
	EXPECT_EQ(e.u(0), 0u);
	EXPECT_EQ(e.u(1), (u64)(COMPAT_ONLY_ID | a32::NR_PAUSE));
	sim::syscall(a32::NR_GETPID, {}, 300);
	EXPECT_TRUE(drain(c).empty()) << "getpid is selected by its native number";

	/* An unassigned 32-bit number, and the ARM private calls above 511. */
	sim::syscall(7, {}, -38);
	e = only_event();
	EXPECT_EQ(e.u(1), (u64)(COMPAT_ONLY_ID | 7));
	sim::syscall(0xf0005, {}, 0);
	EXPECT_TRUE(drain(c).empty());
}

TEST_F(CompatTest, SelectionFollowsTheNativeCall)
{
	for (u32 i = 0; i < SYSCALL_TABLE_SIZE / 64; i++)
		c->syscall_mask[i] = 0;
	plat_set_bit64(NR_READ, c->syscall_mask);
	plat_set_bit64(NR_OPENAT, c->syscall_mask);
	As32Bit as32(proc);
	sim::syscall(a32::NR_READ, {3, BUF, 1}, 1);
	sim::syscall(a32::NR_WRITE, {3, BUF, 1}, 1);
	sim::syscall(a32::NR_OPEN, {STRUCT, 0, 0}, -2); /* a form of openat */
	const auto ev = drain(c);
	ASSERT_EQ(ev.size(), 2u);
	EXPECT_EQ(ev[0].type, PPME_READ_X);
	EXPECT_EQ(ev[1].type, PPME_OPEN_X);
}

TEST_F(CompatTest, CaptureSwitchedOffKeepsOnlyTheTaskEvents)
{
	set_tp(c, (1u << TP_SYS_ENTER) | (1u << TP_SYS_EXIT) | (1u << TP_SCHED_PROCESS_EXIT));
	capture_32bit = false;
	sim::Task *task32 = sim::create_task({.pid = 300, .is_32bit = true});
	{
		sim::CurrentScope cur(task32);
		sim::syscall(a32::NR_READ, {3, BUF, 1}, 1);
		sim::syscall(a32::NR_OPENAT, {neg32(-100), STRUCT, 0, 0}, 3);
		sim::syscall(a32::NR_CONNECT, {3, STRUCT, 16}, 0);
	}
	EXPECT_TRUE(drain(c).empty()) << "no syscall event of a 32-bit task";
	sim::fire_process_exit(task32);
	const auto ev = drain(c);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].type, PPME_PROCEXIT_2_E);

	sim::syscall(NR_READ, {3, BUF, 1}, 1);
	EXPECT_EQ(only_event().type, PPME_READ_X) << "64-bit tasks are captured as before";
	capture_32bit = true;
	{
		sim::CurrentScope cur(task32);
		sim::syscall(a32::NR_READ, {3, BUF, 1}, 1);
	}
	EXPECT_EQ(only_event().type, PPME_READ_X) << "switched back on at run time";
}

TEST_F(CompatTest, NativeNumbersOfA32BitTaskAreItsOwnAbi)
{
	/* 63 is native read but 32-bit umask-adjacent number 63 is dup2: a
	 * 32-bit task's number is never looked up in the native table. */
	As32Bit as32(proc);
	sim::syscall(63, {3, 10}, 10);
	EXPECT_EQ(only_event().type, PPME_DUP2_X);
	/* Native connect's number 203 is setreuid32 for a 32-bit task: no enter
	 * event. */
	sim::syscall(203, {1000, 1000}, 0);
	EXPECT_EQ(only_event().type, PPME_SETREUID_X);
}

} // namespace
