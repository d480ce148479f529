/*
 * Backend calls mapped one to one onto the simulator's device calls; see
 * sim_backend.h. An empty unit under MORVO_NO_SIM.
 */
#ifndef MORVO_NO_SIM

#include "sim_backend.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/sim/devices.h"
#include "platform/sim/sim.h"

namespace morvo {

namespace {

// Turns backend calls into simulator device calls, keeping open files in a table whose index is
// the handle callers hold. The calls that reach a device file run as the owner task through a
// CurrentScope. open() fills a slot, map() and the ioctls look it up and answer -EBADF when it is
// empty or out of range, close() empties it, and the destructor releases the files that remain.
class SimBackend final : public Backend {
public:
	SimBackend(sim::Task *owner, ThreadResolver resolver, ThreadLister lister)
		: m_owner(owner), m_resolver(std::move(resolver)), m_lister(std::move(lister))
	{
	}

	~SimBackend() override
	{
		sim::CurrentScope as(m_owner);
		for (sim::File *f : m_files)
			if (f)
				sim::dev_release(f);
	}

	int open(uint32_t index) override
	{
		sim::CurrentScope as(m_owner);
		int err = 0;
		sim::File *f = sim::dev_open(index, &err, true);
		if (!f)
			return err < 0 ? err : -EIO;
		// The lowest empty slot is reused: with 0, 1 and 2 open, close(1) makes the next open()
		// return 1. A handle kept after close() may therefore name another file.
		for (size_t i = 0; i < m_files.size(); i++)
			if (!m_files[i]) {
				m_files[i] = f;
				return (int)i;
			}
		m_files.push_back(f);
		return (int)m_files.size() - 1;
	}

	void close(int handle) override
	{
		if (sim::File *f = file(handle)) {
			sim::CurrentScope as(m_owner);
			// An emptied slot keeps a second close() and the destructor from releasing the file
			// again.
			m_files[(size_t)handle] = nullptr;
			sim::dev_release(f);
		}
	}

	int map(int handle, size_t len, bool writable, void **addr) override
	{
		sim::File *f = file(handle);
		if (!f)
			return -EBADF;
		sim::CurrentScope as(m_owner);
		const int64_t a = sim::dev_mmap(f, 0, len, sim::PROT_R | (writable ? sim::PROT_W : 0));
		if (a < 0)
			return (int)a;
		*addr = (void *)a;
		return 0;
	}

	void unmap(void *addr, size_t len) override
	{
		sim::CurrentScope as(m_owner);
		sim::dev_munmap((int64_t)addr, len);
	}

	long ioctl(int handle, unsigned long cmd, unsigned long arg) override
	{
		sim::File *f = file(handle);
		if (!f)
			return -EBADF;
		sim::CurrentScope as(m_owner);
		return sim::dev_ioctl(f, (unsigned int)cmd, arg);
	}

	long ioctl_buffer(int handle, unsigned long cmd, void *buf, size_t len) override
	{
		sim::File *f = file(handle);
		if (!f)
			return -EBADF;
		sim::CurrentScope as(m_owner);
		return sim::dev_ioctl_buf(f, (unsigned int)cmd, buf, len);
	}

	int64_t buffer_size_hint() override
	{
		const std::optional<std::string> v = sim::read_param("g_buffer_bytes_dim");
		if (!v)
			return -ENOENT;
		char *end = nullptr;
		const unsigned long long n = std::strtoull(v->c_str(), &end, 10);
		// strtoull leaves end at the start when it finds no digits, so "abc" gives -EINVAL, as
		// does "0"; "65536" with a newline after it gives 65536.
		return end != v->c_str() && n > 0 ? (int64_t)n : -EINVAL;
	}

	int thread_info(int64_t tid, ThreadInfo *out) override
	{
		// Calling an empty std::function throws, so a resolver that was not given is answered with
		// -ENOSYS.
		return m_resolver ? m_resolver(tid, out) : -ENOSYS;
	}

	int list_threads(std::vector<std::pair<int64_t, ThreadInfo>> *out) override
	{
		return m_lister ? m_lister(out) : -ENOSYS;
	}

	/* The owner's process id in its own pid namespace. */
	int64_t own_pid() override { return sim::pid_in_ns(m_owner->group_leader, m_owner->pid_ns); }

	/* The simulated clock, read without moving it on. */
	uint64_t clock_ns() override { return sim::time_ns(); }

	uint32_t device_count() override
	{
		uint32_t n = 0;
		for (const sim::DeviceNode &d : sim::device_nodes())
			if (d.name.rfind("morvo", 0) == 0)
				n++;
		return n;
	}

	std::string device_name(uint32_t index) const override
	{
		return "sim:/dev/morvo" + std::to_string(index);
	}

private:
	sim::File *file(int handle) const
	{
		// The sign is tested before the cast, which would turn -1 into a huge index.
		return handle >= 0 && (size_t)handle < m_files.size() ? m_files[(size_t)handle] : nullptr;
	}

	// Not owned; the destructor still runs as this task, so it must outlive the backend.
	sim::Task *m_owner;
	ThreadResolver m_resolver;
	ThreadLister m_lister;
	std::vector<sim::File *> m_files;
};

} // namespace

std::unique_ptr<Backend> make_sim_backend(sim::Task *owner, ThreadResolver resolver, ThreadLister lister)
{
	return std::make_unique<SimBackend>(owner, std::move(resolver), std::move(lister));
}

} // namespace morvo

#endif
