/*
 * The saved user registers of a system call and the siginfo of a delivered
 * signal, read field by field, with the checks the kernel's layout implies:
 * arm64 has 31 general registers, and a signal delivered without a siginfo
 * passes 0 or 1 in its place, which must never be dereferenced.
 *
 * Probe side; the objects belong to the firing that passed them.
 */
#include "world.h"
#include "../regs_siginfo.h"

extern "C" {

using namespace sim;
using namespace sim::detail;

plat_u64 plat_regs_get(const plat_regs *r, plat_u32 i) noexcept
{
	if (i >= 31)
		fatal("plat_regs_get(%u): arm64 has 31 general registers", i);
	return from_plat(r)->regs[i];
}

plat_u64 plat_regs_orig_arg0(const plat_regs *r) noexcept { return from_plat(r)->orig_x0; }

void plat_regs_syscall_args(const plat_regs *r, plat_u64 out[6]) noexcept
{
	const Regs *regs = from_plat(r);
	out[0] = regs->orig_x0;
	for (int i = 1; i < 6; i++)
		out[i] = regs->regs[i];
}

plat_s64 plat_regs_syscall_nr(const plat_regs *r) noexcept { return from_plat(r)->syscallno; }

static const SigInfo *real_siginfo(const plat_siginfo *si, const char *what)
{
	if (reinterpret_cast<plat_uptr>(si) < PAGE_SIZE)
		fatal("%s(%p): not a real siginfo (the kernel passes 0 or 1 for none)", what,
		      static_cast<const void *>(si));
	return from_plat(si);
}

plat_s32 plat_siginfo_pid(const plat_siginfo *si) noexcept
{
	return real_siginfo(si, "plat_siginfo_pid")->pid;
}

plat_s32 plat_siginfo_code(const plat_siginfo *si) noexcept
{
	return real_siginfo(si, "plat_siginfo_code")->code;
}

} // extern "C"
