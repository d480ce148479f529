/*
 * Test-facing control of the simulated kernel that stands behind platform.h.
 *
 * A test resets the world, builds tasks and their memory, binds its threads
 * to CPUs, sets the clock, and drives the driver by firing tracepoints from
 * the current thread. Every platform function the driver calls is answered
 * from this world.
 *
 * Threads: each host thread is one CPU context with its own current CPU,
 * current task, page-fault-disable count, RCU nesting and armed interrupts.
 * reset() runs while no CPU thread runs. Builders (tasks, namespaces) may
 * run on several threads at once, but not while probes read the relations
 * they change (a parent's children, a group's threads). Firing, the clock,
 * the log, user memory and the queries may be used from any thread.
 *
 * The module loader, the character devices, device files and their
 * mappings, sysfs parameters and task CPU times are in devices.h.
 *
 * Misuse that the real kernel would punish (copying user memory with page
 * faults enabled, sleeping in a probe, freeing a foreign pointer, binding a
 * CPU inside a probe) prints a diagnostic and aborts the process, so that a
 * driver bug cannot pass a test by accident.
 */
#ifndef MORVO_SIM_H
#define MORVO_SIM_H

#include "task.h"
#include "../platform.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

/* ---- World ------------------------------------------------------------- */

struct Config {
	u32 possible_cpus = 4;
	u32 online_cpus = 4; /* CPUs 0 .. online_cpus-1 start online */
	/* Tracepoints this kernel is built without (left out of the registry). */
	std::vector<std::string> absent_tracepoints = {};
	/* Control commands the module is a build without: dev_ioctl answers
	 * them ENOTTY without calling the driver, as a driver from before the
	 * command does (a client's fallbacks are tested against it). */
	std::vector<unsigned int> absent_ioctls = {};
};

/*
 * Replaces the whole world: CPUs, clock, tasks, log, allocations, locks,
 * tracepoints, failure injection, and the calling thread's per-thread state
 * (other threads' state is renewed the next time they touch the simulator).
 * Device files, mappings and a loaded module of the old world are closed,
 * unmapped and unloaded first (sim::devices_teardown), so that no consumer
 * outlives its world.
 * Objects of the old world stay valid in memory (nothing dangles if the
 * driver still holds a pointer), but are no longer part of it.
 */
void reset(const Config &cfg = {});

/* ---- CPUs -------------------------------------------------------------- */

void set_cpu_online(u32 cpu, bool online);
/* Binds the calling thread to a CPU, which must be online; not allowed
 * inside a probe (preemption disabled). Unbound threads run on CPU 0. */
void bind_cpu(u32 cpu);
u32 current_cpu();

class CpuScope {
public:
	explicit CpuScope(u32 cpu);
	~CpuScope();
	CpuScope(const CpuScope &) = delete;
	CpuScope &operator=(const CpuScope &) = delete;

private:
	u32 m_prev;
};

/* Marks the calling thread as running with preemption disabled (a probe's
 * context) for its lifetime; the fire_* functions do this themselves. */
class PreemptScope {
public:
	PreemptScope();
	~PreemptScope();
	PreemptScope(const PreemptScope &) = delete;
	PreemptScope &operator=(const PreemptScope &) = delete;
};
bool preempt_disabled();

/* ---- Time -------------------------------------------------------------- */

/* plat_ktime_real_ns returns the clock, then advances it by the step. */
void set_time_ns(u64 t);
void set_time_step(u64 ns);
u64 time_ns(); /* peek, without advancing */

/* ---- Tasks ------------------------------------------------------------- */

struct TaskSpec {
	s32 pid = 0;              /* 0: the next free number */
	const char *comm = "task";
	Task *parent = nullptr;   /* real parent; null: the init process */
	Task *thread_of = nullptr;/* join this task's thread group */
	PidNs *ns = nullptr;      /* namespace of a new process; null: parent's */
	s32 ns_pid = 0;           /* number inside ns; 0: the next free one */
	bool kthread = false;     /* PF_KTHREAD, and no mm */
	bool has_mm = true;       /* ignored for threads (they share it) and kthreads */
	bool is_32bit = false;    /* TIF_32BIT */
	bool tagged_addr = false; /* TIF_TAGGED_ADDR */
};

