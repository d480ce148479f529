/*
 * Fixture of the file and file-system filler tests: the filler fixture plus
 * a small file-system world (root on sda1, the process's descriptor table
 * and directories at its root), user strings placed in the caller's memory
 * by one call, and readers of string parameters.
 */
#ifndef MORVO_TESTS_SCENARIO_FILE_FIXTURE_H
#define MORVO_TESTS_SCENARIO_FILE_FIXTURE_H

#include "filler_fixture.h"
#include "platform/sim/fs_model.h"
#include "tables/event_types.h"

#include <string>

/* arm64 O_* and AT_* values the tests pass as arguments. */
namespace kflags {
constexpr u64 O_RDONLY = 0, O_WRONLY = 1, O_RDWR = 2, O_CREAT = 0x40, O_EXCL = 0x80, O_NOCTTY = 0x100,
	      O_TRUNC = 0x200, O_APPEND = 0x400, O_NONBLOCK = 0x800, O_DSYNC = 0x1000, FASYNC = 0x2000,
	      O_DIRECTORY = 0x4000, O_NOFOLLOW = 0x8000, O_DIRECT = 0x10000, O_LARGEFILE = 0x20000,
	      O_NOATIME = 0x40000, O_CLOEXEC = 0x80000, O_SYNC = 0x101000, O_PATH = 0x200000,
	      O_TMPFILE = 0x404000;
constexpr u64 AT_FDCWD = (u64)-100;
} // namespace kflags

struct FileFillerTest : FillerTest {
	sim::Vfs vfs;
	/* Next free user address for strings; each string gets its own page. */
	u64 next_str = 0x400000;

	void SetUp() override
	{
		FillerTest::SetUp();
		sim::give_fs(proc, vfs);
	}

	/* Places a NUL-terminated string in the caller's memory. */
	u64 ustr(const std::string &s)
	{
		const u64 addr = next_str;
		next_str += (s.size() / sim::PAGE_SIZE + 2) * sim::PAGE_SIZE;
		sim::put_user_bytes(proc, addr, std::string_view(s.c_str(), s.size() + 1));
		return addr;
	}

	/* An open file of a new path at descriptor fd; returns the file. */
	std::shared_ptr<sim::OpenFile> open_at_fd(int fd, const std::string &path, u32 f_flags = 0,
						  u32 f_mode = sim::FMODE_READ)
	{
		auto f = sim::open_file(vfs.create(path), f_flags, f_mode);
		sim::install_fd(proc, f, fd);
		return f;
	}
};

/* A string parameter as text: its bytes without the terminating NUL. */
inline std::string str_param(const Event &e, u32 i)
{
	const auto &p = e.params.at(i);
	std::string s(p.begin(), p.end());
	if (!s.empty() && s.back() == '\0')
		s.pop_back();
	return s;
}

#endif
