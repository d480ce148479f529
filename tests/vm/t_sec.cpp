/*
 * Identity, capability, namespace and security calls of real processes in
 * the real kernel: what their exit events carry, read back through the
 * mapped rings. Every call that changes who a process is or where it lives
 * runs in a child of the case, so that the case itself keeps root and the
 * initial namespaces.
 */
#include <linux/bpf.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/uio.h>

#include "tables/event_types.h"
#include "vmcapture.h"

namespace {

// Each case loads the driver, enables the exit events of a few system calls, makes those calls
// with known arguments and compares the decoded events with the arguments and results. start() has
// to run before the calls. in_child() then forks, runs the calls, waits for the child and returns
// that child's events alone; a few cases fork by hand or call from their own thread and filter the
// drained events by thread id themselves. Each drain feeds one filter, so events wanted from an
// earlier process are taken out before the next in_child(). The constant below is how an id
// argument of -1 reads back as an unsigned 32-bit number.
constexpr uint64_t KEEP_ID = 4294967295u;

/* Everything until the write ends are closed. */
std::string read_all(int fd)
{
	std::string out;
	char buf[4096];
	// End of file arrives when every copy of the write end is closed, so a caller closes its own
	// copy first or this loop blocks for good. A read error ends the loop as well.
	for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;)
		out.append(buf, (size_t)n);
	// The descriptor is used up here; callers do not close it again.
	close(fd);
	return out;
}

/* Runs fn in a child; the child's failures fail the case. Returns the
 * events of the child's thread once it has exited. */
template <typename F> vmt::Events in_child(vmt::Consumer &c, F fn, pid_t *child = nullptr)
{
	// The pipe carries the text of a failed check from the child to the parent, since an exception
	// cannot cross the process boundary.
	int p[2];
	CHECK_EQ(pipe(p), 0);
	const pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		close(p[0]);
		std::string why;
		// A failed check must not unwind past this point in the child, or the child would go on
		// running the parent's test code.
		try {
			fn();
		} catch (const vmt::Failure &f) {
			why = f.what;
		}
		if (!why.empty() && write(p[1], why.data(), why.size()) < 0)
			_exit(2);
		// _exit skips destructors, exit handlers and stdio flushing, which belong to the parent
		// whose state was copied by fork.
		_exit(why.empty() ? 0 : 1);
	}
	// Without this close the parent would hold a write end itself and read_all would never see end
	// of file.
	close(p[1]);
	// Read before waiting: a message larger than the pipe would block the child in write while the
	// parent sat in waitpid.
	const std::string why = read_all(p[0]);
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	CHECK_MSG(WIFEXITED(st) && WEXITSTATUS(st) == 0, "child: " + why);
	if (child)
		*child = pid;
	// fork copies just the calling thread, so the child's first thread has the child's pid as its
	// thread id. Draining after waitpid means its calls have all returned or died by now.
	return vmt::of_tid(c.drain(), pid);
}

/* The loaded driver and a consumer of the exits of `syscalls`. */
void start(vmt::Consumer &c, std::initializer_list<uint32_t> syscalls)
{
	// The module comes first, because the devices the consumer opens belong to it.
	CHECK_EQ(vmt::load_module(), 0);
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, syscalls);
}

/* The one event of `type` among `evs`, in call order: the n-th. */
const vmt::Event &nth(const vmt::Events &evs, uint16_t type, size_t n = 0)
{
	// The result points into this one static list, which the next call replaces. Finish with one
	// returned event before asking for another, or copy it.
	static vmt::Events keep;
	keep = vmt::of_type(evs, type);
	CHECK_MSG(keep.size() > n, "no event " + std::to_string(type) + " #" + std::to_string(n) + " in " +
					   vmt::summary(evs));
	return keep[n];
}

/* A dynamic parameter's selector. */
int selector(const vmt::Event &e, const char *name) { return e.param(name).dyn_index; }

} // namespace

