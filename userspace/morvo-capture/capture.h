/*
 * The capture run and the queries of morvo-capture, over any backend.
 *
 * Single-threaded: the thread that calls these opens the devices (and so
 * is the driver's consumer), configures them, reads the rings and prints.
 */
#ifndef MORVO_CAPTURE_CAPTURE_H
#define MORVO_CAPTURE_CAPTURE_H

#include <cstdio>

#include "backend.h"
#include "device_set.h"
#include "options.h"

namespace capture {

/* Something that makes events happen between reads: the simulator's
 * built-in workload. step() runs one round and says whether more follow. */
class Workload {
public:
	virtual ~Workload() = default;
	virtual bool step() = 0;
};

constexpr int EXIT_OK = 0;
constexpr int EXIT_RUNTIME = 1;
constexpr int EXIT_USAGE = 2;
/* The driver lost events, and --fail-on-loss asked to be told. */
constexpr int EXIT_LOSS = 3;

/* Each returns the process exit status; output to `out`, messages and the
 * summary to stderr. */
int run_capture(morvo::Backend &backend, const Options &opts, Workload *workload, FILE *out);
/* -r: the events of a capture file through the same filters and output. */
int run_read(const Options &opts, FILE *out);
/* --stats: per-CPU rates, drops and ring fill every second until stopped. */
int run_stats(morvo::Backend &backend, const Options &opts, Workload *workload, FILE *out);
int run_versions(morvo::Backend &backend, const Options &opts, FILE *out);
int run_proclist(morvo::Backend &backend, const Options &opts, FILE *out);
int run_schema(FILE *out);

/* Asks a running capture to stop (signal-safe), and whether one asked. */
void request_stop();
bool stop_requested();

/* Shared by the capture and --stats runs: the options' settings and
 * selections applied to opened devices (0 or -1 with the message out),
 * and the operator's message for a failed open. */
int configure_devices(morvo::DeviceSet &devs, const Options &o);
void report_open_error(const morvo::DeviceSet &devs, const Options &opts, int err);

} // namespace capture

#endif
