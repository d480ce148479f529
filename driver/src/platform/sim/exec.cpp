/*
 * The exec area of the simulated kernel: memory-descriptor areas, the
 * executable file, the controlling terminal, the open-file limit, command
 * names, descriptor-table sharing, raw effective ids and the exec request,
 * with the builders of exec_model.h.
 *
 * Probe side: plain reads of the task's objects, as the kernel's fillers do.
 */
#include "exec_model.h"
#include "cred_model.h"
#include "fs_model.h"
#include "world.h"
#include "../exec.h"

#include <cstring>
#include <mutex>
#include <utility>

namespace sim {

namespace {

Mm &mm_for_build(Task *t, const char *what)
{
	if (!t->mm)
		detail::fatal("%s: task %d has no mm", what, t->pid);
	return *t->mm;
}

} // namespace

std::shared_ptr<Tty> make_tty(u32 major, u32 minor_start, s32 index)
{
	auto tty = std::make_shared<Tty>();
	tty->index = index;
	tty->driver = std::make_shared<TtyDriver>();
	tty->driver->major = major;
	tty->driver->minor_start = minor_start;
	return tty;
}

void set_controlling_tty(SignalStruct &sig, std::shared_ptr<Tty> tty)
{
	std::shared_ptr<Tty> old;
	{
		std::lock_guard<SpinLock> lock(sig.siglock);
		old = std::exchange(sig.tty, std::move(tty));
	}
	old.reset(); /* tty_kref_put: the last reference frees it */
}

std::string join_strings(const std::vector<std::string> &strings)
{
	std::string out;
	for (const std::string &s : strings) {
		out += s;
		out += '\0';
	}
	return out;
}

namespace {

/* Writes the strings at addr and points one area of t's mm at them. */
u64 set_area(Task *t, u64 addr, const std::vector<std::string> &strings, u64 Mm::*start, u64 Mm::*end,
	     const char *what)
{
	Mm &mm = mm_for_build(t, what);
	const std::string bytes = join_strings(strings);
	if (!bytes.empty())
		put_user_bytes(t, addr, bytes);
	mm.*start = addr;
	mm.*end = addr + bytes.size();
	return mm.*end;
}

} // namespace

u64 set_arg_area(Task *t, u64 addr, const std::vector<std::string> &argv)
{
	return set_area(t, addr, argv, &Mm::arg_start, &Mm::arg_end, "set_arg_area");
}

u64 set_env_area(Task *t, u64 addr, const std::vector<std::string> &envp)
{
	return set_area(t, addr, envp, &Mm::env_start, &Mm::env_end, "set_env_area");
}

u64 put_string_array(Task *t, u64 addr, const std::vector<std::string> &strings)
{
	const u64 table_bytes = 8 * (strings.size() + 1);
	std::vector<u64> ptrs;
	u64 at = addr + table_bytes;
	for (const std::string &s : strings) {
		ptrs.push_back(at);
		put_user_bytes(t, at, std::string_view(s.c_str(), s.size() + 1));
		at += s.size() + 1;
	}
	ptrs.push_back(0);
	put_user_bytes(t, addr, std::string_view((const char *)ptrs.data(), table_bytes));
	return at;
}

} // namespace sim

extern "C" {

using namespace sim;

int plat_task_mm_areas(const plat_task *t, struct plat_mm_areas *out) noexcept
{
	const Mm *mm = from_plat(t)->mm.get();
	if (!mm)
		return 0;
	out->arg_start = mm->arg_start;
	out->arg_end = mm->arg_end;
	out->env_start = mm->env_start;
	out->env_end = mm->env_end;
	return 1;
}

plat_fs_file *plat_task_get_exe_file(const plat_task *t) noexcept
{
	const Mm *mm = from_plat(t)->mm.get();
	OpenFile *f = mm ? mm->exe_file.get() : nullptr;
	if (!f)
		return nullptr;
	/* As get_file_rcu: never revive a file whose count reached 0. */
	long count = f->f_count.load();
	do {
		if (count <= 0)
			return nullptr;
	} while (!f->f_count.compare_exchange_weak(count, count + 1));
	return reinterpret_cast<plat_fs_file *>(f);
}

/* As the Linux shim: the siglock is only tried, and the terminal is read
 * while it is held. (The kernel has no sighand without a signal struct for
 * a running task; the simulator's absent lock is the absent signal.) */
plat_dev_t plat_current_tty_dev(void) noexcept
{
	SignalStruct *sig = current()->signal.get();
	if (!sig)
		return 0;
	std::unique_lock<SpinLock> lock(sig->siglock, std::try_to_lock);
	if (!lock.owns_lock())
		return 0;
	const Tty *tty = sig->tty.get();
	if (!tty || !tty->driver)
		return 0;
	return plat_mkdev(tty->driver->major, tty->driver->minor_start) + (u32)tty->index;
}

plat_u64 plat_task_rlimit_nofile(const plat_task *t) noexcept
{
	return from_plat(t)->signal->rlimit_nofile_cur;
}

void plat_task_comm(const plat_task *t, char out[PLAT_TASK_COMM_LEN]) noexcept
{
	std::memcpy(out, from_plat(t)->comm, PLAT_TASK_COMM_LEN);
	out[PLAT_TASK_COMM_LEN - 1] = '\0';
}

int plat_task_shares_files(const plat_task *a, const plat_task *b) noexcept
{
	const auto &fa = from_plat(a)->files;
	return fa && fa == from_plat(b)->files;
}

void plat_task_kernel_effective_ids(const plat_task *t, plat_u32 *euid, plat_u32 *egid) noexcept
{
	const Cred &cred = *from_plat(t)->cred;
	*euid = cred.euid;
	*egid = cred.egid;
}

const char *plat_binprm_filename(const plat_binprm *bprm) noexcept
{
	return reinterpret_cast<const Binprm *>(bprm)->filename.c_str();
}

} // extern "C"