// The order of calls matters, because each change of ids decides what the next one is allowed to
// do.
VM_TEST(identity_setters_and_getters_in_a_child)
{
	vmt::Consumer c;
	start(c, {SYS_setuid, SYS_setgid, SYS_setresuid, SYS_setresgid, SYS_getresuid, SYS_getresgid});
	// A baseline, so that the lost event further down is judged by the increase and not by the
	// absolute count.
	const uint64_t pf_before = c.total(&RingInfo::n_drops_page_fault);
	const vmt::Events evs = in_child(c, [] {
		// Groups are changed while the effective uid is still 0; once it is 1000 the privilege to
		// do so is gone. As root this sets the real, effective and saved gid to 2000.
		CHECK_EQ(syscall(SYS_setgid, 2000L), 0);
		CHECK_EQ(syscall(SYS_setresgid, -1L, 2001L, -1L), 0);
		// Only the effective uid moves. The real and saved uid stay 0, which is what allows the
		// later setuid(0) without privilege.
		CHECK_EQ(syscall(SYS_setresuid, -1L, 1000L, -1L), 0);
		uid_t r, e, s;
		CHECK_EQ(syscall(SYS_getresuid, &r, &e, &s), 0);
		CHECK(r == 0 && e == 1000 && s == 0);
		gid_t gr, ge, gs;
		CHECK_EQ(syscall(SYS_getresgid, &gr, &ge, &gs), 0);
		/* An unreadable pointer: the call fails and the event is lost. */
		CHECK_EQ(syscall(SYS_getresuid, (void *)8, &e, &s), -1);
		CHECK_EQ(syscall(SYS_setuid, 0L), 0); /* back: 0 is the real uid */
		// Allowed because the effective uid is 0 again. Afterwards none of the three ids is 0, so
		// the next setuid(0) fails with EPERM.
		CHECK_EQ(syscall(SYS_setresuid, 1000L, 1000L, 1000L), 0);
		CHECK_EQ(syscall(SYS_setuid, 0L), -1);
	});

	const vmt::Event &setgid = nth(evs, PPME_SETGID_X);
	CHECK_EQ(setgid.i("res"), 0);
	CHECK_EQ(setgid.u("gid"), 2000u);
	const vmt::Event &setresgid = nth(evs, PPME_SETRESGID_X);
	// The event holds the argument as passed, not the id that results: the real gid is 2000 here,
	// yet -1 is recorded as 4294967295.
	CHECK_EQ(setresgid.u("rgid"), KEEP_ID);
	CHECK_EQ(setresgid.u("egid"), 2001u);
	CHECK_EQ(setresgid.u("sgid"), KEEP_ID);
	const vmt::Event &setresuid = nth(evs, PPME_SETRESUID_X);
	CHECK_EQ(setresuid.u("ruid"), KEEP_ID);
	CHECK_EQ(setresuid.u("euid"), 1000u);
	CHECK_EQ(setresuid.u("suid"), KEEP_ID);

	const vmt::Events getresuid = vmt::of_type(evs, PPME_GETRESUID_X);
	// The child called getresuid twice; the call with the unreadable pointer must leave no event.
	CHECK_MSG(getresuid.size() == 1u, vmt::summary(evs));
	CHECK_EQ(getresuid[0].i("res"), 0);
	CHECK_EQ(getresuid[0].u("ruid"), 0u);
	CHECK_EQ(getresuid[0].u("euid"), 1000u);
	CHECK_EQ(getresuid[0].u("suid"), 0u);
	const vmt::Event &getresgid = nth(evs, PPME_GETRESGID_X);
	// setgid made all three 2000, then setresgid changed the middle one to 2001.
	CHECK_EQ(getresgid.u("rgid"), 2000u);
	CHECK_EQ(getresgid.u("egid"), 2001u);
	CHECK_EQ(getresgid.u("sgid"), 2000u);
	// At least one more, not exactly one: the counter covers the whole consumer, and other drops
	// may add to it.
	CHECK(c.total(&RingInfo::n_drops_page_fault) >= pf_before + 1);

	const vmt::Events setuid = vmt::of_type(evs, PPME_SETUID_X);
	CHECK_EQ(setuid.size(), 2u);
	CHECK_EQ(setuid[0].i("res"), 0);
	CHECK_EQ(setuid[1].i("res"), -EPERM);
	CHECK_EQ(setuid[1].u("uid"), 0u);
}

VM_TEST(capset_records_the_sets_in_effect)
{
	vmt::Consumer c;
	start(c, {SYS_capset});
	// Brings the child's /proc/self/status to the parent, as a second source for the sets that the
	// events claim.
	int p[2];
	CHECK_EQ(pipe(p), 0);
	const vmt::Events evs = in_child(c, [&] {
		close(p[0]);
		// Pid 0 means the calling thread. Version 3 spreads each set over two 32-bit words:
		// capabilities 0 to 31 in data[0], 32 to 63 in data[1].
		__user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
		__user_cap_data_struct data[2] = {};
		// Starting from the current sets keeps every bit not named below unchanged.
		CHECK_EQ(syscall(SYS_capget, &hdr, data), 0);
		/* Drop CAP_SYS_ADMIN (21) from the effective set and
		 * CAP_CHECKPOINT_RESTORE (40) from both; make CAP_KILL inheritable. */
		data[0].effective &= ~(1u << CAP_SYS_ADMIN);
		// Capability 40 is bit 40 - 32 = 8 of the second word.
		data[1].effective &= ~(1u << (40 - 32));
		data[1].permitted &= ~(1u << (40 - 32));
		data[0].inheritable |= 1u << CAP_KILL;
		CHECK_EQ(syscall(SYS_capset, &hdr, data), 0);
		/* Raising a dropped permitted bit again fails. */
		data[1].permitted |= 1u << (40 - 32);
		// A refused capset leaves the sets as they were, so the status read next describes both
		// calls.
		CHECK_EQ(syscall(SYS_capset, &hdr, data), -1);
		const std::string status = vmt::read_file("/proc/self/status");
		// The parent reads this pipe only after in_child has reaped the child, so the whole text
		// must fit in the pipe's buffer; otherwise both would wait on each other.
		CHECK(write(p[1], status.data(), status.size()) == (ssize_t)status.size());
	});
	close(p[1]);
	const std::string status = read_all(p[0]);
	auto cap = [&](const char *key) {
		const size_t at = status.find(key);
		CHECK_MSG(at != std::string::npos, key);
		// stoull skips the tab after the key and stops at the line's end. The mask keeps bits 0 to
		// 40.
		return std::stoull(status.substr(at + strlen(key)), nullptr, 16) & 0x1ffffffffffull;
	};
	const vmt::Events capset = vmt::of_type(evs, PPME_CAPSET_X);
	CHECK_MSG(capset.size() == 2u, vmt::summary(evs));
	CHECK_EQ(capset[0].i("res"), 0);
	CHECK_EQ(capset[1].i("res"), -EPERM);
	// Both events must match the same status. The second call asked for bit 40 in the permitted
	// set and was refused, so an event holding the requested sets would fail here.
	for (const vmt::Event &e : capset) {
		CHECK_EQ(e.u("cap_inheritable"), cap("CapInh:"));
		CHECK_EQ(e.u("cap_permitted"), cap("CapPrm:"));
		CHECK_EQ(e.u("cap_effective"), cap("CapEff:"));
	}
	// An exact match, so the case relies on starting with an empty inheritable set.
	CHECK_EQ(capset[0].u("cap_inheritable"), 1ull << CAP_KILL);
	CHECK_EQ(capset[0].u("cap_effective") & (1ull << CAP_SYS_ADMIN), 0u);
	CHECK_EQ(capset[0].u("cap_permitted") & (1ull << 40), 0u);
}