/*
 * Creates a process (or, with thread_of, a thread of an existing group:
 * same tgid, mm, signal struct, namespace and parent, appended to the
 * group's thread list). A new process gets its own mm and signal struct,
 * is added to its parent's children, inherits has_child_subreaper from its
 * parent as fork does, and becomes the child reaper of its namespace when
 * that has none yet.
 */
Task *create_task(const TaskSpec &spec = {});
Task *create_process(s32 pid, const char *comm = "task", Task *parent = nullptr);
Task *create_thread(Task *of, s32 tid = 0);
Task *create_kthread(s32 pid, const char *comm = "kworker");

void set_comm(Task *t, const char *comm);
/* TIF_32BIT of the task, as an exec of a binary of the other width sets
 * or clears it (the rest of the task stays as it is). */
void set_32bit(Task *t, bool is_32bit);
/*
 * The process has exited and its parent has reaped it (a single-threaded
 * process without children). Its memory is handed to the next create_task
 * as soon as no plat_get_task reference holds it any more, as the kernel's
 * task cache reuses a freed task_struct: the new task has the old address.
 */
void reap_task(Task *t);
/* References that plat_get_task holds on a task. */
int task_refs(const Task *t);
/* prctl(PR_SET_CHILD_SUBREAPER, 1): sets is_child_subreaper and marks the
 * existing descendants has_child_subreaper the way the kernel does. */
void make_child_subreaper(Task *t);
/* Moves a task under another real parent (reparenting). */
void set_parent(Task *t, Task *parent);

/* The initial task (pid 0, "swapper/0", a kernel thread without mm) and
 * the init process (pid 1, "init", reaper of the initial namespace). */
Task *init_task();
Task *init_process();
PidNs *init_pid_ns();
/* A namespace one level below parent (null: the initial one). */
PidNs *create_pid_ns(PidNs *parent = nullptr);
/* The task's pid number as seen in ns (0 when not visible there). */
s32 pid_in_ns(const Task *t, const PidNs *ns);

/* Current task of the calling thread (default: the initial task). */
void set_current(Task *t);
Task *current();

class CurrentScope {
public:
	explicit CurrentScope(Task *t);
	~CurrentScope();
	CurrentScope(const CurrentScope &) = delete;
	CurrentScope &operator=(const CurrentScope &) = delete;

private:
	Task *m_prev;
};

/* ---- User memory ------------------------------------------------------- */

/* Page granular: every page touched by [addr, addr+len) is (un)mapped.
 * Addresses are plain (untagged) and must lie below 2^48. */
void map_user(Task *t, u64 addr, u64 len);
void unmap_user(Task *t, u64 addr, u64 len);
/* Writes the backing store whatever the pages' mapping state. */
void write_user(Task *t, u64 addr, const void *bytes, u64 len);
void write_user(Task *t, u64 addr, std::string_view bytes);
/* Maps the range and writes the bytes there. */
void put_user_bytes(Task *t, u64 addr, std::string_view bytes);
/* Reads the backing store (unwritten bytes read as 0). */
std::vector<u8> read_user(const Task *t, u64 addr, u64 len);
bool user_page_mapped(const Task *t, u64 addr);
/* Clears the access flag of the mapped pages of the range (what fork does to
 * the child's pages): the non-faulting copy fails there (the shim then
 * reads them through its page lookup) until a faulting access of the
 * driver (plat_copy_to_user) makes them young. */
void make_user_pages_old(Task *t, u64 addr, u64 len);
/* The calling thread's page-fault-disable count. */
int pagefault_disable_count();

/* ---- Log --------------------------------------------------------------- */

struct LogLine {
	int level;
	std::string text; /* as formatted, newline included */
	bool deferred = false; /* through plat_log_deferred */
};
std::vector<LogLine> log_lines();
void clear_log();
/* Whether some line contains text / how many lines contain it. */
bool log_contains(std::string_view text);
size_t log_count(std::string_view text);
/* How %p renders a pointer in the log. The real kernel prints a hashed
 * value; the simulator prints the pointer itself so that tests can match. */
std::string ptr_text(const void *p);

/* ---- Memory ------------------------------------------------------------ */

