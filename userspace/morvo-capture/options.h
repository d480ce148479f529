/*
 * The command line of morvo-capture, parsed into one plain record.
 */
#ifndef MORVO_CAPTURE_OPTIONS_H
#define MORVO_CAPTURE_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "format_proc.h"

namespace capture {

enum class Mode { capture, read, stats, schema, versions, proclist, help, version };

/* The tool's own version, that of the driver release it comes with. */
constexpr const char *TOOL_VERSION = "10.1.0";

struct Options {
	Mode mode = Mode::capture;
	bool sim = false;
	bool json = false;
	/* Relative paths as recorded, not resolved against their directory. */
	bool raw_paths = false;
	/* --env, --cgroups: the long parts of process events. */
	morvo::ProcFormat proc_format;

	/* Native syscall numbers to enable; empty = all. */
	std::vector<uint32_t> syscalls;
	bool syscalls_given = false;
	/* Tracepoint ids to enable; empty = every hooked one. */
	std::vector<uint32_t> tracepoints;
	bool tracepoints_given = false;

	std::optional<uint32_t> snaplen;
	bool dynamic_snaplen = false;
	std::optional<uint32_t> sampling;
	bool drop_failed = false;
	std::optional<std::pair<uint16_t, uint16_t>> fullcapture_ports;
	std::optional<uint16_t> statsd_port;

	std::vector<int64_t> pids;
	std::vector<int64_t> tids;
	std::vector<std::string> comms;
	/* Event names to keep ("open", "execve"); empty = all. */
	std::vector<std::string> event_names;
	/* -w: the capture file to write instead of printing; -r: to read. */
	std::string write_path;
	std::string read_path;
	/* Only events with a socket address or tuple on one of these ports. */
	std::vector<uint16_t> ports;
	std::optional<uint64_t> count;
	std::optional<double> duration;
	std::string dev_dir = "/dev";

	/* How text lines show the time; JSON's "ts" as a string. */
	morvo::TimeFormat time = morvo::TimeFormat::absolute;
	bool ts_string = false;
	/* A loss ends the run with EXIT_LOSS. */
	bool fail_on_loss = false;
	/* Keep the events of the tool's own threads. */
	bool keep_self = false;
	/* -w writes one frame per event (format 2) instead of blocks. */
	bool frames = false;
	/* No summary on exit. */
	bool quiet = false;
};

/* Returns an empty string on success, else the message for a usage error. */
std::string parse_options(int argc, char **argv, Options *out);
void print_usage(FILE *f, const char *prog);

} // namespace capture

#endif