VM_TEST(prctl_options)
{
	vmt::Consumer c;
	start(c, {SYS_prctl});
	const vmt::Events evs = in_child(c, [] {
		/* Raw calls with whole-register arguments: arg2 is recorded whole. */
		CHECK_EQ(syscall(SYS_prctl, (long)PR_SET_NAME, "sec-name", 0L, 0L, 0L), 0);
		// PR_GET_NAME writes up to 16 bytes including the terminator.
		char name[16] = {};
		CHECK_EQ(syscall(SYS_prctl, (long)PR_GET_NAME, name, 0L, 0L, 0L), 0);
		CHECK_EQ(syscall(SYS_prctl, (long)PR_SET_DUMPABLE, 1L, 0L, 0L, 0L), 0);
		CHECK_EQ(syscall(SYS_prctl, (long)PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L), 0);
		int flag = -1;
		// The kernel stores the answer through the pointer; the event is expected to hold the
		// stored value 1, not the address.
		CHECK_EQ(syscall(SYS_prctl, (long)PR_GET_CHILD_SUBREAPER, &flag, 0L, 0L, 0L), 0);
		CHECK_EQ(flag, 1);
		CHECK_EQ(syscall(SYS_prctl, (long)PR_GET_CHILD_SUBREAPER, (void *)8, 0L, 0L, 0L), -1);
		CHECK_EQ(syscall(SYS_prctl, 0x7fffL, 5L, 0L, 0L, 0L), -1);
	});
	const vmt::Events ev = vmt::of_type(evs, PPME_PRCTL_X);
	// One event per call, the failing ones included: unlike getresuid, a bad result pointer does
	// not lose the event here.
	CHECK_MSG(ev.size() == 7u, vmt::summary(evs));
	// Row i describes the i-th call. Name options fill the string and leave the number 0; the
	// others leave the string empty.
	struct Want {
		uint64_t option;
		int64_t res;
		std::string str;
		int64_t integer;
	} want[] = {
		{PR_SET_NAME, 0, "sec-name", 0},
		{PR_GET_NAME, 0, "sec-name", 0},
		{PR_SET_DUMPABLE, 0, "", 1},
		{PR_SET_CHILD_SUBREAPER, 0, "", 1},
		{PR_GET_CHILD_SUBREAPER, 0, "", 1},
		{PR_GET_CHILD_SUBREAPER, -EFAULT, "", 0},
		{0x7fff, -EINVAL, "", 5},
	};
	for (size_t i = 0; i < ev.size(); i++) {
		CHECK_EQ(ev[i].u("option"), want[i].option);
		CHECK_EQ(ev[i].i("res"), want[i].res);
		CHECK_EQ(ev[i].text("arg2_str"), want[i].str);
		CHECK_EQ(ev[i].i("arg2_int"), want[i].integer);
	}
}