/* The n-th allocation from now (1 = the next), of any allocator, fails;
 * 0 cancels a pending failure. */
void fail_nth_allocation(u64 n);
/* Allocation calls since reset (failed ones included). */
u64 allocation_calls();
/* Blocks allocated and not yet freed. */
u64 live_allocations();
/* Byte value of memory that vmalloc, get_free_page and kmalloc return. */
constexpr u8 POISON = 0xA5;

/* ---- Locking and RCU ---------------------------------------------------- */

/* The calling thread's RCU read-side nesting depth. */
int rcu_read_depth();
/* Completed grace periods (plat_synchronize_rcu returns) since reset. */
u64 rcu_grace_periods();

/* ---- Tracepoints -------------------------------------------------------- */

/* Names of the kernel's tracepoints in the registry's (fixed) order. */
std::vector<std::string> tracepoint_names();
plat_tracepoint *find_tracepoint(std::string_view name);
size_t tracepoint_probe_count(std::string_view name);
bool tracepoint_has_probe(std::string_view name, void *probe, void *data);
u64 tracepoint_register_calls(std::string_view name);
u64 tracepoint_unregister_calls(std::string_view name);
/* The next `times` registrations on the tracepoint fail with err. */
void fail_tracepoint_register(std::string_view name, int times = 1, int err = -12);

/*
 * Firing runs every probe attached to the tracepoint on the calling thread,
 * with preemption disabled (the CPU is held; another thread bound to the
 * same CPU waits) inside the tracepoint read side and an RCU read-side
 * section, as the kernel does. Probes attached while a firing is in
 * progress are not called by it; probes detached during it may still be.
 *
 * The scheduler tracepoints fire in the context of the task the kernel
 * fires them in: a context switch, process exit, fork and exec make prev,
 * the exiting task, the parent and the executing task current for the
 * duration of the call, and restore the previous current task afterwards
 * (so they can also be fired from an interrupt hook). A test that models
 * the switch itself calls set_current(next) after it.
 */
void fire_sys_enter(Regs &regs, long id);
void fire_sys_exit(Regs &regs, long ret);
void fire_sched_switch(Task *prev, Task *next, bool preempt = false, unsigned prev_state = 0);
void fire_process_exit(Task *task);
void fire_signal_deliver(int sig, SigInfo *info, void *ka = nullptr);
/* The kernel passes SEND_SIG_NOINFO (0) or SEND_SIG_PRIV (1) in place of a
 * siginfo for signals sent without one. */
void fire_signal_deliver_special(int sig, plat_uptr info_value, void *ka = nullptr);
void fire_process_fork(Task *parent, Task *child);
void fire_process_exec(Task *task, s32 old_pid, Binprm *bprm);

using SyscallArgs = std::array<u64, 6>;
/* Registers at syscall entry: regs[0..5] = args, orig_x0 = args[0],
 * syscallno = nr. */
Regs make_syscall_regs(long nr, const SyscallArgs &args);
/* A whole system call of the current task: sys_enter, then regs[0] = ret
 * and sys_exit. Returns the registers as they are at exit. For a 32-bit
 * current task (TaskSpec::is_32bit) `nr` is a 32-bit number, also put in
 * regs[7] as an AArch32 task passes it, and regs[0] at exit holds the low 32
 * bits of `ret`, zero-extended, as the kernel stores a 32-bit result. */
Regs syscall(long nr, const SyscallArgs &args, long ret);

/* ---- Nesting ----------------------------------------------------------- */

enum class Hook {
	current_task, /* plat_current */
	user_copy,    /* plat_copy_from_user_inatomic */
	ktime,        /* plat_ktime_real_ns */
};

/*
 * Runs fn once, on this thread, at the start of the (skip+1)-th later call
 * of the hooked platform function on this thread, as an interrupt arriving
 * there would. The hook is disarmed before fn runs, so it never recurses
 * into itself; calls that fn makes do count toward other armed hooks, which
 * lets a test nest more than one level.
 */
void arm_interrupt(Hook point, int skip, std::function<void()> fn);
/* Armed hooks of this thread that have not run yet. */
size_t pending_interrupts();
void disarm_interrupts();

} // namespace sim

#endif
