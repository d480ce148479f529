// Events of the calls that open a file: flag and mode conversions, what the
// exit events learn from the returned descriptor (device, inode, created
// bit, overlay layer), failures, openat2's open_how and open_by_handle_at's
// path.
#include "file_fixture.h"
#include "tables/arm64_syscalls.h"

#include <atomic>
#include <thread>

namespace {

using namespace arm64;

using namespace kflags;



/* file_flags wire bits. */
constexpr u32 W_RDONLY = 0x1, W_WRONLY = 0x2, W_RDWR = 0x3, W_CREAT = 0x4, W_APPEND = 0x8, W_DSYNC = 0x10,
	      W_EXCL = 0x20, W_NONBLOCK = 0x40, W_SYNC = 0x80, W_TRUNC = 0x100, W_DIRECT = 0x200,
	      W_DIRECTORY = 0x400, W_LARGEFILE = 0x800, W_CLOEXEC = 0x1000, W_TMPFILE = 0x2000,
	      W_CREATED = 0x4000, W_UPPER = 0x8000, W_LOWER = 0x10000;

/* sdb5 has a minor above 255, which the user-space encoding splits. */
constexpr u32 SDB5 = sim::kdev(259, 0x12345);
constexpr u32 SDB5_USER = 0x45 | (259 << 8) | (0x123 << 20);

struct FileOpenTest : FileFillerTest {
	/* openat through both probes: its enter and exit events. */
	std::pair<Event, Event> openat(u64 dirfd, const std::string &name, u64 flags, u64 mode, long ret)
	{
		sim::syscall(NR_OPENAT, {dirfd, ustr(name), flags, mode}, ret);
		auto ev = drain(c);
		EXPECT_EQ(ev.size(), 2u);
		if (ev.size() != 2)
			return {};
		EXPECT_EQ(ev[0].type, PPME_OPENAT_2_E);
		EXPECT_EQ(ev[1].type, PPME_OPENAT_2_X);
		return {ev[0], ev[1]};
	}
};

TEST_F(FileOpenTest, FlagAndModeConversions)
{
	struct Case {
		u64 flags, mode;
		u32 wire_flags, wire_mode;
	} cases[] = {
		{O_WRONLY | O_CREAT | O_TRUNC, 0644, W_WRONLY | W_CREAT | W_TRUNC, 0644},
		{O_RDONLY | O_DIRECTORY, 0755, W_RDONLY | W_DIRECTORY, 0},
		{O_TMPFILE | O_RDWR, 0600, W_RDWR | W_TMPFILE | W_DIRECTORY, 0600},
		{O_DSYNC, 0, W_RDONLY | W_DSYNC, 0},
		{O_SYNC, 0, W_RDONLY | W_SYNC | W_DSYNC, 0},
		{3, 0, W_RDONLY, 0}, /* access mode 3 */
		{O_CREAT, 0104755, W_RDONLY | W_CREAT, 04755},
		{O_APPEND | O_NONBLOCK | O_EXCL | O_DIRECT | O_LARGEFILE | O_CLOEXEC | O_WRONLY, 0,
		 W_WRONLY | W_APPEND | W_NONBLOCK | W_EXCL | W_DIRECT | W_LARGEFILE | W_CLOEXEC, 0},
		/* bits with no wire name are dropped, __O_TMPFILE alone is no
		 * O_TMPFILE and uses no mode */
		{O_NOCTTY | O_NOFOLLOW | O_NOATIME | O_PATH | FASYNC, 0777, W_RDONLY, 0},
		{0x400000, 0644, W_RDONLY, 0},
		/* only the low 32 bits are flags */
		{0x100000000ull | O_WRONLY, 0, W_WRONLY, 0},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << "flags 0x" << k.flags << " mode 0" << std::oct << k.mode);
		auto [enter, exit] = openat(AT_FDCWD, "x", k.flags, k.mode, -2);
		EXPECT_EQ(enter.s(0), -100);
		EXPECT_EQ(str_param(enter, 1), "x");
		EXPECT_EQ(enter.u(2), k.wire_flags);
		EXPECT_EQ(enter.u(3), k.wire_mode);
		/* The exit of the failed call converts the same way and knows no
		 * file: dev and ino 0, no created or layer bit. */
		EXPECT_EQ(exit.s(0), -2);
		EXPECT_EQ(exit.s(1), -100);
		EXPECT_EQ(exit.u(3), k.wire_flags);
		EXPECT_EQ(exit.u(4), k.wire_mode);
		EXPECT_EQ(exit.u(5), 0u);
		EXPECT_EQ(exit.u(6), 0u);
	}
}

