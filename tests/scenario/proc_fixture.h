/*
 * Fixture of the process-event tests: a consumer that also takes the fork
 * and exec tracepoints, the parameter positions of the clone and exec
 * layouts, and a few builders for the world those events describe.
 */
#ifndef MORVO_TESTS_SCENARIO_PROC_FIXTURE_H
#define MORVO_TESTS_SCENARIO_PROC_FIXTURE_H

/* The simulator's file model names S_IF* constants that the C library's
 * headers (pulled in by the test framework) define as macros: it comes
 * first, and the tests spell modes as numbers. */
#include "platform/sim/fs_model.h"
#include "platform/sim/cgroup_model.h"
#include "platform/sim/cred_model.h"
#include "platform/sim/exec_model.h"
#include "platform/sim/ns_model.h"
#include "filler_fixture.h"
#include "tables/arm64_syscalls.h"

#include <string>
#include <vector>

using arm64::NR_CLONE;
using arm64::NR_CLONE3;
using arm64::NR_EXECVE;
using arm64::NR_EXECVEAT;

/* The head both layouts share. */
enum HeadParam : u32 {
	H_RES, H_EXE, H_ARGS, H_TID, H_PID, H_PTID, H_CWD, H_FDLIMIT, H_PGFT_MAJ, H_PGFT_MIN,
	H_VM_SIZE, H_VM_RSS, H_VM_SWAP, H_COMM, H_CGROUPS,
};
/* The rest of a clone event. */
enum CloneParam : u32 { C_FLAGS = 15, C_UID, C_GID, C_VTID, C_VPID, C_INIT_START };
/* The rest of an exec event. */
enum ExecParam : u32 {
	E_ENV = 15, E_TTY, E_VPGID, E_LOGINUID, E_FLAGS, E_CAP_INH, E_CAP_PERM, E_CAP_EFF, E_INO,
	E_CTIME, E_MTIME, E_UID, E_EXEPATH, E_PGID, E_GID, E_FILENAME,
};

/* Wire bits of the tests' expectations. */
constexpr u32 W_CLONE_FILES = 0x1, W_CLONE_FS = 0x2, W_CLONE_SIGHAND = 0x800, W_CLONE_SYSVSEM = 0x1000,
	      W_CLONE_THREAD = 0x2000, W_CLONE_VM = 0x8000, W_CLONE_PARENT_SETTID = 0x200,
	      W_CLONE_CHILD_CLEARTID = 0x800000, W_CLONE_SETTLS = 0x2000000, W_CHILD_IN_PIDNS = 0x20000000;
constexpr u32 W_EXE_WRITABLE = 0x1, W_EXE_UPPER = 0x2, W_EXE_MEMFD = 0x4, W_EXE_LOWER = 0x8;

constexpr u32 MODE_EXE = 0100755; /* a regular file, rwxr-xr-x */
constexpr u64 ARG_AREA = 0x40000, ENV_AREA = 0x50000, USER_DATA = 0x60000;

inline std::string text(const Event &e, u32 i) { return std::string(e.params.at(i).begin(), e.params.at(i).end()); }
/* A string parameter without its NUL. */
inline std::string str(const Event &e, u32 i)
{
	std::string s = text(e, i);
	EXPECT_TRUE(s.empty() || s.back() == '\0') << "parameter " << i << " ends in NUL";
	if (!s.empty())
		s.pop_back();
	return s;
}

struct ProcTest : FillerTest {
	static constexpr u32 TP_ALL = (1u << TP_SYS_ENTER) | (1u << TP_SYS_EXIT) | (1u << TP_SCHED_PROC_FORK) |
					(1u << TP_SCHED_PROC_EXEC);
	sim::Vfs vfs;

	void SetUp() override
	{
		EngineTest::SetUp();
		c = make_consumer(TP_ALL);
		/* Paths are resolved against the task's root directory. */
		sim::give_fs(proc, vfs);
	}

	/* proc runs the executable at `path` (inode `ino`) with argv/envp. */
	std::shared_ptr<sim::OpenFile> run_program(sim::Task *t, const std::string &path, u64 ino,
						   const std::vector<std::string> &argv,
						   const std::vector<std::string> &envp = {})
	{
		auto f = sim::open_file(vfs.create(path, MODE_EXE, ino), 0);
		t->mm->exe_file = f;
		sim::set_arg_area(t, ARG_AREA, argv);
		sim::set_env_area(t, ENV_AREA, envp);
		return f;
	}

	/* The successful exec event of t, as the exec tracepoint records it. */
	std::vector<Event> exec_tracepoint(sim::Task *t, const std::string &filename)
	{
		sim::Binprm b;
		b.filename = filename;
		sim::fire_process_exec(t, t->pid, &b);
		return drain(c);
	}
};

#endif
