/*
 * morvo-capture: the operator's tool. Opens the driver's devices, enables
 * what was asked, prints one line (or one JSON object) per event, and on
 * exit a per-CPU summary of the rings' counters. --proclist, --versions
 * and --schema are one-shot queries; --sim runs the same code against the
 * in-process simulated kernel with a small built-in workload.
 *
 * Building. The project's CMake build makes build/bin/morvo-capture (with
 * --sim). For the arm64 guest, a static binary without the simulator, from
 * the repository root:
 *
 *   aarch64-linux-gnu-g++ -std=gnu++20 -O2 -static -DMORVO_NO_SIM \
 *       -Idriver/include -Idriver/src -Iuserspace/lib \
 *       userspace/morvo-capture/[a-z]*.cpp userspace/lib/[a-z]*.cpp \
 *       driver/src/tables/event_table.cpp driver/src/tables/name_tables.cpp \
 *       driver/src/tables/dynamic_tables.cpp driver/src/tables/syscall_table.cpp \
 *       -o morvo-capture
 *
 * MORVO_NO_SIM turns the simulator's sources (userspace/lib/sim_backend.cpp,
 * userspace/morvo-capture/sim_workload.cpp) into empty units, so the globs
 * may include them; the decoder needs only the four constant tables above,
 * none of the driver's code.
 */
#include <csignal>
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "capture_file.h"
#include "tables/event_info.h"
#include "capture.h"
#include "options.h"

#ifndef MORVO_NO_SIM
#include "sim_workload.h"
#endif

namespace {

void on_signal(int)
{
	capture::request_stop();
}

void install_signals()
{
	struct sigaction sa;
	std::memset(&sa, 0, sizeof(sa));
	sa.sa_handler = on_signal;
	sigemptyset(&sa.sa_mask);
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	/* A closed pipe ends the capture through the write error instead. */
	std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char **argv)
{
	capture::Options opts;
	const std::string err = capture::parse_options(argc, argv, &opts);
	if (!err.empty()) {
		std::fprintf(stderr, "morvo-capture: %s\n", err.c_str());
		std::fprintf(stderr, "Try '%s --help' for more information.\n", argv[0]);
		return capture::EXIT_USAGE;
	}
	if (opts.mode == capture::Mode::help) {
		capture::print_usage(stdout, argv[0]);
		return capture::EXIT_OK;
	}
	if (opts.mode == capture::Mode::version) {
		std::printf("morvo-capture %s (schema %s, capture files up to version %u)\n", capture::TOOL_VERSION,
			    PPM_SCHEMA_VERSION_STRING, morvo::CAPTURE_FORMAT_VERSION);
		return std::fflush(stdout) == 0 ? capture::EXIT_OK : capture::EXIT_RUNTIME;
	}
	if (opts.mode == capture::Mode::schema)
		return capture::run_schema(stdout);
	if (opts.mode == capture::Mode::read)
		return capture::run_read(opts, stdout);

	install_signals();

#ifndef MORVO_NO_SIM
	/* Outlives the backend and the workload, which live in its world. */
	std::unique_ptr<capture::SimSession> session;
#endif
	std::unique_ptr<morvo::Backend> backend;
	std::unique_ptr<capture::Workload> workload;
#ifndef MORVO_NO_SIM
	if (opts.sim) {
		session = capture::start_sim_session(opts);
		if (!session)
			return capture::EXIT_RUNTIME;
		backend = session->take_backend();
		workload = session->take_workload();
	}
#endif
	if (!backend)
		backend = morvo::make_device_backend(opts.dev_dir);

	int status;
	switch (opts.mode) {
	case capture::Mode::versions:
		status = capture::run_versions(*backend, opts, stdout);
		break;
	case capture::Mode::proclist:
		status = capture::run_proclist(*backend, opts, stdout);
		break;
	case capture::Mode::stats:
		status = capture::run_stats(*backend, opts, workload.get(), stdout);
		break;
	default:
		status = capture::run_capture(*backend, opts, workload.get(), stdout);
	}
	return status;
}
