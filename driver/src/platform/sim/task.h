/*
 * The simulated kernel's objects that tests build and the platform accessors
 * read: tasks, memory descriptors, signal structs, pid namespaces, saved
 * registers, siginfo and exec parameters.
 *
 * Every field is public so that a test can set up any state the real kernel
 * can be in (negative counters, a thread with pid 0, an exiting leader).
 * The handles of the C interface are these objects reinterpreted:
 * plat_task* is a sim::Task*, plat_regs* a sim::Regs*, and so on.
 *
 * Concurrency: objects are created and changed by the test's own thread,
 * normally before any CPU thread runs; the accessors only read them, with
 * plain loads, as the kernel's fillers do. User memory is the exception: it
 * has its own lock (usermem.cpp) so that a test may write it while CPU
 * threads copy from it.
 */
#ifndef MORVO_SIM_TASK_H
#define MORVO_SIM_TASK_H

#include "../probe_abi.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

using u8 = plat_u8;
using u32 = plat_u32;
using s32 = plat_s32;
using u64 = plat_u64;
using s64 = plat_s64;

/* task_struct::flags, with the kernel's bit values. */
constexpr u32 PF_EXITING = 0x00000004;
constexpr u32 PF_KTHREAD = 0x00200000;
/* Thread-info flag numbers of arm64. */
constexpr u32 TIF_32BIT = 22;
constexpr u32 TIF_TAGGED_ADDR = 26;

constexpr u64 USER_SPACE_SIZE = 1ull << 48;
constexpr u64 PAGE_SIZE = 4096;

struct Task;

/*
 * Objects of the kernel areas the fillers read. Each is defined in the
 * simulator header of its area and reached from a task, a memory descriptor
 * or a signal struct through the pointers below; a null pointer is the
 * kernel's "absent" case of that object (a kernel thread without files, a
 * task past exit_files, no controlling terminal).
 */
struct OpenFile;    /* struct file of a descriptor (files area) */
struct FilesStruct; /* the descriptor table (files area) */
struct FsStruct;    /* working and root directory (files area) */
struct Cred;        /* credentials (credentials area) */
struct NsProxy;     /* uts, ipc, mnt, net, cgroup namespaces (namespaces area) */
struct CgroupSet;   /* css_set: one cgroup per subsystem (cgroups area) */
struct Tty;         /* controlling terminal (exec area) */

/* A kernel spin lock: held by no thread in particular, so a trylock by the
 * holder itself fails as in the kernel (a std::mutex would make that
 * undefined). Meets Lockable. */
struct SpinLock {
	std::atomic<bool> held{false};
	bool try_lock() { return !held.exchange(true, std::memory_order_acquire); }
	void lock()
	{
		while (!try_lock()) {
		}
	}
	void unlock() { held.store(false, std::memory_order_release); }
};

struct PidNs {
	u32 level = 0;
	PidNs *parent = nullptr;
	/* The first process created in the namespace becomes its reaper. */
	Task *child_reaper = nullptr;
	s32 next_nr = 1;
	u32 inum = 0; /* ns_common.inum (namespaces area) */
};

/*
 * A user address space: which 4 KiB pages are mapped, and a sparse backing
 * store. Mapping and content are independent: a page can hold bytes while
 * unmapped (written by a test, or unmapped after being filled, like a page
 * that is swapped out), and a mapped page never written reads as zeros.
 */
struct AddressSpace {
	mutable std::shared_mutex lock;
	/* Mapped page ranges [first, last] in page numbers, disjoint, merged. */
	std::map<u64, u64> mapped;
	std::unordered_map<u64, std::unique_ptr<u8[]>> pages;
	/* Mapped pages whose access flag is clear ("old"): present, but the
	 * first access takes an access-flag fault, as fork leaves a child's
	 * pages on CPUs that leave the flag to software (ARMv8.0). A faulting
	 * access makes the page young again; a non-faulting copy stops there. */
	std::set<u64> old;
};

struct Mm {
	/* Counters in pages, raw as the kernel keeps them; may be negative. */
	s64 total_vm = 0;
	s64 file_pages = 0;
	s64 anon_pages = 0;
	s64 shmem_pages = 0;
	s64 swap_ents = 0;
	AddressSpace space;

