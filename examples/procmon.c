/*
 * procmon: a process-tree monitor built on libmorvo.
 *
 * One line per process event, as the driver reports it:
 *
 *   fork PARENT CHILD COMM     a new process (the child's clone event, which
 *   thread PARENT TID COMM     the sched_process_fork tracepoint records)
 *   exec PID COMM FILENAME     a successful exec (sched_process_exec: the
 *                              system call's exit records nothing for it)
 *   execfail PID FILENAME RES  a failed execve (the system call's exit)
 *   exit PID COMM STATUS       a thread ended (sched_process_exit)
 *   lost CPU COUNT             events the driver lost on that CPU
 *
 * usage: procmon [--dev-dir DIR] [--seconds N]
 * It prints "procmon: capturing" on standard error once it captures, and
 * ends after N seconds or at SIGINT or SIGTERM, with everything recorded
 * until then printed (monitor.h).
 */
#include <errno.h>

#include "monitor.h"

/* An integer or string parameter by name; a default when absent. */
static int64_t int_param(const morvo_event *ev, const char *name, int64_t dflt)
{
	struct morvo_param p;
	if (morvo_event_param_by_name(ev, name, &p) < 0)
		return dflt;
	return p.kind == MORVO_VALUE_UINT ? (int64_t)p.u : p.kind == MORVO_VALUE_INT ? p.i : dflt;
}

static const char *str_param(const morvo_event *ev, const char *name)
{
	struct morvo_param p;
	if (morvo_event_param_by_name(ev, name, &p) < 0 || p.kind != MORVO_VALUE_STRING)
		return "";
	return (const char *)p.data;
}

static void print_item(const morvo_event *ev)
{
	if (morvo_event_kind(ev) == MORVO_ITEM_LOSS) {
		printf("lost %u %llu\n", morvo_event_cpu(ev), (unsigned long long)morvo_loss_count(ev));
		return;
	}
	const char *name = morvo_event_name(ev);
	if (!name || (morvo_event_dir(ev) != 'X' && strcmp(name, "procexit") != 0))
		return;
	const int64_t tid = morvo_event_tid(ev);
	if (strcmp(name, "clone") == 0 || strcmp(name, "fork") == 0 || strcmp(name, "vfork") == 0 ||
	    strcmp(name, "clone3") == 0) {
		/* The parent's side (res = the child's id) says nothing new. */
		if (int_param(ev, "res", -1) != 0)
			return;
		const int64_t pid = int_param(ev, "pid", tid);
		printf("%s %lld %lld %s\n", pid == tid ? "fork" : "thread", (long long)int_param(ev, "ptid", 0),
		       (long long)tid, str_param(ev, "comm"));
	} else if (strcmp(name, "execve") == 0 || strcmp(name, "execveat") == 0) {
		const int64_t res = int_param(ev, "res", -1);
		if (res == 0)
			printf("exec %lld %s %s\n", (long long)int_param(ev, "pid", tid), str_param(ev, "comm"),
			       str_param(ev, "filename"));
		else
			printf("execfail %lld %s %lld\n", (long long)tid, str_param(ev, "filename"), (long long)res);
	} else if (strcmp(name, "procexit") == 0) {
		const char *comm = morvo_event_comm(ev);
		printf("exit %lld %s %lld\n", (long long)tid, comm ? comm : "?",
		       (long long)int_param(ev, "status", 0));
	}
}

/* The calls give the parents' sides and failed execs; the tracepoints the
 * children, the successful execs and the exits. */
static int select_process_events(morvo_handle *h)
{
	static const char *const calls[] = {"clone", "clone3", "fork", "vfork", "execve", "execveat"};
	static const char *const tracepoints[] = {"sys_exit", "sched_process_fork", "sched_process_exec",
						  "sched_process_exit"};
	int r = 0;
	for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]) && r >= 0; i++)
		if ((r = morvo_select_syscall(h, calls[i])) == -ENOENT)
			r = 0; /* not a call of this architecture */
	for (size_t i = 0; i < sizeof(tracepoints) / sizeof(tracepoints[0]) && r >= 0; i++)
		r = morvo_select_tracepoint(h, tracepoints[i]);
	return r;
}

int main(int argc, char **argv)
{
	static const struct monitor m = {"procmon", select_process_events, print_item};
	return monitor_main(&m, argc, argv);
}
