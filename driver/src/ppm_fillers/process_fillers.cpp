/*
 * Fillers of process creation and program loading: the exit events of
 * clone, fork, vfork, clone3, execve and execveat from the syscall exit
 * probe (the parent's side of a clone and failed execs), and the child's
 * clone event and the successful exec's event from the fork and exec
 * tracepoints. Every one is a snapshot of a thread: command line, ids,
 * resource usage and cgroups; clone events add the clone flags and the pid
 * namespace view, exec events the environment, the terminal, the login uid,
 * the executable file and the capability sets.
 *
 * Probe context with preemption disabled, no lock. The texts are built in
 * turn in the per-CPU scratch page (argument area, cgroup list,
 * environment, executable path), each appended before the page is reused.
 * The executable file is held by a reference across its reads, the
 * credentials only inside their snapshot accessor. User memory is read
 * through the non-sleeping readers only, so another thread of the process
 * changing its arguments meanwhile yields some mix of old and new bytes,
 * never a fault.
 */
#include "fillers.h"
#include "cred_block.h"
#include "process_helpers.h"
#include "../platform/atomic.h"
#include "../platform/cpu_time.h"
#include "../platform/cred.h"
#include "../platform/log.h"
#include "../platform/ns.h"
#include "../tables/event_types.h"

/* ---- Shared helpers -------------------------------------------------------- */

namespace {

/*
 * The gatherer for pointers of type Ptr: u64 for a native task, u32 for a
 * 32-bit one, whose array address also wraps at 32 bits.
 */
template <typename Ptr> UserAddr user_ptr_of(Ptr p)
{
	if constexpr (sizeof(Ptr) == 4)
		return UserAddr::compat(p);
	else
		return UserAddr::native(p);
}

template <typename Ptr> s32 gather_strings(Ptr array, u8 *buf)
{
	buf[0] = 0;
	if (!array)
		return 0;
	u32 total = 0;
	for (;;) {
		Ptr str = 0;
		if (ppm_copy_from_user(&str, user_ptr_of(array), sizeof(str)) != 0 || !str)
			break;
		/* An unreadable string counts as none: the next one takes its
		 * place. */
		const s64 n = ppm_strncpy_from_user((char *)buf + total, user_ptr_of(str), SCRATCH_BYTES - total);
		total += n > 0 ? (u32)n : 0;
		if (total > SCRATCH_BYTES - 1) {
			buf[SCRATCH_BYTES - 1] = 0;
			return (s32)SCRATCH_BYTES;
		}
		array += sizeof(str);
		if (!array)
			break;
	}
	if (total)
		buf[total - 1] = 0;
	return (s32)total;
}

} // namespace

s32 accumulate_argv_or_env(UserAddr array, u8 *buf) { return gather_strings<u64>(array.value(), buf); }

s32 compat_accumulate_argv_or_env(UserAddr array, u8 *buf)
{
	return gather_strings<u32>((u32)array.value(), buf);
}

int append_cgroup(const plat_task *subject, const char *name, u32 subsys, char *pos, s32 *avail)
{
	const s32 name_len = (s32)core_strlen(name);
	/* Not even "name=/" fits: the kernel need not be asked. */
	if (*avail < name_len + 3)
		return 1;
	s32 path_len = 0;
	if (!plat_task_cgroup_path(subject, subsys, pos, (u32)*avail, &path_len))
		return 1;
	const bool unknown = path_len < 0;
	if (unknown)
		path_len = 2;
	if (path_len + name_len + 2 > *avail)
		return 1;
	char *path = pos + name_len + 1;
	if (unknown)
		core_memcpy(path, "NA", 2);
	else
		__builtin_memmove(path, pos, (usize)path_len);
	core_memcpy(pos, name, (usize)name_len);
	pos[name_len] = '=';
	path[path_len] = 0;
	*avail -= name_len + path_len + 2;
	return 0;
}