TEST_F(FileOpenTest, CreatedAndExistingFilesCarryTheirDeviceAndInode)
{
	vfs.mount("/data", sim::EXT4_SUPER_MAGIC, SDB5);
	open_at_fd(3, "/data/new", O_WRONLY, sim::FMODE_WRITE | sim::FMODE_CREATED)->f_inode->i_ino = 4242;
	auto [enter, exit] = openat(AT_FDCWD, "/data/new", O_WRONLY | O_CREAT | O_TRUNC, 0644, 3);
	EXPECT_EQ(exit.s(0), 3);
	EXPECT_EQ(exit.u(3), W_WRONLY | W_CREAT | W_TRUNC | W_CREATED);
	EXPECT_EQ(exit.u(4), 0644u);
	EXPECT_EQ(exit.u(5), SDB5_USER);
	EXPECT_EQ(exit.u(6), 4242u);
	EXPECT_EQ(enter.u(2), W_WRONLY | W_CREAT | W_TRUNC) << "the enter event knows nothing of the result";

	/* The same call finding the file there: no created bit. */
	open_at_fd(4, "/etc/passwd", O_WRONLY, sim::FMODE_WRITE);
	exit = openat(AT_FDCWD, "/etc/passwd", O_WRONLY | O_CREAT | O_TRUNC, 0644, 4).second;
	EXPECT_EQ(exit.u(3), W_WRONLY | W_CREAT | W_TRUNC);
	EXPECT_EQ(exit.u(5), 0x801u) << "sda1";
}

// The returned descriptor is looked up in the table as it is after the
// call; whatever it does not name is no file, and nothing is truncated into
// a descriptor that happens to be open.
TEST_F(FileOpenTest, ReturnedDescriptorsThatNameNoFile)
{
	open_at_fd(3, "/f", 0, sim::FMODE_READ | sim::FMODE_CREATED);
	struct Case {
		const char *what;
		long ret;
	} cases[] = {
		{"empty slot", 5},
		{"beyond the table", 64},
		{"far beyond", 1 << 30},
		{"high half set", (long)((1ull << 32) | 3)},
	};
	for (const Case &k : cases) {
		const Event exit = openat(AT_FDCWD, "f", O_RDONLY, 0, k.ret).second;
		EXPECT_EQ(exit.u(3), W_RDONLY) << k.what;
		EXPECT_EQ(exit.u(5), 0u) << k.what;
		EXPECT_EQ(exit.u(6), 0u) << k.what;
	}

	/* A task past exit_files. */
	proc->files.reset();
	const Event exit = openat(AT_FDCWD, "f", O_RDONLY, 0, 3).second;
	EXPECT_EQ(exit.u(3), W_RDONLY);
	EXPECT_EQ(exit.u(6), 0u);
}

