/*
 * --sim: a fresh simulated kernel with the module loaded, the tool's own
 * simulated process (the consumer), and a small workload of a shell and a
 * worker doing common system calls, a fork and exec, a signal and an exit
 * on two CPUs; a thread of the worker renames itself, and the tool's own
 * process is scheduled and writes, as a real capture tool does.
 *
 * Everything runs on the tool's one thread: the workload fires the
 * simulated tracepoints synchronously between reads of the rings. Absent
 * from builds with MORVO_NO_SIM.
 *
 * MORVO_SIM_ABSENT_IOCTLS in the environment (command numbers separated by
 * commas, e.g. "0x7323") makes the simulated module a build without those
 * commands, so the tool's fallbacks for an older driver can be run.
 */
#ifndef MORVO_CAPTURE_SIM_WORKLOAD_H
#define MORVO_CAPTURE_SIM_WORKLOAD_H

#ifndef MORVO_NO_SIM

#include <memory>

#include "backend.h"
#include "capture.h"
#include "options.h"

namespace capture {

class SimSession {
public:
	virtual ~SimSession() = default;
	/* The backend acting as the tool's process, and the workload; each
	 * handed out once, and both to be destroyed before the session. */
	virtual std::unique_ptr<morvo::Backend> take_backend() = 0;
	virtual std::unique_ptr<Workload> take_workload() = 0;
};

/* Builds the world and loads the module; none (with a message on stderr)
 * when the simulated module refuses to load. */
std::unique_ptr<SimSession> start_sim_session(const Options &opts);

} // namespace capture

#endif
#endif