namespace {

/* ---- Snapshots into the scratch page ------------------------------------- */

/* A user area [start, end) (addresses the memory descriptor holds) copied
 * into buf, cut to the page, its last byte forced to NUL; empty when it is
 * empty or cannot be read whole. */
u32 user_area_snapshot(u64 start, u64 end, u8 *buf)
{
	buf[0] = 0;
	if (end <= start)
		return 0;
	const u32 len = (u32)min_t<u64>(end - start, SCRATCH_BYTES);
	if (ppm_copy_from_user(buf, UserAddr::native(start), len) != 0) {
		buf[0] = 0;
		return 0;
	}
	buf[len - 1] = 0;
	return len;
}

/* The info-level lines a filler logs when the task it describes has no
 * memory descriptor or no argument area. */
struct DropLines {
	const char *no_mm;
	const char *no_arg_end;
};

constexpr DropLines STARTUPDATE_DROP_LINES = {"morvo: f_proc_startupdate drop, mm=NULL\n",
					  "morvo: f_proc_startupdate drop, mm->arg_end=NULL\n"};
constexpr DropLines EXEC_DROP_LINES = {"morvo: 'f_sched_prog_exec' drop, mm=NULL\n",
				   "morvo: 'f_sched_prog_exec' drop, mm->arg_end=NULL\n"};
constexpr DropLines FORK_DROP_LINES = {"morvo: 'f_sched_prog_fork' drop, mm=NULL\n",
				   "morvo: 'f_sched_prog_fork' drop, mm->arg_end=NULL\n"};

/* When the last drop line was printed: a process that provokes drops (an
 * exec of a task without memory) gets at most one line a second into the
 * log, printed deferred like every line from probe context. */
constinit u64 g_last_drop_line_ns = 0;
constexpr u64 DROP_LINE_INTERVAL_NS = 1000000000ull;

} // namespace

void process_drop_lines_reset() { PLAT_WRITE_ONCE(g_last_drop_line_ns, 0); }

