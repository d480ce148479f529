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

/* Each returns the process exit status; output to `out`, messages and the
 * summary to stderr. */
int run_capture(morvo::Backend &backend, const Options &opts, Workload *workload, FILE *out);
int run_versions(morvo::Backend &backend, const Options &opts, FILE *out);
int run_proclist(morvo::Backend &backend, const Options &opts, FILE *out);
int run_schema(FILE *out);

/* Asks a running capture to stop (signal-safe). */
void request_stop();

} // namespace capture

#endif
