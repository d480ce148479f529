/*
 * What the consumer library needs from "the devices": open, map, control
 * and close. Two implementations stand behind it: the real character
 * devices of the loaded module (device_backend.cpp) and the in-process
 * simulated kernel (sim_backend.cpp, absent from builds with MORVO_NO_SIM).
 *
 * Every call returns 0 (or a non-negative result) or a negative errno.
 * Device operations follow the driver's rule that a consumer is the task
 * that opened the devices: open every device from the same thread.
 */
#ifndef MORVO_USER_BACKEND_H
#define MORVO_USER_BACKEND_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace morvo {

/* What the user-space filters need to know about a thread. */
struct ThreadInfo {
	int64_t tgid = 0;
	std::string comm;
};

class Backend {
public:
	virtual ~Backend() = default;

	/* Opens device `index` (CPU number); a handle >= 0, -ENOENT when no such
	 * device exists, or another -errno. */
	[[nodiscard]] virtual int open(uint32_t index) = 0;
	virtual void close(int handle) = 0;

	/* Shared mapping of `len` bytes at offset 0 of the device file,
	 * read-only unless `writable`. */
	[[nodiscard]] virtual int map(int handle, size_t len, bool writable, void **addr) = 0;
	virtual void unmap(void *addr, size_t len) = 0;

	/* A command whose argument is a value: its result or -errno. */
	[[nodiscard]] virtual long ioctl(int handle, unsigned long cmd, unsigned long arg) = 0;
	/* A command whose argument points to `len` bytes of ours, read and
	 * written by the driver. */
	[[nodiscard]] virtual long ioctl_buffer(int handle, unsigned long cmd, void *buf, size_t len) = 0;

	/* Sleeps until one of the devices `handles` is readable (its ring
	 * holds the driver's wake-up watermark) or `timeout_ms` passes: the
	 * number of readable devices, 0 at the timeout or on a signal, or
	 * -EOPNOTSUPP when the devices cannot be waited for this way (a driver
	 * without poll, or a backend without it: the caller then sleeps and
	 * looks again). */
	virtual int wait(const std::vector<int> &handles, int timeout_ms)
	{
		(void)handles;
		(void)timeout_ms;
		return -EOPNOTSUPP;
	}

	/* The ring data size a consumer created now would get, or -errno
	 * when the backend cannot tell (the library then finds it out). */
	virtual int64_t buffer_size_hint() = 0;

	/* The thread's process and command name as the system sees them now;
	 * -ESRCH for a thread that is gone. */
	virtual int thread_info(int64_t tid, ThreadInfo *out) = 0;

	/* Every thread of the system with its process and command name, as
	 * far as it can be read now; -ENOSYS when the backend cannot list. */
	virtual int list_threads(std::vector<std::pair<int64_t, ThreadInfo>> *out) = 0;

	/* Our process id as we see it (getpid(): in our own pid namespace),
	 * the number the driver's commands that name a process take. */
	virtual int64_t own_pid() = 0;

	/* Now, in the clock the driver stamps events with. */
	virtual uint64_t clock_ns() = 0;

	/* How many device numbers exist (0, 1, ... without a gap). */
	virtual uint32_t device_count() = 0;

	/* "/dev/morvo3" or the like, for messages. */
	virtual std::string device_name(uint32_t index) const = 0;
};

/* The module's character devices, /dev/morvo<N> under `dev_dir`. */
std::unique_ptr<Backend> make_device_backend(const std::string &dev_dir = "/dev");

} // namespace morvo

#endif