namespace {

bool drop_line_due()
{
	const u64 now = plat_ktime_real_ns();
	const u64 last = PLAT_READ_ONCE(g_last_drop_line_ns);
	if (last && now - last < DROP_LINE_INTERVAL_NS)
		return false;
	/* One CPU of several that race here prints. */
	return plat_cmpxchg64_relaxed(&g_last_drop_line_ns, last, now ? now : 1);
}

/*
 * The argument area of subject's memory descriptor, read from the current
 * task's address space (the subject's own, or at a fork the parent's,
 * which the child's is a copy of) into buf, its length into *len. False
 * after logging the drop line when there is no descriptor or no area.
 */
bool arg_area_snapshot(const plat_task *subject, u8 *buf, const DropLines &drop, u32 *len)
{
	plat_mm_areas areas = {};
	const char *line = nullptr;
	if (!plat_task_mm_areas(subject, &areas))
		line = drop.no_mm;
	else if (!areas.arg_end)
		line = drop.no_arg_end;
	if (line) {
		buf[0] = 0;
		if (drop_line_due())
			plat_log_deferred(PLAT_LOG_INFO, "%s", line);
		return false;
	}
	*len = user_area_snapshot(areas.arg_start, areas.arg_end, buf);
	return true;
}

/* "exe" (the first string) and "args" (every byte after its NUL) of a
 * snapshot of len bytes. */
int push_exe_args(FillerArgs *args, const u8 *buf, u32 len)
{
	u32 first = 0;
	while (first < len && buf[first])
		first++;
	const u32 rest = first + 1 < len ? len - (first + 1) : 0;
	EventParams p(args);
	p.kernel_string((const char *)buf);
	p.kernel_bytes(buf + first + 1, rest);
	return p.result();
}

/* ---- The head every process event starts with ------------------------------ */

/*
 * tid, pid, ptid, cwd, fdlimit, page faults, footprint, comm and cgroups of
 * subject. The open-file limit is always the current task's: at a fork the
 * child has the parent's anyway. The cgroups are subject's own: a child
 * cloned into another cgroup (clone3 CLONE_INTO_CGROUP) is there already.
 */
int push_task_body(FillerArgs *args, const plat_task *subject)
{
	const plat_task *parent = plat_task_real_parent(subject);
	EventParams p(args);
	p.ints((s64)plat_task_pid(subject), (s64)plat_task_tgid(subject), (s64)(parent ? plat_task_pid(parent) : 0));
	p.empty();
	if (!p.ok())
		return p.result();

	const MemFootprint f = task_footprint(subject);
	p.ints(plat_task_rlimit_nofile(plat_current()), plat_task_maj_flt(subject), plat_task_min_flt(subject),
	       f.vm_size, f.vm_rss, f.vm_swap);
	if (!p.ok())
		return p.result();

	char comm[PLAT_TASK_COMM_LEN];
	plat_task_comm(subject, comm);
	p.kernel_string(comm);
	if (!p.ok())
		return p.result();

	/* The fixed order of the list; each name is the kernel's own. */
	static constexpr const char *cgroup_names[PLAT_CGROUP_SUBSYS_COUNT] = {
		"cpuset", "cpu",	"cpuacct", "io",      "memory", "devices", "freezer",
		"net_cls", "perf_event", "net_prio", "hugetlb", "pids",   "rdma",    "misc",
	};
	char *buf = (char *)args->string_storage;
	s32 avail = (s32)SCRATCH_BYTES;
	buf[0] = 0;
	for (u32 i = 0; i < PLAT_CGROUP_SUBSYS_COUNT; i++)
		if (append_cgroup(subject, cgroup_names[i], i, buf + SCRATCH_BYTES - avail, &avail))
			break;
	return push_kernel_bytes(args, buf, SCRATCH_BYTES - (u32)avail);
}

/* Where "exe" and "args" come from. */
enum class ArgSource {
	none,      /* a failed clone: both empty */
	user_argv, /* a failed exec: the argv array the caller passed */
	mm_area,   /* the subject's argument area */
};

/*
 * res, exe, args and the body. Returns FILL_FAILURE (nothing appended)
 * when the argument area is wanted and the subject has no memory
 * descriptor or no argument area.
 */
int push_task_head(FillerArgs *args, s64 res, const plat_task *subject, ArgSource src, UserAddr argv,
		   const DropLines &drop)
{
	u8 *buf = args->string_storage;
	u32 len = 0;
	buf[0] = 0;
	if (src == ArgSource::mm_area) {
		if (!arg_area_snapshot(subject, buf, drop, &len))
			return FILL_FAILURE;
	} else if (src == ArgSource::user_argv) {
		len = (u32)(args->compat ? compat_accumulate_argv_or_env(argv, buf) : accumulate_argv_or_env(argv, buf));
	}
	EventParams p(args);
	p.ints(res);
	p.then(push_exe_args, (const u8 *)buf, len);
	p.then(push_task_body, subject);
	return p.result();
}

/* ---- Exec tail ----------------------------------------------------------- */

constexpr u32 WIRE_EXE_WRITABLE = 0x1;
constexpr u32 WIRE_EXE_UPPER_LAYER = 0x2;
constexpr u32 WIRE_EXE_FROM_MEMFD = 0x4;
constexpr u32 WIRE_EXE_LOWER_LAYER = 0x8;

struct ExeFacts {
	u32 flags = 0;
	u64 ino = 0;
	s64 ctime_ns = 0;
	s64 mtime_ns = 0;
	const char *path = nullptr; /* in the scratch page; null: none */
};

/* The executable of current's memory descriptor; its path is left in the
 * scratch page, which must not be reused before it is appended. */
ExeFacts current_exe_facts(u8 *buf)
{
	ExeFacts e;
	plat_fs_file *file = ppm_get_mm_exe_file(plat_current());
	if (!file)
		return e;
	plat_fs_file_info info = {};
	plat_fs_file_snapshot(file, &info);
	if (info.has_inode) {
		if (plat_fs_file_writable(file))
			e.flags |= WIRE_EXE_WRITABLE;
		const OverlayLayer layer = ppm_get_overlay_layer(info);
		if (layer == OVERLAY_UPPER)
			e.flags |= WIRE_EXE_UPPER_LAYER;
		else if (layer == OVERLAY_LOWER)
			e.flags |= WIRE_EXE_LOWER_LAYER;
		if (info.is_memfd)
			e.flags |= WIRE_EXE_FROM_MEMFD;
		e.ino = info.ino;
		e.ctime_ns = info.ctime_ns;
		e.mtime_ns = info.mtime_ns;
	}
	e.path = plat_fs_file_path(file, (char *)buf, SCRATCH_BYTES);
	plat_fs_file_put(file);
	return e;
}

/* Where "env" comes from: the envp array of a failed exec, or the
 * environment area of the new image. */
int push_env(FillerArgs *args, bool from_user_envp, UserAddr envp)
{
	u8 *buf = args->string_storage;
	u32 len;
	if (from_user_envp) {
		len = (u32)(args->compat ? compat_accumulate_argv_or_env(envp, buf)
					 : accumulate_argv_or_env(envp, buf));
	} else {
		plat_mm_areas areas = {};
		len = plat_task_mm_areas(plat_current(), &areas)
			      ? user_area_snapshot(areas.env_start, areas.env_end, buf)
			      : 0;
	}
	return push_kernel_bytes(args, buf, len);
}

/* env to gid: the rest of an exec event but its file name. */
int push_exec_tail(FillerArgs *args, bool from_user_envp, UserAddr envp)
{
	EventParams p(args);
	p.then(push_env, from_user_envp, envp);
	if (!p.ok())
		return p.result();

	plat_task *cur = plat_current();
	plat_pid_ns_view view = {};
	plat_task_pid_ns_view(cur, &view);
	plat_cred_snapshot cred = {};
	plat_task_cred_snapshot(cur, &cred);
	p.ints(ppm_get_tty(), (s64)view.vpgid, cred.loginuid);
	if (!p.ok())
		return p.result();

	const ExeFacts exe = current_exe_facts(args->string_storage);
	p.ints(exe.flags);
	p.then(push_cap_sets, cred);
	p.ints(exe.ino, exe.ctime_ns, exe.mtime_ns, cred.euid);
	p.kernel_string(exe.path);
	p.ints((s64)view.pgid, cred.egid);
	return p.result();
}

/* ---- Clone tail ------------------------------------------------------------ */

/* The clone flags the caller asked for. Of the clone3 block only the flags
 * word is read, and only when the size the caller passed covers it: a
 * valid shorter block may end right before an unmapped page. One that
 * cannot be read counts as no flags. */
u64 requested_clone_flags(const FillerArgs *args)
{
	switch (args->event_type) {
	case PPME_CLONE_4_X:
		return args->args[0];
	case PPME_CLONE3_X: {
		u64 flags;
		if (args->args[1] < PLAT_CLONE_ARGS_FLAGS_OFFSET + sizeof(flags) ||
		    ppm_copy_from_user(&flags, user_arg(args, 0) + PLAT_CLONE_ARGS_FLAGS_OFFSET, sizeof(flags)) != 0)
			return 0;
		return flags;
	}
	default: /* fork and vfork take no flags */
		return 0;
	}
}

int push_clone_tail(FillerArgs *args, s64 res)
{
	plat_task *cur = plat_current();
	plat_cred_snapshot cred = {};
	plat_task_cred_snapshot(cur, &cred);
	plat_pid_ns_view view = {};
	plat_task_pid_ns_view(cur, &view);

	u32 flags = clone_flags_to_wire(requested_clone_flags(args));
	if (!view.ns_is_init || !view.children_in_init)
		flags |= WIRE_CLONE_CHILD_IN_PIDNS;
	const u64 init_start = (res == 0 && view.ns && view.has_reaper) ? view.reaper_start_time : 0;
	return push_ints(args, flags, cred.euid, cred.egid, (s64)view.vtid, (s64)view.vpid, init_start);
}

bool is_exec_event(u32 type) { return type == PPME_EXECVE_8_X || type == PPME_EXECVEAT_X; }

} // namespace