VM_TEST(unshare_and_setns_through_proc)
{
	vmt::Consumer c;
	start(c, {SYS_unshare, SYS_setns});
	// The path names the case's own pid, built before the fork, so it does not refer to the child.
	const std::string init_net = "/proc/" + std::to_string(getpid()) + "/ns/net";
	const std::string init_uts = "/proc/" + std::to_string(getpid()) + "/ns/uts";
	/* Opened here, inherited by the child: the case's own namespaces. */
	const int fds[2] = {open(init_net.c_str(), O_RDONLY | O_CLOEXEC), open(init_uts.c_str(), O_RDONLY | O_CLOEXEC)};
	CHECK(fds[0] >= 0 && fds[1] >= 0);
	const vmt::Events evs = in_child(c, [&] {
		CHECK_EQ(unshare(CLONE_NEWNS | CLONE_NEWNET), 0);
		CHECK_EQ(unshare(CLONE_NEWUTS), 0);
		// Returns from the new network namespace to the case's own. The next call passes type 0,
		// which accepts whatever kind the descriptor refers to.
		CHECK_EQ(setns(fds[0], CLONE_NEWNET), 0);
		CHECK_EQ(setns(fds[1], 0), 0);
		CHECK_EQ(setns(fds[0], CLONE_NEWUTS), -1); /* the wrong type */
		CHECK_EQ(setns(-1, 0), -1);
		CHECK_EQ(unshare(0x11), -1); /* an exit signal: no unshare flag */
	});
	const vmt::Events un = vmt::of_type(evs, PPME_UNSHARE_X);
	CHECK_MSG(un.size() == 3u, vmt::summary(evs));
	CHECK_EQ(un[0].i("res"), 0);
	// Flags are recorded in the event's own encoding, not as the CLONE_ values: 0x10 for the
	// network namespace, as setns shows below, plus 0x20 for the mount namespace gives 0x30.
	CHECK_EQ(un[0].u("flags"), 0x30u); /* CLONE_NEWNS | CLONE_NEWNET */
	CHECK_EQ(un[1].u("flags"), 0x80u); /* CLONE_NEWUTS */
	CHECK_EQ(un[2].i("res"), -EINVAL);
	// 0x11 matches no namespace flag, so nothing is left after the translation.
	CHECK_EQ(un[2].u("flags"), 0u);

	const vmt::Events sn = vmt::of_type(evs, PPME_SETNS_X);
	CHECK_MSG(sn.size() == 4u, vmt::summary(evs));
	CHECK_EQ(sn[0].i("res"), 0);
	CHECK_EQ(sn[0].i("fd"), fds[0]);
	CHECK_EQ(sn[0].u("nstype"), 0x10u);
	CHECK_EQ(sn[1].i("fd"), fds[1]);
	CHECK_EQ(sn[1].u("nstype"), 0u);
	CHECK_EQ(sn[2].i("res"), -EINVAL);
	CHECK_EQ(sn[2].u("nstype"), 0x80u);
	CHECK_EQ(sn[3].i("res"), -EBADF);
	CHECK_EQ(sn[3].i("fd"), -1);
}

namespace {
// Tracer and tracee are both forks of this process, so the word has the same address and value in
// each, and the tracer can pass its own address of it.
volatile uint64_t g_peek_word = 0x1122334455667788ull;
}

