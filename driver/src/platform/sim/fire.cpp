/*
 * Firing tracepoints and simulated system calls (the accessors of what the
 * tracepoints pass, saved registers and siginfo, are in regs_siginfo.cpp).
 *
 * Simulator-only machinery: in the kernel the tracepoints fire themselves.
 *
 * A firing runs on the calling thread as the kernel's __DO_TRACE does: with
 * preemption disabled (the CPU is held) and inside the tracepoint and RCU
 * read sides, so grace periods wait for it; it calls the probe array it
 * loaded once, in registration order, each probe with its private data
 * first and the tracepoint's arguments after.
 */
#include "world.h"

namespace sim::detail {

namespace {

template <typename Probe, typename... Args> void fire(std::string_view name, Args... args)
{
	Tracepoint *tp = tracepoint_by_name(name);
	if (!tp)
		fatal("no tracepoint named \"%.*s\"", (int)name.size(), name.data());
	const u32 cpu = thread_state().cpu;
	if (!g_world->cpu_online[cpu].load(std::memory_order_relaxed))
		fatal("firing %s on CPU %u, which is offline", tp->name.c_str(), cpu);

	preempt_disable();
	tracepoint_read_lock();
	plat_rcu_read_lock();
	if (const auto *a = tp->funcs.load(std::memory_order_acquire)) {
		for (const auto &p : a->probes)
			reinterpret_cast<Probe>(p.fn)(p.data, args...);
	}
	plat_rcu_read_unlock();
	tracepoint_read_unlock();
	preempt_enable();
}

} // namespace

} // namespace sim::detail

namespace sim {

using namespace detail;

void fire_sys_enter(Regs &regs, long id)
{
	fire<plat_probe_sys_enter>("sys_enter", as_plat(&regs), id);
}

void fire_sys_exit(Regs &regs, long ret)
{
	fire<plat_probe_sys_exit>("sys_exit", as_plat(&regs), ret);
}

void fire_sched_switch(Task *prev, Task *next, bool preempt, unsigned prev_state)
{
	CurrentScope scope(prev);
	bool &rq_locked = thread_state().rq_locked;
	const bool was_locked = rq_locked;
	rq_locked = true;
	fire<plat_probe_sched_switch>("sched_switch", preempt, as_plat(prev), as_plat(next),
				      prev_state);
	rq_locked = was_locked;
}

void fire_process_exit(Task *task)
{
	CurrentScope scope(task);
	fire<plat_probe_process_exit>("sched_process_exit", as_plat(task));
}

void fire_signal_deliver(int sig, SigInfo *info, void *ka)
{
	fire<plat_probe_signal_deliver>("signal_deliver", sig, as_plat(info), ka);
}

void fire_signal_deliver_special(int sig, plat_uptr info_value, void *ka)
{
	fire<plat_probe_signal_deliver>("signal_deliver", sig,
					reinterpret_cast<plat_siginfo *>(info_value), ka);
}

void fire_process_fork(Task *parent, Task *child)
{
	CurrentScope scope(parent);
	fire<plat_probe_process_fork>("sched_process_fork", as_plat(parent), as_plat(child));
}

void fire_process_exec(Task *task, s32 old_pid, Binprm *bprm)
{
	CurrentScope scope(task);
	fire<plat_probe_process_exec>("sched_process_exec", as_plat(task), old_pid, as_plat(bprm));
}

Regs make_syscall_regs(long nr, const SyscallArgs &args)
{
	Regs r;
	for (size_t i = 0; i < args.size(); i++)
		r.regs[i] = args[i];
	r.orig_x0 = args[0];
	r.syscallno = static_cast<s32>(nr);
	return r;
}

Regs syscall(long nr, const SyscallArgs &args, long ret)
{
	Regs r = make_syscall_regs(nr, args);
	const bool compat = plat_task_is_32bit(plat_current());
	/* An AArch32 task passes the number in r7 (the kernel copies it to
	 * syscallno) and gets the low 32 bits of the result in x0; the
	 * tracepoint's value is that result sign-extended. */
	if (compat)
		r.regs[7] = static_cast<u64>(nr);
	fire_sys_enter(r, nr);
	r.regs[0] = compat ? static_cast<u32>(ret) : static_cast<u64>(ret);
	fire_sys_exit(r, compat ? static_cast<s32>(ret) : ret);
	return r;
}

} // namespace sim
