/*
 * The frame both example monitors share: the options (--dev-dir DIR,
 * --seconds N), stopping at SIGINT or SIGTERM, and the capture loop: open
 * every device, select what to capture, start, wait for items and print
 * each, then stop and print what the rings and the reordering window still
 * held. A monitor supplies its selection and its printer.
 *
 * Header-only, for one program each; one thread.
 */
#ifndef MORVO_EXAMPLE_MONITOR_H
#define MORVO_EXAMPLE_MONITOR_H

#include <morvo.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

struct monitor {
	const char *name;
	/* Chooses what to capture: 0 or a negative errno. */
	int (*select)(morvo_handle *h);
	/* Prints one item (an event or a loss record). */
	void (*print)(const morvo_event *ev);
};

static volatile sig_atomic_t g_monitor_stop;

static void monitor_on_signal(int sig)
{
	(void)sig;
	g_monitor_stop = 1;
}

static double monitor_seconds_since(const struct timespec *start)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static int monitor_drain(const struct monitor *m, morvo_handle *h)
{
	const morvo_event *ev;
	int r;
	while ((r = morvo_next(h, &ev)) == 1)
		m->print(ev);
	return r;
}

/* The program: exit status 0, 1 (an error) or 2 (usage). */
static int monitor_main(const struct monitor *m, int argc, char **argv)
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
	signal(SIGINT, monitor_on_signal);
	signal(SIGTERM, monitor_on_signal);

	morvo_handle *h;
	int r = morvo_open(dev_dir, 0, &h);
	if (r < 0) {
		fprintf(stderr, "%s: cannot open the devices: %s\n", m->name, morvo_strerror(r));
		return 1;
	}
	r = m->select(h);
	if (r >= 0)
		r = morvo_start(h);
	if (r < 0) {
		fprintf(stderr, "%s: cannot start: %s\n", m->name, morvo_strerror(r));
		morvo_close(h);
		return 1;
	}
	fprintf(stderr, "%s: capturing\n", m->name);

	struct timespec start;
	clock_gettime(CLOCK_MONOTONIC, &start);
	while (!g_monitor_stop && r >= 0 && (seconds <= 0 || monitor_seconds_since(&start) < seconds)) {
		r = morvo_wait(h, 100);
		if (r > 0)
			r = monitor_drain(m, h);
	}
	if (r < 0)
		fprintf(stderr, "%s: %s\n", m->name, morvo_strerror(r));
	const int s = morvo_stop(h);
	monitor_drain(m, h);
	struct morvo_stats st;
	if (morvo_get_stats(h, &st) == 0)
		fprintf(stderr, "%s: %llu events, %llu lost\n", m->name, (unsigned long long)st.events,
			(unsigned long long)st.lost);
	morvo_close(h);
	return r < 0 || s < 0 ? 1 : 0;
}

#endif