VM_TEST(ptrace_attach_peek_and_detach_of_a_child)
{
	vmt::Consumer c;
	start(c, {SYS_ptrace});
	// The tracee is a child of the case and a sibling of the tracer. Its death is therefore waited
	// for twice: by the tracer through ptrace and by the case as its parent.
	const pid_t tracee = fork();
	CHECK(tracee >= 0);
	if (tracee == 0) {
		for (;;)
			pause();
	}
	const vmt::Events evs = in_child(c, [tracee] {
		int st = 0;
		CHECK_EQ(syscall(SYS_ptrace, (long)PTRACE_ATTACH, (long)tracee, 0L, 0L), 0);
		// Attaching sends a stop without waiting for it; a peek before the tracee has stopped
		// would fail.
		CHECK_EQ(waitpid(tracee, &st, 0), tracee);
		uint64_t word = 0;
		// The raw call stores the word through its last argument and returns 0, whereas the C
		// library's wrapper returns the word itself.
		CHECK_EQ(syscall(SYS_ptrace, (long)PTRACE_PEEKDATA, (long)tracee, &g_peek_word, &word), 0);
		CHECK_EQ(word, 0x1122334455667788ull);
		CHECK_EQ(syscall(SYS_ptrace, (long)PTRACE_DETACH, (long)tracee, 0L, 0L), 0);
		/* Not traced any more. */
		CHECK_EQ(syscall(SYS_ptrace, (long)PTRACE_PEEKDATA, (long)tracee, &g_peek_word, &word), -1);
		// Seizing does not stop the tracee, hence the interrupt and wait that follow.
		// PTRACE_O_EXITKILL kills it should the tracer end early.
		CHECK_EQ(syscall(SYS_ptrace, (long)PTRACE_SEIZE, (long)tracee, 0L, (long)PTRACE_O_EXITKILL), 0);
		CHECK_EQ(syscall(SYS_ptrace, (long)PTRACE_INTERRUPT, (long)tracee, 0L, 0L), 0);
		CHECK_EQ(waitpid(tracee, &st, 0), tracee);
		/* From an event stop the signal is not delivered, but the call
		 * names it all the same. */
		CHECK_EQ(syscall(SYS_ptrace, (long)PTRACE_CONT, (long)tracee, 0L, (long)SIGKILL), 0);
		// Needed because the continue above delivered nothing; without it the waits here and in
		// the case would not end.
		CHECK_EQ(kill(tracee, SIGKILL), 0);
		CHECK_EQ(waitpid(tracee, &st, 0), tracee);
		CHECK(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
	});
	int st = 0;
	CHECK_EQ(waitpid(tracee, &st, 0), tracee);
	const vmt::Events pt = vmt::of_type(evs, PPME_PTRACE_X);
	CHECK_MSG(pt.size() == 7u, vmt::summary(evs));
	for (const vmt::Event &e : pt)
		CHECK_EQ(e.i("pid"), tracee);

	CHECK_EQ(pt[0].u("request"), 11u); /* PTRACE_ATTACH */
	CHECK_EQ(pt[0].i("res"), 0);

	CHECK_EQ(pt[1].u("request"), 3u); /* PTRACE_PEEKDATA */
	CHECK_EQ(selector(pt[1], "addr"), 0);
	CHECK_EQ(pt[1].u("addr"), (uint64_t)&g_peek_word);
	CHECK_EQ(selector(pt[1], "data"), 0);
	// For a peek the event holds the word that was read, not the pointer it was stored through.
	CHECK_EQ(pt[1].u("data"), 0x1122334455667788ull);

	CHECK_EQ(pt[2].u("request"), 12u); /* PTRACE_DETACH: a signal, 0 */
	// Selector 1 marks data as a signal number, 0 as a plain number or address.
	CHECK_EQ(selector(pt[2], "data"), 1);
	CHECK_EQ(pt[2].u("data"), 0u);

	CHECK_EQ(pt[3].i("res"), -ESRCH); /* failed: zero addr and data */
	CHECK_EQ(pt[3].u("request"), 3u);
	CHECK_EQ(pt[3].u("addr"), 0u);
	CHECK_EQ(pt[3].u("data"), 0u);

	CHECK_EQ(pt[4].u("request"), 20u); /* PTRACE_SEIZE: options as a number */
	CHECK_EQ(selector(pt[4], "data"), 0);
	CHECK_EQ(pt[4].u("data"), (uint64_t)PTRACE_O_EXITKILL);
	CHECK_EQ(pt[5].u("request"), 21u); /* PTRACE_INTERRUPT */
	CHECK_EQ(pt[6].u("request"), 8u);  /* PTRACE_CONT with SIGKILL */
	CHECK_EQ(selector(pt[6], "data"), 1);
	CHECK_EQ(pt[6].u("data"), (uint64_t)SIGKILL);
}

VM_TEST(bpf_map_created_and_program_load_refused)
{
	vmt::Consumer c;
	start(c, {SYS_bpf});
	/* Creating bpf objects changes nothing about the caller: no child. */
	int load_errno = 0;
	{
		union bpf_attr attr;
		// The kernel refuses attributes whose unused fields are not zero, so the whole union is
		// cleared before each command.
		memset(&attr, 0, sizeof(attr));
		attr.map_type = BPF_MAP_TYPE_ARRAY;
		attr.key_size = 4;
		attr.value_size = 8;
		attr.max_entries = 4;
		CHECK(syscall(SYS_bpf, (long)BPF_MAP_CREATE, &attr, sizeof(attr)) >= 3);
		/* A program without instructions is refused. */
		memset(&attr, 0, sizeof(attr));
		attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
		attr.insn_cnt = 0;
		CHECK_EQ(syscall(SYS_bpf, (long)BPF_PROG_LOAD, &attr, sizeof(attr)), -1);
		// Saved at once, before another call can change errno. The event should carry it negated
		// in fd.
		load_errno = errno;
	}
	// The calls were made by this thread, so its own thread id selects them.
	const vmt::Events evs = vmt::of_tid(c.drain(), vmt::gettid_());
	const vmt::Events b = vmt::of_type(evs, PPME_BPF_2_X);
	CHECK_MSG(b.size() == 2u, vmt::summary(evs));
	CHECK(b[0].i("fd") >= 3);
	CHECK_EQ(b[0].u("cmd"), (uint64_t)BPF_MAP_CREATE);
	CHECK_EQ(b[1].i("fd"), -load_errno);
	CHECK_EQ(b[1].u("cmd"), (uint64_t)BPF_PROG_LOAD);
}

VM_TEST(seccomp_strict_mode_and_a_filter)
{
	vmt::Consumer c;
	start(c, {SYS_seccomp});
	pid_t strict_pid = 0;
	/* Strict mode allows only read, write, exit and sigreturn: the child
	 * ends with the exit call itself, not exit_group. */
	const pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		// in_child would not do here, because it finishes with _exit, which uses exit_group.
		syscall(SYS_seccomp, (long)SECCOMP_SET_MODE_STRICT, 0L, nullptr);
		syscall(SYS_exit, 0L);
	}
	int st = 0;
	CHECK_EQ(waitpid(pid, &st, 0), pid);
	CHECK(WIFEXITED(st) && WEXITSTATUS(st) == 0);
	strict_pid = pid;
	// Taken now: the drain inside the next in_child keeps the second child's events alone and
	// would discard these.
	const vmt::Events strict = vmt::of_tid(c.drain(), strict_pid);

	const vmt::Events evs = in_child(c, [] {
		// A single instruction that allows everything, so the child can go on making calls once
		// the filter is in place.
		struct sock_filter allow[] = {BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)};
		struct sock_fprog prog = {1, allow};
		CHECK_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
		CHECK_EQ(syscall(SYS_seccomp, (long)SECCOMP_SET_MODE_FILTER, (long)SECCOMP_FILTER_FLAG_LOG, &prog), 0);
		CHECK_EQ(syscall(SYS_seccomp, 99L, 0L, nullptr), -1);
	});
	const vmt::Events s = vmt::of_type(strict, PPME_SECCOMP_X);
	CHECK_MSG(s.size() == 1u, vmt::summary(strict));
	// The child ignores the result of its call and exits with 0 either way, so this is the check
	// that strict mode was entered.
	CHECK_EQ(s[0].i("res"), 0);
	CHECK_EQ(s[0].u("op"), (uint64_t)SECCOMP_SET_MODE_STRICT);
	CHECK_EQ(s[0].u("flags"), 0u);

	const vmt::Events f = vmt::of_type(evs, PPME_SECCOMP_X);
	CHECK_MSG(f.size() == 2u, vmt::summary(evs));
	CHECK_EQ(f[0].i("res"), 0);
	CHECK_EQ(f[0].u("op"), (uint64_t)SECCOMP_SET_MODE_FILTER);
	CHECK_EQ(f[0].u("flags"), (uint64_t)SECCOMP_FILTER_FLAG_LOG);
	CHECK_EQ(f[1].i("res"), -EINVAL);
	CHECK_EQ(f[1].u("op"), 99u);
}

