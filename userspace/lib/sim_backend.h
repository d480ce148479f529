/*
 * The backend over the in-process simulated kernel: the same device calls
 * (open, mmap, ioctl, release) made through the simulator's device layer
 * into the driver core linked into this process.
 *
 * Every call runs with `owner` as the current task, so the consumer the
 * driver creates is that simulated process whatever the calling thread's
 * current task is at the moment; call from one thread, outside a probe.
 * Absent from builds with MORVO_NO_SIM.
 */
#ifndef MORVO_USER_SIM_BACKEND_H
#define MORVO_USER_SIM_BACKEND_H

#ifndef MORVO_NO_SIM

#include <functional>

#include "backend.h"

namespace sim {
struct Task;
}

namespace morvo {

/* Answer Backend::thread_info and Backend::list_threads for the simulated
 * world. */
using ThreadResolver = std::function<int(int64_t tid, ThreadInfo *out)>;
using ThreadLister = std::function<int(std::vector<std::pair<int64_t, ThreadInfo>> *out)>;

/* `owner` must be a simulated process with an address space (the driver
 * stages ioctl buffers in the caller's memory). The module must be
 * loaded (sim::load_module) for the devices to exist. */
std::unique_ptr<Backend> make_sim_backend(sim::Task *owner, ThreadResolver resolver = {}, ThreadLister lister = {});

} // namespace morvo

#endif
#endif