TEST_F(FileOpenTest, OverlayLayers)
{
	struct Case {
		const char *what;
		std::optional<u64> upper_ino;
		bool drop_upper_inode;
		bool unreadable;
		u32 layer_bit;
		u16 creat_flags;
	} cases[] = {
		{"in the upper layer", 777, false, false, W_UPPER, 0x1},
		{"only in a lower layer", std::nullopt, false, false, W_LOWER, 0x2},
		{"upper dentry without an inode", 777, true, false, W_LOWER, 0x2},
		{"upper inode number 0", 0, false, false, W_LOWER, 0x2},
		/* Neither layer is known: not reported as lower. */
		{"overlay inode that cannot be examined", 777, false, true, 0, 0},
		{"lower-only inode that cannot be examined", std::nullopt, false, true, 0, 0},
	};
	int fd = 3;
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		sim::Path p = vfs.overlay_file("/ovl", "f" + std::to_string(fd), k.upper_ino);
		if (k.drop_upper_inode)
			p.dentry->inode->ovl_upper->inode.reset();
		p.dentry->inode->ovl_unreadable = k.unreadable;
		sim::install_fd(proc, sim::open_file(p, 0), fd);

		const Event exit = openat(AT_FDCWD, "/ovl/f", O_RDONLY, 0, fd).second;
		EXPECT_EQ(exit.u(3), W_RDONLY | k.layer_bit);
		EXPECT_EQ(exit.u(6), p.dentry->inode->i_ino) << "the overlay's own inode";

		const Event creat = record_exit(PPME_CREAT_X, {ustr("/ovl/f"), 0100640}, fd);
		EXPECT_EQ(creat.s(0), fd);
		EXPECT_EQ(str_param(creat, 1), "/ovl/f");
		EXPECT_EQ(creat.u(2), 0640u);
		EXPECT_EQ(creat.u(4), p.dentry->inode->i_ino);
		EXPECT_EQ(creat.u(5), k.creat_flags);
		fd++;
	}

	/* A file elsewhere is on no overlay. */
	open_at_fd(fd, "/plain");
	EXPECT_EQ(record_exit(PPME_CREAT_X, {ustr("/plain"), 0644}, fd).u(5), 0u);
}

TEST_F(FileOpenTest, OpenAndCreatHaveNoSyscallButTheirEventsAreBuilt)
{
	open_at_fd(3, "/tmp/a", O_RDWR, sim::FMODE_READ | sim::FMODE_WRITE | sim::FMODE_CREATED);
	const u64 name = ustr("/tmp/a");

	Event e = record_exit(PPME_OPEN_E, {name, O_RDWR | O_CREAT, 0640}, 0);
	EXPECT_EQ(str_param(e, 0), "/tmp/a");
	EXPECT_EQ(e.u(1), W_RDWR | W_CREAT);
	EXPECT_EQ(e.u(2), 0640u);

	e = record_exit(PPME_OPEN_X, {name, O_RDWR | O_CREAT, 0640}, 3);
	EXPECT_EQ(e.s(0), 3);
	EXPECT_EQ(str_param(e, 1), "/tmp/a");
	EXPECT_EQ(e.u(2), W_RDWR | W_CREAT | W_CREATED);
	EXPECT_EQ(e.u(3), 0640u);
	EXPECT_EQ(e.u(4), 0x801u);
	EXPECT_NE(e.u(5), 0u);

	/* creat converts its mode whatever else: there are no flags. */
	e = record_exit(PPME_CREAT_E, {name, 0107777}, 0);
	EXPECT_EQ(e.u(1), 07777u);
	e = record_exit(PPME_CREAT_X, {name, 0644}, -13);
	EXPECT_EQ(e.s(0), -13);
	EXPECT_EQ(e.u(3), 0u);
	EXPECT_EQ(e.u(4), 0u);
	EXPECT_EQ(e.u(5), 0u);
}

// A 32-bit task's return value is sign-extended from its low half.
TEST_F(FileOpenTest, CompatReturnValueIsSignExtended)
{
	const Event e = record_exit(PPME_OPEN_X, {ustr("/x"), 0, 0}, (long)0xfffffffeu, true);
	EXPECT_EQ(e.s(0), -2);
	EXPECT_EQ(e.u(5), 0u);
}

TEST_F(FileOpenTest, UnreadablePathsLeaveTheNameEmpty)
{
	constexpr u64 UNMAPPED = 0x7f000000;
	/* A name running up to the end of its mapping without a NUL. */
	const u64 edge = 0x900000;
	sim::put_user_bytes(proc, edge, std::string(sim::PAGE_SIZE, 'a'));
	for (u64 addr : {UNMAPPED, edge}) {
		sim::syscall(NR_OPENAT, {AT_FDCWD, addr, O_RDONLY, 0}, -2);
		auto ev = drain(c);
		ASSERT_EQ(ev.size(), 2u);
		for (const Event &e : ev) {
			const u32 name = e.type == PPME_OPENAT_2_E ? 1 : 2;
			EXPECT_TRUE(e.params[name].empty()) << std::hex << addr;
			EXPECT_EQ(e.u(name + 1), W_RDONLY) << "later parameters are intact";
		}
	}
}