VM_TEST(module_calls_including_the_drivers_own_reload)
{
	vmt::Consumer c;
	start(c, {SYS_init_module, SYS_finit_module, SYS_delete_module});
	const std::string image = vmt::read_file(vmt::module_path());
	// The capture stops at 65000 bytes; a smaller image would not show the cut.
	CHECK(image.size() > 65000);
	const vmt::Events evs = in_child(c, [&image] {
		/* The driver itself, while it is loaded: refused. */
		/* Argument strings in memory this process wrote: the kernel refuses
		 * before it reads them, and a page never touched is not present
		 * for the probe's non-faulting reader. */
		char uargs[] = "verbose=1", fargs[] = "max_consumers=2", none[] = "";
		CHECK_EQ(syscall(SYS_init_module, image.data(), image.size(), uargs), -1);
		CHECK_EQ(errno, EEXIST);
		const int fd = open(vmt::module_path(), O_RDONLY | O_CLOEXEC);
		CHECK(fd >= 0);
		CHECK_EQ(syscall(SYS_finit_module, (long)fd, none, 0x107L), -1);
		CHECK_EQ(syscall(SYS_finit_module, (long)fd, fargs, 0L), -1);
		CHECK_EQ(errno, EEXIST);
		close(fd);
		const char junk[100] = "not a module";
		CHECK_EQ(syscall(SYS_init_module, junk, sizeof(junk), none), -1);
		/* In use by this consumer: not unloaded. */
		CHECK_EQ(syscall(SYS_delete_module, "morvo", (long)O_NONBLOCK), -1);
		CHECK_EQ(errno, EAGAIN);
		CHECK_EQ(syscall(SYS_delete_module, "no_such_module", (long)(O_NONBLOCK | O_TRUNC)), -1);
	});
	CHECK(vmt::module_loaded());

	const vmt::Events init = vmt::of_type(evs, PPME_INIT_MODULE_X);
	CHECK_MSG(init.size() == 2u, vmt::summary(evs));
	CHECK_EQ(init[0].i("res"), -EEXIST);
	// The first 65000 bytes are captured, while length still gives the full size.
	CHECK_EQ(init[0].raw("img"), image.substr(0, 65000));
	CHECK_EQ(init[0].u("length"), image.size());
	CHECK_EQ(init[0].text("uargs"), "verbose=1");
	// 12 characters of text and 88 zero bytes make up the 100 bytes of junk: binary data is not
	// cut at the first zero.
	CHECK_EQ(init[1].raw("img"), std::string("not a module") + std::string(88, '\0'));
	CHECK(init[1].i("res") < 0);

	const vmt::Events finit = vmt::of_type(evs, PPME_FINIT_MODULE_X);
	CHECK_MSG(finit.size() == 2u, vmt::summary(evs));
	CHECK(finit[0].i("res") < 0);
	CHECK(finit[0].i("fd") >= 3);
	// 0x107 was passed; bit 0x100 does not appear in the event.
	CHECK_EQ(finit[0].u("flags"), 0x7u);
	CHECK_EQ(finit[1].i("res"), -EEXIST);
	CHECK_EQ(finit[1].text("uargs"), "max_consumers=2");
	CHECK_EQ(finit[1].u("flags"), 0u);

	const vmt::Events del = vmt::of_type(evs, PPME_DELETE_MODULE_X);
	CHECK_MSG(del.size() == 2u, vmt::summary(evs));
	CHECK_EQ(del[0].i("res"), -EAGAIN);
	CHECK_EQ(del[0].text("name"), "morvo");
	// Again the event's own encoding: O_NONBLOCK is 0x2, and adding O_TRUNC in the second call
	// gives 0x3.
	CHECK_EQ(del[0].u("flags"), 0x2u);
	CHECK_EQ(del[1].i("res"), -ENOENT);
	CHECK_EQ(del[1].u("flags"), 0x3u);
}