	/* ---- exec area: argument and environment areas, executable ---- */
	u64 arg_start = 0;
	u64 arg_end = 0;
	u64 env_start = 0;
	u64 env_end = 0;
	std::shared_ptr<OpenFile> exe_file;
};

/* The part of signal_struct the driver reads, plus the thread list. */
struct SignalStruct {
	bool has_child_subreaper = false;
	bool is_child_subreaper = false;
	/* signal->thread_head in list order (creation order). */
	std::vector<Task *> threads;

	/* ---- namespaces area ---- */
	/* The process group: the task whose pid is the group id (it may have
	 * exited; its numbers stay valid). Null: no group, id 0 everywhere, as
	 * for the initial task. */
	Task *pgrp = nullptr;

	/* ---- exec area ---- */
	/* sighand->siglock, the lock signal->tty is set and cleared under
	 * (builders in exec_model.h); a test holds it to stand for a task
	 * that has it (another one, or current itself). */
	SpinLock siglock;
	std::shared_ptr<Tty> tty;   /* null: no controlling terminal */
	u64 rlimit_nofile_cur = 1024; /* rlim[RLIMIT_NOFILE].rlim_cur */
};

struct Task {
	s32 pid = 0;  /* in the initial pid namespace */
	s32 tgid = 0; /* in the initial pid namespace */
	/* The task's pid numbers by namespace level, [0] = pid. */
	std::vector<s32> ns_pids;
	char comm[16] = {};
	u32 flags = 0;        /* PF_* */
	u64 thread_flags = 0; /* 1 << TIF_* */
	s32 exit_code = 0;
	u64 maj_flt = 0;
	u64 min_flt = 0;
	std::shared_ptr<Mm> mm;            /* null for kernel threads */
	std::shared_ptr<SignalStruct> signal;
	Task *group_leader = nullptr;
	Task *real_parent = nullptr;
	std::vector<Task *> children;
	/* The namespace of task_pid(): task_active_pid_ns(). Null once the
	 * pid is detached (release_pid in ns_model.h). */
	PidNs *pid_ns = nullptr;

	/* ---- files area ---- */
	std::shared_ptr<FilesStruct> files; /* null: past exit_files */
	std::shared_ptr<FsStruct> fs;

	/* ---- credentials area ---- */
	std::shared_ptr<Cred> cred; /* never null: see cred_model.h */
	u32 loginuid = 0xFFFFFFFFu;  /* audit login uid, a kernel id; -1: unset */

	/* ---- namespaces area ---- */
	std::shared_ptr<NsProxy> nsproxy; /* null: past exit_task_namespaces */
	u64 start_time = 0; /* monotonic ns at fork, as the reaper's is reported */

	/* ---- cgroups area ---- */
	std::shared_ptr<CgroupSet> cgroups;
};

/* struct pt_regs of arm64, the part the driver reads. */
struct Regs {
	u64 regs[31] = {};
	u64 sp = 0;
	u64 pc = 0;
	u64 pstate = 0;
	u64 orig_x0 = 0;
	s32 syscallno = -1;
};

struct SigInfo {
	s32 signo = 0;
	s32 pid = 0;  /* si_pid */
	s32 code = 0; /* si_code */
};

/* struct linux_binprm stand-in. */
struct Binprm {
	std::string filename;
	std::string interp;
};

inline plat_task *as_plat(Task *t) { return reinterpret_cast<plat_task *>(t); }
inline Task *from_plat(plat_task *t) { return reinterpret_cast<Task *>(t); }
inline const Task *from_plat(const plat_task *t) { return reinterpret_cast<const Task *>(t); }
inline plat_regs *as_plat(Regs *r) { return reinterpret_cast<plat_regs *>(r); }
inline const Regs *from_plat(const plat_regs *r) { return reinterpret_cast<const Regs *>(r); }
inline plat_siginfo *as_plat(SigInfo *s) { return reinterpret_cast<plat_siginfo *>(s); }
inline const SigInfo *from_plat(const plat_siginfo *s) { return reinterpret_cast<const SigInfo *>(s); }
inline plat_binprm *as_plat(Binprm *b) { return reinterpret_cast<plat_binprm *>(b); }
inline Binprm *from_plat(plat_binprm *b) { return reinterpret_cast<Binprm *>(b); }

} // namespace sim

#endif