// Another thread replacing the returned descriptor while the exit event is
// built: device, inode and the created bit come from one look at the table,
// so an event describes one file or the other, never a mix of both.
TEST_F(FileOpenTest, DescriptorReplacedMeanwhileGivesFactsOfOneFile)
{
	vfs.mount("/data", sim::EXT4_SUPER_MAGIC, SDB5);
	auto a = sim::open_file(vfs.create("/data/a", sim::MODE_REG | 0644, 1111), O_WRONLY,
				sim::FMODE_WRITE | sim::FMODE_CREATED);
	auto b = sim::open_file(vfs.create("/b", sim::MODE_REG | 0644, 2222), O_WRONLY, sim::FMODE_WRITE);
	sim::install_fd(proc, a, 3);
	std::atomic<bool> stop{false};
	std::thread other([&] {
		for (u64 i = 0; !stop.load(); i++) {
			sim::close_fd(proc, 3);
			sim::install_fd(proc, i % 2 ? a : b, 3);
		}
	});
	const u64 name = ustr("f");
	/* Until both files were seen (the other thread needs to get going),
	 * and at least a few thousand events. */
	int seen_a = 0, seen_b = 0, seen_none = 0, n = 0;
	for (; n < 2000 || ((!seen_a || !seen_b) && n < 2000000); n++) {
		const Event e = record_exit(PPME_OPENAT_2_X, {AT_FDCWD, name, O_WRONLY | O_CREAT, 0644}, 3);
		const bool created = e.u(3) & W_CREATED;
		if (e.u(6) == 1111) {
			seen_a++;
			EXPECT_TRUE(created);
			EXPECT_EQ(e.u(5), SDB5_USER);
		} else if (e.u(6) == 2222) {
			seen_b++;
			EXPECT_FALSE(created);
			EXPECT_EQ(e.u(5), 0x801u);
		} else {
			seen_none++; /* caught between close and install */
			EXPECT_EQ(e.u(6), 0u);
			EXPECT_FALSE(created);
			EXPECT_EQ(e.u(5), 0u);
		}
	}
	stop = true;
	other.join();
	EXPECT_GT(seen_a, 0);
	EXPECT_GT(seen_b, 0);
	EXPECT_EQ(seen_a + seen_b + seen_none, n);
}

struct OpenHow {
	u64 flags, mode, resolve;
};

TEST_F(FileOpenTest, Openat2ReadsOpenHowAndConvertsResolve)
{
	constexpr u64 RESOLVE_NO_XDEV = 0x01, RESOLVE_NO_MAGICLINKS = 0x02, RESOLVE_NO_SYMLINKS = 0x04,
		      RESOLVE_BENEATH = 0x08, RESOLVE_IN_ROOT = 0x10, RESOLVE_CACHED = 0x20;
	struct Case {
		u64 resolve;
		u32 wire;
	} cases[] = {
		{RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, 0x01 | 0x08},
		{RESOLVE_NO_XDEV, 0x10},
		{RESOLVE_NO_MAGICLINKS, 0x04},
		{RESOLVE_IN_ROOT, 0x02},
		{RESOLVE_CACHED, 0x20},
		{0x40 | 0x8000000000000000ull, 0},
	};
	open_at_fd(7, "/srv/x", O_WRONLY, sim::FMODE_WRITE | sim::FMODE_CREATED);
	for (const Case &k : cases) {
		const OpenHow how = {O_WRONLY | O_CREAT, 0100600, k.resolve};
		sim::put_user_bytes(proc, 0x800000, std::string_view((const char *)&how, sizeof(how)));
		sim::syscall(NR_OPENAT2, {9, ustr("x"), 0x800000, sizeof(how)}, 7);
		auto ev = drain(c);
		ASSERT_EQ(ev.size(), 2u);
		ASSERT_EQ(ev[0].type, PPME_OPENAT2_E);
		EXPECT_EQ(ev[0].s(0), 9);
		EXPECT_EQ(ev[0].u(2), W_WRONLY | W_CREAT);
		EXPECT_EQ(ev[0].u(3), 0600u);
		EXPECT_EQ(ev[0].u(4), k.wire) << std::hex << k.resolve;

		ASSERT_EQ(ev[1].type, PPME_OPENAT2_X);
		EXPECT_EQ(ev[1].s(0), 7);
		EXPECT_EQ(ev[1].s(1), 9);
		EXPECT_EQ(str_param(ev[1], 2), "x");
		EXPECT_EQ(ev[1].u(3), W_WRONLY | W_CREAT | W_CREATED);
		EXPECT_EQ(ev[1].u(4), 0600u);
		EXPECT_EQ(ev[1].u(5), k.wire);
		EXPECT_EQ(ev[1].u(6), 0x801u);
	}
}