VM_TEST(keyctl_operations_and_their_arguments)
{
	vmt::Consumer c;
	start(c, {SYS_keyctl});
	const vmt::Events evs = in_child(c, [] {
		// A session keyring of its own keeps the child's key out of the case's keyring.
		const long ring = syscall(SYS_keyctl, (long)KEYCTL_JOIN_SESSION_KEYRING, "sec-ring");
		CHECK(ring > 0);
		// add_key is not among the enabled calls, so it adds no event to the five counted below.
		const long key = syscall(SYS_add_key, "user", "sec-desc", "payload", 7L, (long)KEY_SPEC_SESSION_KEYRING);
		CHECK(key > 0);
		CHECK_EQ(syscall(SYS_keyctl, (long)KEYCTL_GET_KEYRING_ID, (long)KEY_SPEC_SESSION_KEYRING, 0L), ring);
		CHECK_EQ(syscall(SYS_keyctl, (long)KEYCTL_SEARCH, ring, "user", "sec-desc", 0L), key);
		char buf[16];
		// Returns the payload's size, 7, although the buffer holds 16.
		CHECK_EQ(syscall(SYS_keyctl, (long)KEYCTL_READ, key, buf, (long)sizeof(buf)), 7);
		CHECK_EQ(syscall(SYS_keyctl, 40L, 1L, 2L, 3L, 4L), -1);
	});
	const vmt::Events k = vmt::of_type(evs, PPME_KEYCTL_X);
	CHECK_MSG(k.size() == 5u, vmt::summary(evs));
	// The child's variables are lost with it, so the serials come from the events: the keyring
	// from the join, the key from the search. Later events are checked against them.
	const int64_t ring = k[0].i("res"), key = k[2].i("res");
	CHECK(ring > 0 && key > 0 && key != ring);
	auto expect_int = [](const vmt::Event &e, const char *p, int64_t v) {
		CHECK_EQ(selector(e, p), 0);
		CHECK_EQ(e.i(p), v);
	};
	auto expect_str = [](const vmt::Event &e, const char *p, const std::string &v) {
		CHECK_EQ(selector(e, p), 1);
		CHECK_EQ(e.text(p), v);
	};
	CHECK_EQ(k[0].u("operation"), (uint64_t)KEYCTL_JOIN_SESSION_KEYRING);
	CHECK_EQ(k[0].i("res"), ring);
	expect_str(k[0], "arg2", "sec-ring");
	expect_int(k[0], "arg3", 0);

	CHECK_EQ(k[1].u("operation"), (uint64_t)KEYCTL_GET_KEYRING_ID);
	expect_int(k[1], "arg2", KEY_SPEC_SESSION_KEYRING);
	expect_int(k[1], "arg3", 0);

	CHECK_EQ(k[2].u("operation"), (uint64_t)KEYCTL_SEARCH);
	CHECK_EQ(k[2].i("res"), key);
	expect_int(k[2], "arg2", ring);
	expect_str(k[2], "arg3", "user");
	expect_str(k[2], "arg4", "sec-desc");
	expect_int(k[2], "arg5", 0);

	CHECK_EQ(k[3].u("operation"), (uint64_t)KEYCTL_READ);
	CHECK_EQ(k[3].i("res"), 7);
	expect_int(k[3], "arg2", key);
	expect_int(k[3], "arg4", 16);
	expect_int(k[3], "arg5", 0);

	CHECK_EQ(k[4].u("operation"), 40u);
	CHECK(k[4].i("res") < 0);
	// The call passed 1 to 4, but for an unknown operation the arguments are recorded as 0.
	for (const char *p : {"arg2", "arg3", "arg4", "arg5"})
		expect_int(k[4], p, 0);
}

VM_TEST(setpgid_in_a_child)
{
	vmt::Consumer c;
	start(c, {SYS_setpgid});
	pid_t pid = 0;
	const vmt::Events evs = in_child(
		c,
		[] {
			CHECK_EQ(setpgid(0, 0), 0);
			CHECK_EQ(setpgid(0, 1), -1); /* a group of another session */
		},
		&pid);
	const vmt::Events s = vmt::of_type(evs, PPME_SETPGID_X);
	CHECK_MSG(s.size() == 2u, vmt::summary(evs));
	CHECK_EQ(s[0].i("res"), 0);
	// Zeros are recorded as passed, not resolved to the caller's pid and the new group.
	CHECK_EQ(s[0].i("pid"), 0);
	CHECK_EQ(s[0].i("pgid"), 0);
	CHECK_EQ(s[1].i("res"), -EPERM);
	CHECK_EQ(s[1].i("pgid"), 1);
}

namespace {
// After the fork the child has its own copy at the same address. Writing to the child leaves the
// parent's copy alone, so it can serve as the expected data.
char g_remote[128];
}