/* ---- Fillers ------------------------------------------------------------------ */

int f_proc_startupdate(FillerArgs *args)
{
	const s64 res = filler_retval(args);
	const bool exec = is_exec_event(args->event_type);
	/* A successful exec is recorded from the exec tracepoint. */
	if (exec && res == 0)
		return FILL_SKIP;

	const bool execveat = args->event_type == PPME_EXECVEAT_X;
	ArgSource src = ArgSource::mm_area;
	if (res < 0)
		src = exec ? ArgSource::user_argv : ArgSource::none;
	EventParams p(args);
	p.then(push_task_head, res, (const plat_task *)plat_current(), src, user_arg(args, execveat ? 2 : 1),
	       STARTUPDATE_DROP_LINES);
	if (!exec) {
		p.then(push_clone_tail, res);
		return p.result();
	}
	p.then(push_exec_tail, res < 0, user_arg(args, execveat ? 3 : 2));
	if (!execveat)
		p.user_string(user_arg(args, 0));
	return p.result();
}

int f_sched_prog_exec(FillerArgs *args)
{
	EventParams p(args);
	p.then(push_task_head, (s64)0, (const plat_task *)plat_current(), ArgSource::mm_area, UserAddr(),
	       EXEC_DROP_LINES);
	p.then(push_exec_tail, false, UserAddr());
	p.kernel_string(plat_binprm_filename(event_exec(args)));
	return p.result();
}

int f_sched_prog_fork(FillerArgs *args)
{
	const plat_task *child = event_fork_child(args);
	/* The child has not run yet: nothing read here can change under us. */
	u32 euid = 0, egid = 0;
	plat_task_kernel_effective_ids(child, &euid, &egid);
	plat_pid_ns_view view = {};
	plat_task_pid_ns_view(child, &view);

	if (const int r = push_task_head(args, 0, child, ArgSource::mm_area, UserAddr(), FORK_DROP_LINES);
	    r != FILL_SUCCESS)
		return r;

	u32 flags = 0;
	if (plat_task_pid(child) != plat_task_tgid(child))
		flags |= WIRE_CLONE_THREAD | WIRE_CLONE_VM | WIRE_CLONE_SIGHAND;
	if (plat_task_shares_files(child, plat_current()))
		flags |= WIRE_CLONE_FILES;
	if (!view.ns_is_init)
		flags |= WIRE_CLONE_CHILD_IN_PIDNS;
	const u64 init_start = (view.ns && view.has_reaper) ? view.reaper_start_time : 0;
	return push_ints(args, flags, euid, egid, (s64)view.vtid, (s64)view.vpid, init_start);
}
