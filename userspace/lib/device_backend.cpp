/*
 * The real-device backend: open, mmap, ioctl and close on /dev/morvo<N>.
 *
 * Plain system calls with no state of their own beyond the device
 * directory; the caller serialises use (one capture thread).
 */
#include "backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace morvo {

namespace {

class DeviceBackend final : public Backend {
public:
	explicit DeviceBackend(std::string dir) : m_dir(std::move(dir)) {}

	int open(uint32_t index) override
	{
		/* Read-write: the RingInfo page is mapped shared and writable. */
		const int fd = ::open(device_name(index).c_str(), O_RDWR | O_CLOEXEC);
		return fd < 0 ? -errno : fd;
	}

	void close(int handle) override { ::close(handle); }

	int wait(const std::vector<int> &handles, int timeout_ms) override
	{
		std::vector<pollfd> fds;
		for (int h : handles)
			fds.push_back({h, POLLIN | POLLOUT, 0});
		const int n = ::poll(fds.data(), fds.size(), timeout_ms);
		if (n < 0)
			return errno == EINTR ? 0 : -errno;
		/* The devices are never writable: POLLOUT is asked only to tell
		 * a driver without a poll operation, whose file gets the
		 * kernel's default answer, writable included, at once. */
		for (const pollfd &p : fds)
			if (p.revents & POLLOUT)
				return -EOPNOTSUPP;
		return n;
	}

	int map(int handle, size_t len, bool writable, void **addr) override
	{
		const int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
		void *p = ::mmap(nullptr, len, prot, MAP_SHARED, handle, 0);
		if (p == MAP_FAILED)
			return -errno;
		*addr = p;
		return 0;
	}

	void unmap(void *addr, size_t len) override { ::munmap(addr, len); }

	long ioctl(int handle, unsigned long cmd, unsigned long arg) override
	{
		const long r = ::ioctl(handle, cmd, arg);
		return r < 0 ? -errno : r;
	}

	long ioctl_buffer(int handle, unsigned long cmd, void *buf, size_t) override
	{
		const long r = ::ioctl(handle, cmd, buf);
		return r < 0 ? -errno : r;
	}

	int64_t buffer_size_hint() override
	{
		/* The module parameter; it may have changed since our consumer was
		 * created, which the mapping then tells us. */
		FILE *f = std::fopen("/sys/module/morvo/parameters/g_buffer_bytes_dim", "re");
		if (!f)
			return -errno;
		unsigned long long v = 0;
		const int n = std::fscanf(f, "%llu", &v);
		std::fclose(f);
		return n == 1 && v > 0 ? (int64_t)v : -EINVAL;
	}

	int thread_info(int64_t tid, ThreadInfo *out) override
	{
		/* /proc/<tid> resolves threads too, not only group leaders. */
		const std::string dir = "/proc/" + std::to_string(tid);
		FILE *f = std::fopen((dir + "/status").c_str(), "re");
		if (!f)
			return errno == ENOENT ? -ESRCH : -errno;
		char line[256];
		bool found = false;
		while (std::fgets(line, sizeof(line), f)) {
			long long tgid;
			if (std::sscanf(line, "Tgid: %lld", &tgid) == 1) {
				out->tgid = tgid;
				found = true;
				break;
			}
		}
		std::fclose(f);
		if (!found)
			return -ESRCH;
		return read_comm(dir + "/comm", &out->comm) ? 0 : -ESRCH;
	}

	int list_threads(std::vector<std::pair<int64_t, ThreadInfo>> *out) override
	{
		DIR *procs = ::opendir("/proc");
		if (!procs)
			return -errno;
		while (const dirent *p = ::readdir(procs)) {
			char *end = nullptr;
			const long long pid = std::strtoll(p->d_name, &end, 10);
			if (pid <= 0 || *end)
				continue;
			const std::string tasks = std::string("/proc/") + p->d_name + "/task";
			DIR *td = ::opendir(tasks.c_str());
			if (!td)
				continue; /* gone meanwhile */
			while (const dirent *t = ::readdir(td)) {
				const long long tid = std::strtoll(t->d_name, &end, 10);
				if (tid <= 0 || *end)
					continue;
				ThreadInfo info;
				info.tgid = pid;
				if (read_comm(tasks + "/" + t->d_name + "/comm", &info.comm))
					out->emplace_back(tid, std::move(info));
			}
			::closedir(td);
		}
		::closedir(procs);
		return 0;
	}

	int64_t own_pid() override { return ::getpid(); }

	uint64_t clock_ns() override
	{
		struct timespec ts;
		clock_gettime(CLOCK_REALTIME, &ts);
		return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
	}

	uint32_t device_count() override
	{
		struct stat st;
		uint32_t n = 0;
		while (n < 65536 && ::stat(device_name(n).c_str(), &st) == 0)
			n++;
		return n;
	}

	std::string device_name(uint32_t index) const override
	{
		return m_dir + "/morvo" + std::to_string(index);
	}

private:
	static bool read_comm(const std::string &path, std::string *out)
	{
		FILE *f = std::fopen(path.c_str(), "re");
		if (!f)
			return false;
		char comm[64] = "";
		const bool ok = std::fgets(comm, sizeof(comm), f) != nullptr;
		std::fclose(f);
		comm[std::strcspn(comm, "\n")] = 0;
		*out = comm;
		return ok;
	}

	std::string m_dir;
};

} // namespace

std::unique_ptr<Backend> make_device_backend(const std::string &dev_dir)
{
	return std::make_unique<DeviceBackend>(dev_dir);
}

} // namespace morvo
