/*
 * netmon: a network connections monitor built on libmorvo.
 *
 * One line per connection made or accepted (the exits of connect, accept
 * and accept4, which the sys_exit tracepoint records):
 *
 *   connect PID COMM SRC -> DST res=RES   (SRC, DST as ADDR:PORT; a failed
 *                                          connect shows its address as DST)
 *   accept PID COMM SRC -> DST fd=FD
 *   lost CPU COUNT                        events the driver lost on that CPU
 *
 * Local (unix) sockets show their path instead of addresses.
 *
 * usage: netmon [--dev-dir DIR] [--seconds N]
 * It prints "netmon: capturing" on standard error once it captures, and
 * ends after N seconds or at SIGINT or SIGTERM.
 */
#include <morvo.h>

#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

static volatile sig_atomic_t g_stop;

static void on_signal(int sig)
{
	(void)sig;
	g_stop = 1;
}

/* "ADDR:PORT" ("[ADDR]:PORT" for IPv6) of an address in network order. */
static void endpoint(char *out, size_t size, uint8_t family, const uint8_t *addr, uint16_t port)
{
	char a[INET6_ADDRSTRLEN] = "?";
	inet_ntop(family == MORVO_FAMILY_INET6 ? AF_INET6 : AF_INET, addr, a, sizeof(a));
	snprintf(out, size, family == MORVO_FAMILY_INET6 ? "[%s]:%u" : "%s:%u", a, (unsigned)port);
}

/* The tuple's two ends, or only the address for a call that has none. */
static void ends(const morvo_event *ev, char *out, size_t size)
{
	struct morvo_param t, a;
	char src[64], dst[64];
	if (morvo_event_param_by_name(ev, "tuple", &t) >= 0 && t.kind == MORVO_VALUE_SOCKTUPLE) {
		if (t.tuple.family == MORVO_FAMILY_UNIX) {
			snprintf(out, size, "unix %.*s", (int)t.tuple.path_len, t.tuple.path);
			return;
		}
		endpoint(src, sizeof(src), t.tuple.family, t.tuple.src, t.tuple.sport);
		endpoint(dst, sizeof(dst), t.tuple.family, t.tuple.dst, t.tuple.dport);
		snprintf(out, size, "%s -> %s", src, dst);
		return;
	}
	if (morvo_event_param_by_name(ev, "addr", &a) >= 0 && a.kind == MORVO_VALUE_SOCKADDR) {
		if (a.addr.family == MORVO_FAMILY_UNIX) {
			snprintf(out, size, "unix %.*s", (int)a.addr.path_len, a.addr.path);
			return;
		}
		endpoint(dst, sizeof(dst), a.addr.family, a.addr.addr, a.addr.port);
		snprintf(out, size, "? -> %s", dst);
		return;
	}
	snprintf(out, size, "? -> ?");
}

static void print_item(const morvo_event *ev)
{
	if (morvo_event_kind(ev) == MORVO_ITEM_LOSS) {
		printf("lost %u %llu\n", morvo_event_cpu(ev), (unsigned long long)morvo_loss_count(ev));
		return;
	}
	const char *name = morvo_event_name(ev);
	if (!name || morvo_event_dir(ev) != 'X')
		return;
	const char *comm = morvo_event_comm(ev);
	char where[300];
	struct morvo_param p;
	if (strcmp(name, "connect") == 0) {
		ends(ev, where, sizeof(where));
		printf("connect %lld %s %s res=%lld\n", (long long)morvo_event_pid(ev), comm ? comm : "?", where,
		       morvo_event_param_by_name(ev, "res", &p) >= 0 ? (long long)p.i : 0LL);
	} else if (strcmp(name, "accept") == 0 || strcmp(name, "accept4") == 0) {
		ends(ev, where, sizeof(where));
		printf("accept %lld %s %s fd=%lld\n", (long long)morvo_event_pid(ev), comm ? comm : "?", where,
		       morvo_event_param_by_name(ev, "fd", &p) >= 0 ? (long long)p.i : 0LL);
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
		fprintf(stderr, "netmon: cannot open the devices: %s\n", morvo_strerror(r));
		return 1;
	}
	/* System calls alone: their enter and exit events, nothing else. */
	static const char *const calls[] = {"connect", "accept", "accept4"};
	for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]) && r >= 0; i++)
		r = morvo_select_syscall(h, calls[i]);
	if (r >= 0)
		r = morvo_start(h);
	if (r < 0) {
		fprintf(stderr, "netmon: cannot start: %s\n", morvo_strerror(r));
		morvo_close(h);
		return 1;
	}
	fprintf(stderr, "netmon: capturing\n");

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
		fprintf(stderr, "netmon: %s\n", morvo_strerror(r));
	const int s = morvo_stop(h);
	drain(h);
	morvo_close(h);
	return r < 0 || s < 0 ? 1 : 0;
}
