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
 * until then printed.
 */
#include <morvo.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static volatile sig_atomic_t g_stop;

static void on_signal(int sig)
{
	(void)sig;
	g_stop = 1;
}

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

static int drain(morvo_handle *h)
{
	const morvo_event *ev;
	int r;
	while ((r = morvo_next(h, &ev)) == 1)
		print_item(ev);
	return r;
}

int main(int argc, char **argv)
{
	const char *dev_dir = NULL;
	double seconds = 0;
	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "--dev-dir") == 0 && i + 1 < argc)
			dev_dir = argv[++i];
		else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
			seconds = atof(argv[++i]);
		else {
			fprintf(stderr, "usage: %s [--dev-dir DIR] [--seconds N]\n", argv[0]);
			return 2;
		}
	}
	setvbuf(stdout, NULL, _IOLBF, 0);
	signal(SIGINT, on_signal);
	signal(SIGTERM, on_signal);

	morvo_handle *h;
	int r = morvo_open(dev_dir, 0, &h);
	if (r < 0) {
		fprintf(stderr, "procmon: cannot open the devices: %s\n", morvo_strerror(r));
		return 1;
	}
	/* The calls give the parents' sides and failed execs; the tracepoints
	 * the children, the successful execs and the exits. */
	static const char *const calls[] = {"clone", "clone3", "fork", "vfork", "execve", "execveat"};
	static const char *const tracepoints[] = {"sys_exit", "sched_process_fork", "sched_process_exec",
						  "sched_process_exit"};
	for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]) && r >= 0; i++)
		if ((r = morvo_select_syscall(h, calls[i])) == -ENOENT)
			r = 0; /* not a call of this architecture */
	for (size_t i = 0; i < sizeof(tracepoints) / sizeof(tracepoints[0]) && r >= 0; i++)
		r = morvo_select_tracepoint(h, tracepoints[i]);
	if (r >= 0)
		r = morvo_start(h);
	if (r < 0) {
		fprintf(stderr, "procmon: cannot start: %s\n", morvo_strerror(r));
		morvo_close(h);
		return 1;
	}
	fprintf(stderr, "procmon: capturing\n");

	struct timespec start, now;
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (!g_stop && r >= 0) {
		clock_gettime(CLOCK_MONOTONIC, &now);
		if (seconds > 0 && (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 >= seconds)
			break;
		r = morvo_wait(h, 100);
		if (r > 0)
			r = drain(h);
	}
	if (r < 0)
		fprintf(stderr, "procmon: %s\n", morvo_strerror(r));
	const int s = morvo_stop(h);
	drain(h);
	struct morvo_stats st;
	if (morvo_get_stats(h, &st) == 0)
		fprintf(stderr, "procmon: %llu events, %llu lost\n", (unsigned long long)st.events,
			(unsigned long long)st.lost);
	morvo_close(h);
	return r < 0 || s < 0 ? 1 : 0;
}
