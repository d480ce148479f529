/*
 * One consumer's view of the driver: every device opened, every ring
 * mapped, and the control commands as typed calls.
 *
 * The driver resets a consumer's settings whenever one more of its devices
 * is opened, so open() opens them all first and the settings calls come
 * after it. The consumer is the opening thread: call open() and close()
 * from one thread; the control calls may come from any thread, one at a
 * time.
 *
 * Results are 0 (or the command's non-negative result) or a negative errno.
 */
#ifndef MORVO_USER_DEVICE_SET_H
#define MORVO_USER_DEVICE_SET_H

#include <cstdint>
#include <string>
#include <vector>

#include "backend.h"
#include "morvo_abi.h"
#include "morvo_ioctl.h"
#include "ring_reader.h"

namespace morvo {

struct OpenOptions {
	/* Map the rings (a capture); a query needs only one open device. */
	bool map_rings = true;
	/* Ring data size; 0 finds it out (the backend's hint, then probing). */
	uint64_t buffer_size = 0;
};

class DeviceSet {
public:
	explicit DeviceSet(Backend &backend) : m_backend(backend) {}
	~DeviceSet() { close(); }
	DeviceSet(const DeviceSet &) = delete;
	DeviceSet &operator=(const DeviceSet &) = delete;

	/*
	 * Opens devices 0, 1, ... until one does not exist, then maps each
	 * ring. A device whose CPU has no ring (offline when the consumer was
	 * created, -ENODEV) is skipped. -ENOENT means there is no device at all.
	 * On failure everything opened is closed again and failed_device()
	 * names the device that failed.
	 */
	[[nodiscard]] int open(const OpenOptions &opts = {});
	void close();

	bool is_open() const { return !m_devices.empty(); }
	/* Device numbers seen (possible CPUs), whether opened or skipped. */
	uint32_t device_count() const { return m_device_count; }
	uint64_t buffer_size() const { return m_buffer_size; }
	std::vector<RingView> rings() const;
	uint32_t failed_device() const { return m_failed; }
	/* Whether that device opened but could not be mapped. */
	bool failed_in_map() const { return m_failed_in_map; }
	std::string device_name(uint32_t index) const { return m_backend.device_name(index); }

	/* Capture selection. */
	[[nodiscard]] int enable_syscall(uint32_t nr);
	[[nodiscard]] int disable_syscall(uint32_t nr);
	[[nodiscard]] int enable_tracepoint(uint32_t id);
	[[nodiscard]] int disable_tracepoint(uint32_t id);
	[[nodiscard]] int set_snaplen(uint32_t snaplen);
	[[nodiscard]] int set_dynamic_snaplen(bool on);
	/* Sampling ("dropping mode"): ratio 1, 2, 4, ... 128. */
	[[nodiscard]] int enable_sampling(uint32_t ratio);
	[[nodiscard]] int disable_sampling();
	[[nodiscard]] int set_drop_failed(bool on);
	[[nodiscard]] int set_fullcapture_port_range(uint16_t first, uint16_t last);
	[[nodiscard]] int set_statsd_port(uint16_t port);
	/* The driver leaves out the thread group of `pid` (a process or thread
	 * id as this process sees it, Backend::own_pid() for ourselves; 0:
	 * none) and the switches into it; -ESRCH when we see no such task,
	 * -ENOTTY from a driver without the command. */
	[[nodiscard]] int skip_thread_group(int32_t pid);

	/* Bytes a ring holds before wait() wakes for it (1 to the ring size
	 * less one; the driver's default is a quarter of the ring); -ENOTTY
	 * from a driver without readiness. */
	[[nodiscard]] int set_wakeup_watermark(uint64_t bytes);
	/* Sleeps until a ring holds the watermark or `timeout_ms` passes (the
	 * devices' poll): the number of rings ready, 0 at the timeout or on a
	 * signal, -EOPNOTSUPP when the driver or backend cannot wait so (then
	 * every later call says so at once: sleep and look again instead). */
	[[nodiscard]] int wait(int timeout_ms);

	/* Thread ids: a thread's ids in its own pid namespace, the caller's. */
	[[nodiscard]] long ns_tid(int32_t tid);
	[[nodiscard]] long ns_pid(int32_t tid);
	[[nodiscard]] long caller_tid();
	[[nodiscard]] long caller_pid();

	/* Queries. */
	[[nodiscard]] int driver_version(std::string *out);
	[[nodiscard]] int api_version(uint64_t *out);
	[[nodiscard]] int schema_version(uint64_t *out);
	/* One counter per device number; devices of impossible CPUs read 0. */
	[[nodiscard]] int tracepoint_hits(std::vector<uint64_t> *out);
	/* Every thread with its CPU times; grows its buffer until all fit. */
	[[nodiscard]] int proclist(std::vector<ProclistEntry> *out);

private:
	struct Device {
		uint32_t index;
		int handle;
		RingInfo *info = nullptr;
		const uint8_t *data = nullptr;
	};

	[[nodiscard]] int map_ring(Device &d, uint64_t hint);
	[[nodiscard]] int try_map_data(Device &d, uint64_t size);
	[[nodiscard]] long control(unsigned long cmd, unsigned long arg);
	[[nodiscard]] long query(unsigned long cmd, void *buf, size_t len);

	Backend &m_backend;
	std::vector<Device> m_devices;
	uint32_t m_device_count = 0;
	uint64_t m_buffer_size = 0;
	uint32_t m_failed = 0;
	bool m_failed_in_map = false;
	bool m_cannot_wait = false;
};

} // namespace morvo

#endif
