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
 * ends after N seconds or at SIGINT or SIGTERM (monitor.h).
 */
#include <arpa/inet.h>
#include <sys/socket.h>

#include "monitor.h"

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

/* System calls alone: their enter and exit events, nothing else. */
static int select_connections(morvo_handle *h)
{
	static const char *const calls[] = {"connect", "accept", "accept4"};
	int r = 0;
	for (size_t i = 0; i < sizeof(calls) / sizeof(calls[0]) && r >= 0; i++)
		r = morvo_select_syscall(h, calls[i]);
	return r;
}

int main(int argc, char **argv)
{
	static const struct monitor m = {"netmon", select_connections, print_item};
	return monitor_main(&m, argc, argv);
}