// open_how half inside an unmapped page: both events are dropped as page
// faults, never written with made-up flags.
TEST_F(FileOpenTest, Openat2WithUnreadableOpenHowIsDropped)
{
	const OpenHow how = {O_RDONLY, 0, 0};
	const u64 addr = 0x801000 - 16;
	sim::put_user_bytes(proc, addr, std::string_view((const char *)&how, sizeof(how)));
	sim::unmap_user(proc, 0x801000, 1);
	const RingInfo before = info(c);
	sim::syscall(NR_OPENAT2, {AT_FDCWD, ustr("x"), addr, sizeof(how)}, -2);
	EXPECT_TRUE(drain(c).empty());
	EXPECT_EQ(info(c).n_drops_page_fault, before.n_drops_page_fault + 2);
}

TEST_F(FileOpenTest, OpenByHandleAtReportsThePathOfTheNewDescriptor)
{
	vfs.mount("/mnt/t", sim::TMPFS_MAGIC, sim::kdev(0, 45));
	auto deleted = sim::open_file(vfs.create("/mnt/t/gone"), O_RDONLY);
	deleted->f_path.dentry->unlinked = true;
	auto pipe = vfs.pipe_file(991, O_RDONLY);

	struct Case {
		const char *what;
		long ret;
		std::shared_ptr<sim::OpenFile> file;
		std::string path; /* empty: an empty parameter */
		u32 dev; /* user-space encoding */
	} cases[] = {
		{"descriptor 0, standard input was closed", 0, sim::open_file(vfs.create("/mnt/t/in"), O_RDONLY),
		 "/mnt/t/in", 45},
		{"a deleted file", 5, deleted, "/mnt/t/gone (deleted)", 45},
		{"a pseudo file", 6, pipe, "pipe:[991]", 12},
		{"a failure", -116, nullptr, "", 0},
		{"an empty slot", 9, nullptr, "", 0},
	};
	for (const Case &k : cases) {
		SCOPED_TRACE(k.what);
		if (k.file)
			sim::install_fd(proc, k.file, (int)k.ret);
		const Event e = call(NR_OPEN_BY_HANDLE_AT, {0xffffffff00000004ull, 0x1234, O_RDONLY | O_CLOEXEC}, k.ret);
		ASSERT_EQ(e.type, PPME_OPEN_BY_HANDLE_AT_X);
		EXPECT_EQ(e.s(0), k.ret);
		EXPECT_EQ(e.s(1), 4) << "mountfd from the low half";
		EXPECT_EQ(e.u(2), W_RDONLY | W_CLOEXEC);
		EXPECT_EQ(str_param(e, 3), k.path);
		EXPECT_EQ(e.params[3].empty(), k.path.empty());
		EXPECT_EQ(e.u(4), k.dev);
		if (k.file) {
			EXPECT_EQ(k.file->f_count.load(), 1) << "the path's file reference is dropped";
		}
	}
}

// d_path of a path longer than the scratch page has only an error to give.
TEST_F(FileOpenTest, OpenByHandleAtPathThatDoesNotFitTheScratchPage)
{
	std::string deep;
	while (deep.size() < sim::PAGE_SIZE)
		deep += "/" + std::string(200, 'd');
	open_at_fd(3, deep + "/f");
	const Event e = call(NR_OPEN_BY_HANDLE_AT, {3, 0x1234, O_RDONLY}, 3);
	EXPECT_TRUE(e.params[3].empty());
	EXPECT_NE(e.u(5), 0u) << "dev and ino are still known";

	/* Just fitting: 4095 characters and the NUL. */
	std::string fits = "/" + std::string(4094, 'f');
	open_at_fd(4, fits);
	EXPECT_EQ(str_param(call(NR_OPEN_BY_HANDLE_AT, {3, 0x1234, O_RDONLY}, 4), 3), fits);
}

} // namespace
