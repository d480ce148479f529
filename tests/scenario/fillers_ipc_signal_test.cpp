// The IPC and signal fillers driven through the probes: the wire values of
// the descriptor-creation flags, futex operations and semaphore flags and
// commands, the semop entries read from user memory (and what a fault or a
// failed call leaves), and the signal-sending calls.
#include "filler_fixture.h"

namespace {

struct IpcSignalFillersTest : FillerTest {};

constexpr u64 NEG = 0xffffffff00000000ull;

TEST_F(IpcSignalFillersTest, DescriptorCreationFlags)
{
	struct Case {
		u64 flags;
		u64 wire;
	} cases[] = {
		{0x80800, 0x1040},	/* O_CLOEXEC | O_NONBLOCK */
		{0x800, 0x40},
		{0x80000, 0x1000},
		{0x1, 0},		/* eventfd's semaphore mode has no wire bit */
		{0x10000, 0},		/* O_DIRECT is kept for pipe2 only */
		{0, 0},
		{0x80080800, 0},	/* negative: rejected by the kernel, nothing recorded */
		{NEG | 0x800, 0x40},	/* only the low 32 bits count */
	};
	for (const Case &k : cases) {
		Event e = call(19, {7, k.flags}, 3); /* eventfd2 */
		EXPECT_EQ(e.type, PPME_EVENTFD2_X);
		EXPECT_EQ(e.s(0), 3);
		EXPECT_EQ(e.params[1].size(), 2u);
		EXPECT_EQ(e.u(1), k.wire) << std::hex << k.flags;
		EXPECT_EQ(e.u(2), 7u);

		e = call(26, {k.flags}, 4); /* inotify_init1 */
		EXPECT_EQ(e.type, PPME_INOTIFY_INIT1_X);
		EXPECT_EQ(e.s(0), 4);
		EXPECT_EQ(e.u(1), k.wire) << std::hex << k.flags;

		e = call(74, {NEG | 9, 0x5000, 8, k.flags}, -22); /* signalfd4 */
		EXPECT_EQ(e.type, PPME_SIGNALFD4_X);
		EXPECT_EQ(e.s(0), -22);
		EXPECT_EQ(e.u(1), k.wire) << std::hex << k.flags;
		EXPECT_EQ(e.s(2), 9) << "the descriptor is the low 32 bits, sign-extended";
		EXPECT_EQ(e.u(3), 0u) << "the mask is not captured";
	}
}

TEST_F(IpcSignalFillersTest, TimerfdCreateRecordsOnlyNonBlocking)
{
	struct Case {
		u64 flags;
		u64 wire;
	} cases[] = {{0x80800, 0x40}, {0x800, 0x40}, {0x80000, 0}, {0, 0}, {0x80000800, 0}};
	for (const Case &k : cases) {
		Event e = call(85, {0x101, k.flags}, 5);
		EXPECT_EQ(e.type, PPME_TIMERFD_CREATE_X);
		EXPECT_EQ(e.s(0), 5);
		EXPECT_EQ(e.params[1], std::vector<u8>{1}) << "clockid is the low 8 bits";
		EXPECT_EQ(e.params[2], std::vector<u8>{(u8)k.wire}) << std::hex << k.flags;
	}
}

TEST_F(IpcSignalFillersTest, CallsWithoutANativeNumber)
{
	Event e = record_exit(PPME_EVENTFD_X, {0x100000001ull, 0x80800}, 3, false, 19); /* eventfd */
	EXPECT_EQ(e.s(0), 3);
	EXPECT_EQ(e.u(1), 0x100000001ull);
	EXPECT_EQ(e.u(2), 0u);

	e = record_exit(PPME_SIGNALFD_X, {NEG | 5, 0x5000, 8}, -9, false, 74); /* signalfd */
	EXPECT_EQ(e.s(0), -9);
	EXPECT_EQ(e.s(1), 5);
	EXPECT_EQ(e.u(2), 0u);
	EXPECT_EQ(e.params[3], std::vector<u8>{0});

	e = record_exit(PPME_INOTIFY_INIT_X, {0x80800}, 6, false, 26); /* inotify_init */
	EXPECT_EQ(e.s(0), 6);
	EXPECT_EQ(e.params[1], std::vector<u8>{0});
}

TEST_F(IpcSignalFillersTest, FutexOperations)
{
	struct Case {
		u64 op;
		u64 wire;
	} cases[] = {
		{0x81, 0x81},  /* FUTEX_WAKE_PRIVATE */
		{0x109, 0x109}, /* FUTEX_WAIT_BITSET | FUTEX_CLOCK_REALTIME */
		{13, 0},       /* no such command */
		{0x80, 0x80},  /* FUTEX_WAIT_PRIVATE */
		{0, 0},
		{12, 12},      /* FUTEX_CMP_REQUEUE_PI */
		{0x18c, 0x18c},
		{0x200 | 1, 1}, /* an unknown flag bit is dropped */
	};
	for (const Case &k : cases) {
		Event e = call(98, {0xffff00001000ull, k.op, 0x100000002ull}, -11);
		EXPECT_EQ(e.type, PPME_FUTEX_X);
		EXPECT_EQ(e.s(0), -11);
		EXPECT_EQ(e.u(1), 0xffff00001000ull);
		EXPECT_EQ(e.params[2].size(), 2u);
		EXPECT_EQ(e.u(2), k.wire) << std::hex << k.op;
		EXPECT_EQ(e.u(3), 0x100000002ull) << "val is the whole argument";
	}
}

/* sembuf entries as user space lays them out: num, op, flg (6 bytes each). */
std::string sembufs(std::initializer_list<std::array<u16, 3>> entries)
{
	std::string out;
	for (const auto &e : entries)
		for (u16 v : e)
			out += std::string{(char)(v & 0xff), (char)(v >> 8)};
	return out;
}

struct SemEntries {
	u64 num0, op0, flg0, num1, op1, flg1;
};

void expect_entries(const Event &e, const SemEntries &x)
{
	EXPECT_EQ(e.type, PPME_SEMOP_X);
	for (u32 i = 2; i <= 7; i++)
		EXPECT_EQ(e.params[i].size(), 2u);
	EXPECT_EQ(e.u(2), x.num0);
	EXPECT_EQ(e.u(3), x.op0);
	EXPECT_EQ(e.u(4), x.flg0);
	EXPECT_EQ(e.u(5), x.num1);
	EXPECT_EQ(e.u(6), x.op1);
	EXPECT_EQ(e.u(7), x.flg1);
}

TEST_F(IpcSignalFillersTest, SemopEntries)
{
	sim::put_user_bytes(proc, 0x6000,
			    sembufs({{3, (u16)-1, 0x1800}, {4, 2, 0x800}, {5, 7, 0x1000}}));

	Event e = call(193, {NEG | 0xfffffffe, 0x6000, 3}, 0);
	EXPECT_EQ(e.s(0), 0);
	EXPECT_EQ(e.params[1].size(), 4u);
	EXPECT_EQ(e.u(1), 3u);
	expect_entries(e, {3, 0xffff, 0x3, 4, 2, 0x1});
	EXPECT_EQ(e.params[8], (std::vector<u8>{0xfe, 0xff, 0xff, 0xff})) << "semid";

	e = call(193, {1, 0x6000, 1}, 0);
	expect_entries(e, {3, 0xffff, 0x3, 0, 0, 0});

	/* An unknown flag bit and the sign of sem_op. */
	sim::put_user_bytes(proc, 0x6100, sembufs({{1, 0x8000, 0x4001}, {2, 0x7fff, 0x1fff}}));
	e = call(193, {1, 0x6100, 2}, 0);
	expect_entries(e, {1, 0x8000, 0, 2, 0x7fff, 0x3});
}

// What the call did not do, or what cannot be read, is recorded as zeros;
// the event itself is never dropped for it.
TEST_F(IpcSignalFillersTest, SemopEntriesThatAreNotCaptured)
{
	sim::put_user_bytes(proc, 0x6000, sembufs({{3, 1, 0x1000}, {4, 2, 0x800}}));
	/* The second entry reaches into an unmapped page. */
	sim::put_user_bytes(proc, 0x7ffa, sembufs({{9, 9, 0x800}}));
	sim::unmap_user(proc, 0x8000, 1);
	sim::unmap_user(proc, 0x9000, 1);

	struct Case {
		u64 addr, nsops;
		long ret;
	} cases[] = {
		{0x6000, 2, -11},	/* failed */
		{0x6000, 0, 0},		/* no entries */
		{0, 2, 0},		/* NULL array */
		{0x9000, 2, 0},		/* unmapped */
		{0x7ffa, 2, 0},		/* first entry readable, second not */
	};
	for (const Case &k : cases) {
		Event e = call(193, {1, k.addr, k.nsops}, k.ret);
		EXPECT_EQ(e.s(0), k.ret);
		EXPECT_EQ(e.u(1), k.nsops);
		expect_entries(e, {0, 0, 0, 0, 0, 0});
	}
}

TEST_F(IpcSignalFillersTest, SemgetAndSemctl)
{
	struct Flags {
		u64 semflg, wire;
	} flags[] = {{0x3b6, 0x2000}, {0x7b6, 0x6000}, {0x400, 0x4000}, {0x1ff, 0}};
	for (const Flags &k : flags) {
		Event e = call(190, {0x1deadbeefull, NEG | 4, k.semflg}, 65536);
		EXPECT_EQ(e.type, PPME_SEMGET_X);
		EXPECT_EQ(e.s(0), 65536);
		EXPECT_EQ(e.params[1], (std::vector<u8>{0xef, 0xbe, 0xad, 0xde})) << "key";
		EXPECT_EQ(e.u(2), 4u);
		EXPECT_EQ(e.u(3), k.wire) << std::hex << k.semflg;
	}

	struct Cmd {
		u64 cmd, wire, val;
	} cmds[] = {
		{16, 0x1000, 5}, /* SETVAL carries its value */
		{12, 0x200, 0},
		{0x102, 0, 0},	 /* IPC_64 | IPC_STAT */
		{0, 0x4, 0}, {1, 0x2, 0}, {2, 0x1, 0}, {3, 0x8, 0},
		{4, 0, 0}, {10, 0, 0},
		{11, 0x100, 0}, {13, 0x40, 0}, {14, 0x80, 0}, {15, 0x400, 0}, {17, 0x800, 0},
		{18, 0x20, 0}, {19, 0x10, 0}, {20, 0, 0},
		{0x100000010ull, 0x1000, 5}, /* the kernel reads the command as an int */
	};
	for (const Cmd &k : cmds) {
		Event e = call(191, {7, 2, k.cmd, 5}, -22);
		EXPECT_EQ(e.type, PPME_SEMCTL_X);
		EXPECT_EQ(e.s(0), -22);
		EXPECT_EQ(e.u(1), 7u);
		EXPECT_EQ(e.u(2), 2u);
		EXPECT_EQ(e.params[3].size(), 2u);
		EXPECT_EQ(e.u(3), k.wire) << std::hex << k.cmd;
		EXPECT_EQ(e.u(4), k.val) << std::hex << k.cmd;
	}
}

TEST_F(IpcSignalFillersTest, SignalSendingCalls)
{
	for (long nr : {129L, 130L}) { /* kill, tkill */
		Event e = call(nr, {0xffffffff, 0x109}, -3);
		EXPECT_EQ(e.type, nr == 129 ? 129 : 131);
		EXPECT_EQ(e.s(0), -3);
		EXPECT_EQ(e.s(1), -1) << "pid -1 in the low 32 bits";
		EXPECT_EQ(e.params[2], std::vector<u8>{9});
	}

	Event e = call(131, {NEG | 42, 0x10000002bull, 15}, 0); /* tgkill */
	EXPECT_EQ(e.type, PPME_TGKILL_X);
	EXPECT_EQ(e.s(0), 0);
	EXPECT_EQ(e.s(1), 42);
	EXPECT_EQ(e.s(2), 43);
	EXPECT_EQ(e.params[3], std::vector<u8>{15});
}

TEST_F(IpcSignalFillersTest, PidfdCalls)
{
	Event e = call(434, {NEG | 1234, 0x800}, 5); /* pidfd_open, PIDFD_NONBLOCK */
	EXPECT_EQ(e.type, PPME_PIDFD_OPEN_X);
	EXPECT_EQ(e.s(0), 5);
	EXPECT_EQ(e.s(1), 1234);
	EXPECT_EQ(e.u(2), 0x1u);
	e = call(434, {0xffffffff, 0x80001}, -22);
	EXPECT_EQ(e.s(0), -22);
	EXPECT_EQ(e.s(1), -1);
	EXPECT_EQ(e.u(2), 0u) << "bits without a wire name are dropped";

	e = call(438, {NEG | 3, 0xffffffff, NEG | 0x55}, 8); /* pidfd_getfd */
	EXPECT_EQ(e.type, PPME_PIDFD_GETFD_X);
	EXPECT_EQ(e.s(0), 8);
	EXPECT_EQ(e.s(1), 3);
	EXPECT_EQ(e.s(2), -1);
	EXPECT_EQ(e.params[3].size(), 4u);
	EXPECT_EQ(e.u(3), 0x55u) << "flags are recorded unconverted";
}

} // namespace