VM_TEST(process_vm_readv_and_writev_between_parent_and_child)
{
	vmt::Consumer c;
	start(c, {SYS_process_vm_readv, SYS_process_vm_writev});
	for (int i = 0; i < 128; i++)
		g_remote[i] = (char)('A' + i % 26);
	int go[2], done[2];
	CHECK_EQ(pipe(go), 0);
	CHECK_EQ(pipe(done), 0);
	const pid_t child = fork();
	CHECK(child >= 0);
	if (child == 0) {
		char b;
		/* Waits while the parent reads and writes its memory, then reports
		 * what the parent wrote. */
		if (read(go[0], &b, 1) != 1)
			_exit(2);
		// Status 3 means the bytes differ, 2 that the wait on the pipe failed.
		_exit(memcmp(g_remote, "written-by-parent", 17) == 0 ? 0 : 3);
	}

	char a[60], b[60];
	// The 100 remote bytes fill all 60 of a and 40 of b. The 80 captured bytes thus span both
	// buffers, 60 from the first and 20 from the second.
	struct iovec local[2] = {{a, sizeof(a)}, {b, sizeof(b)}};
	struct iovec remote = {g_remote, 100};
	CHECK_EQ(process_vm_readv(child, local, 2, &remote, 1, 0), 100);
	char out[17];
	memcpy(out, "written-by-parent", 17);
	struct iovec wlocal = {out, sizeof(out)};
	struct iovec wremote = {g_remote, sizeof(out)};
	CHECK_EQ(process_vm_writev(child, &wlocal, 1, &wremote, 1, 0), 17);
	CHECK_EQ(process_vm_readv(0x7ffffff0, local, 2, &remote, 1, 0), -1); /* no such process */
	// Released only now, so the child's memory exists for all transfers and its comparison runs
	// after the write.
	CHECK_EQ(write(go[1], "x", 1), 1);
	int st = 0;
	CHECK_EQ(waitpid(child, &st, 0), child);
	CHECK_MSG(WIFEXITED(st) && WEXITSTATUS(st) == 0, "the child saw what the parent wrote");

	const vmt::Events evs = vmt::of_tid(c.drain(), vmt::gettid_());
	const vmt::Events rd = vmt::of_type(evs, PPME_PROCESS_VM_READV_X);
	CHECK_MSG(rd.size() == 2u, vmt::summary(evs));
	CHECK_EQ(rd[0].i("res"), 100);
	CHECK_EQ(rd[0].i("pid"), child);
	/* 100 bytes transferred, the default snaplen of 80 captured. */
	CHECK_EQ(rd[0].raw("data"), std::string(g_remote, 80));
	CHECK_EQ(rd[1].i("res"), -ESRCH);
	CHECK_EQ(rd[1].raw("data"), "");

	const vmt::Event &wr = nth(evs, PPME_PROCESS_VM_WRITEV_X);
	CHECK_EQ(wr.i("res"), 17);
	CHECK_EQ(wr.i("pid"), child);
	CHECK_EQ(wr.raw("data"), "written-by-parent");
}

VM_TEST(bad_pointers_are_recorded_empty_or_lose_the_event)
{
	vmt::Consumer c;
	start(c, {SYS_keyctl, SYS_init_module, SYS_delete_module, SYS_prctl, SYS_getresgid, SYS_process_vm_readv,
		  SYS_finit_module});
	const uint64_t pf_before = c.total(&RingInfo::n_drops_page_fault);
	// One address in the unmapped first page and one outside the user half of the address space,
	// so that both kinds of failed read are covered.
	void *const bad = (void *)0x10;
	void *const kernel = (void *)0xffff000000001000ull;
	const vmt::Events evs = in_child(c, [&] {
		CHECK_EQ(syscall(SYS_keyctl, (long)KEYCTL_SEARCH, (long)KEY_SPEC_SESSION_KEYRING, bad, kernel, 0L), -1);
		CHECK_EQ(syscall(SYS_init_module, bad, 100000L, kernel), -1);
		CHECK_EQ(syscall(SYS_delete_module, kernel, 0L), -1);
		CHECK_EQ(syscall(SYS_finit_module, -1L, bad, 0L), -1);
		CHECK_EQ(syscall(SYS_prctl, (long)PR_SET_NAME, kernel, 0L, 0L, 0L), -1);
		CHECK_EQ(syscall(SYS_getresgid, kernel, kernel, kernel), -1);
		// The target process is real, so the failure comes from the vectors: EFAULT, not ESRCH.
		CHECK_EQ(syscall(SYS_process_vm_readv, (long)getppid(), bad, 2L, bad, 1L, 0L), -1);
	});
	const vmt::Event &k = nth(evs, PPME_KEYCTL_X);
	CHECK_EQ(k.i("res"), -EFAULT);
	// The operation decides the type, so the argument stays a string even when its text could not
	// be read.
	CHECK_EQ(selector(k, "arg3"), 1);
	CHECK_EQ(k.text("arg3"), "");
	CHECK_EQ(k.text("arg4"), "");
	const vmt::Event &im = nth(evs, PPME_INIT_MODULE_X);
	CHECK_EQ(im.raw("img"), "");
	// The length is a plain argument and survives although the image itself could not be read.
	CHECK_EQ(im.u("length"), 100000u);
	CHECK_EQ(im.text("uargs"), "");
	CHECK_EQ(nth(evs, PPME_DELETE_MODULE_X).text("name"), "");
	CHECK_EQ(nth(evs, PPME_FINIT_MODULE_X).text("uargs"), "");
	CHECK_EQ(nth(evs, PPME_FINIT_MODULE_X).i("fd"), -1);
	CHECK_EQ(nth(evs, PPME_PRCTL_X).text("arg2_str"), "");
	const vmt::Event &vm = nth(evs, PPME_PROCESS_VM_READV_X);
	CHECK_EQ(vm.i("res"), -EFAULT);
	CHECK_EQ(vm.raw("data"), "");
	/* getresgid stored nothing that could be read back: the event is lost. */
	CHECK_MSG(vmt::of_type(evs, PPME_GETRESGID_X).empty(), vmt::summary(evs));
	CHECK(c.total(&RingInfo::n_drops_page_fault) >= pf_before + 1);
}

VM_TEST_MAIN()
