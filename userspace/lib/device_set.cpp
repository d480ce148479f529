/*
 * Opening, mapping and controlling one consumer's devices.
 */
#include "device_set.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace morvo {

namespace {

/* The info page is one page of the running kernel (4 or 16 KiB on arm64). */
const size_t PAGE = (size_t)sysconf(_SC_PAGESIZE);
/* The driver's ring sizes: powers of two from 16 KiB; offsets are 32-bit. */
constexpr uint64_t MIN_RING = 16384;
// Doubled for the data mapping this reaches 2^32, so sizes are kept in 64 bits; the ring size
// alone still fits the 32-bit field that rings() fills.
constexpr uint64_t MAX_RING = 1ull << 31;

bool valid_ring_size(uint64_t s)
{
	// A power of two has a single bit set, so s & (s - 1) clears it to zero: 16384 passes, 24576
	// leaves 16384 and fails. Zero is already refused by the lower bound.
	return s >= MIN_RING && s <= MAX_RING && (s & (s - 1)) == 0;
}

} // namespace

int DeviceSet::open(const OpenOptions &opts)
{
	// Reopening drops the previous handles and mappings first. close() leaves m_failed and
	// m_failed_in_map alone, so both still describe a failure after the cleanup below.
	close();
	m_failed_in_map = false;
	uint32_t index = 0;
	for (;; index++) {
		const int h = m_backend.open(index);
		if (h == -ENOENT)
			break;
		if (h == -ENODEV)
			continue; /* a possible CPU without a ring */
		if (h < 0) {
			m_failed = index;
			close();
			return h;
		}
		m_devices.push_back(Device{index, h});
		if (!opts.map_rings)
			break;
	}
	// In a full open the index counts skipped CPUs too: with nodes 0 and 2 usable and 1 giving
	// -ENODEV, it ends at 3 for two devices. A control-only open stops at its first usable node,
	// so the backend has to count.
	m_device_count = opts.map_rings ? index : m_backend.device_count();
	if (m_devices.empty()) {
		m_failed = 0;
		return index == 0 ? -ENOENT : -ENODEV;
	}
	if (!opts.map_rings)
		return 0;

	uint64_t hint = opts.buffer_size;
	if (hint == 0) {
		const int64_t h = m_backend.buffer_size_hint();
		// An unreadable hint becomes 0, which is no valid ring size, so map_ring() goes straight
		// to probing.
		hint = h > 0 ? (uint64_t)h : 0;
	}
	for (Device &d : m_devices) {
		const int r = map_ring(d, hint);
		if (r < 0) {
			// Read before close(), which clears the vector that d refers into.
			m_failed = d.index;
			m_failed_in_map = true;
			close();
			return r;
		}
		// The size that worked for this ring is tried first on the next, which normally spares it
		// the probing.
		hint = m_buffer_size;
	}
	return 0;
}

int DeviceSet::try_map_data(Device &d, uint64_t size)
{
	void *p = nullptr;
	const int r = m_backend.map(d.handle, 2 * size, false, &p);
	if (r < 0)
		return r;
	// Set only once the mapping succeeded: close() takes a non-null pointer as the sign that there
	// is something to unmap.
	d.data = (const uint8_t *)p;
	m_buffer_size = size;
	return 0;
}

int DeviceSet::map_ring(Device &d, uint64_t hint)
{
	void *p = nullptr;
	int r = m_backend.map(d.handle, PAGE, true, &p);
	if (r < 0)
		return r;
	// Stored before the data mapping is tried, so that close() releases this page if the rest
	// fails.
	d.info = (RingInfo *)p;

	/*
	 * The data mapping must be exactly twice the consumer's ring size,
	 * which the driver does not report: the size the module parameter
	 * shows is right unless it was changed after the consumer was made,
	 * and the driver refuses every other length with EIO.
	 */
	if (valid_ring_size(hint)) {
		r = try_map_data(d, hint);
		// Only -EIO means a wrong length; success or another error ends the search, as further
		// sizes would not help.
		if (r != -EIO)
			return r;
	}
	// At most 18 sizes, 2^14 to 2^31; the one already refused as the hint is skipped.
	for (uint64_t size = MIN_RING; size <= MAX_RING; size *= 2) {
		if (size == hint)
			continue;
		r = try_map_data(d, size);
		if (r != -EIO)
			return r;
	}
	return -EIO;
}

void DeviceSet::close()
{
	// The unmapping needs m_buffer_size, so it is reset only after the loop. A second call finds
	// no devices and does nothing.
	for (Device &d : m_devices) {
		if (d.data)
			m_backend.unmap(const_cast<uint8_t *>(d.data), 2 * m_buffer_size);
		if (d.info)
			m_backend.unmap(d.info, PAGE);
		m_backend.close(d.handle);
	}
	m_devices.clear();
	m_device_count = 0;
	m_buffer_size = 0;
}

// The views borrow the mappings and are valid only until the next close() or open(). A
// control-only open yields none.
std::vector<RingView> DeviceSet::rings() const
{
	std::vector<RingView> out;
	for (const Device &d : m_devices)
		if (d.info && d.data)
			out.push_back(RingView{d.info, d.data, (uint32_t)m_buffer_size, d.index});
	return out;
}

long DeviceSet::control(unsigned long cmd, unsigned long arg)
{
	if (m_devices.empty())
		return -EBADF;
	return m_backend.ioctl(m_devices.front().handle, cmd, arg);
}

long DeviceSet::query(unsigned long cmd, void *buf, size_t len)
{
	if (m_devices.empty())
		return -EBADF;
	return m_backend.ioctl_buffer(m_devices.front().handle, cmd, buf, len);
}

// Folds any non-negative ioctl result into 0; callers that need the value itself, such as
// ns_tid(), return control() directly.
static int result(long r) { return r < 0 ? (int)r : 0; }

int DeviceSet::enable_syscall(uint32_t nr) { return result(control(PPM_IOCTL_ENABLE_SYSCALL, nr)); }
int DeviceSet::disable_syscall(uint32_t nr) { return result(control(PPM_IOCTL_DISABLE_SYSCALL, nr)); }
int DeviceSet::enable_tracepoint(uint32_t id) { return result(control(PPM_IOCTL_ENABLE_TP, id)); }
int DeviceSet::disable_tracepoint(uint32_t id) { return result(control(PPM_IOCTL_DISABLE_TP, id)); }
int DeviceSet::set_snaplen(uint32_t snaplen) { return result(control(PPM_IOCTL_SET_SNAPLEN, snaplen)); }

int DeviceSet::set_dynamic_snaplen(bool on)
{
	return result(control(on ? PPM_IOCTL_ENABLE_DYNAMIC_SNAPLEN : PPM_IOCTL_DISABLE_DYNAMIC_SNAPLEN, 0));
}

int DeviceSet::enable_sampling(uint32_t ratio)
{
	return result(control(PPM_IOCTL_ENABLE_DROPPING_MODE, ratio));
}

int DeviceSet::disable_sampling() { return result(control(PPM_IOCTL_DISABLE_DROPPING_MODE, 0)); }

int DeviceSet::set_drop_failed(bool on)
{
	return result(control(on ? PPM_IOCTL_ENABLE_DROP_FAILED : PPM_IOCTL_DISABLE_DROP_FAILED, 0));
}

int DeviceSet::set_fullcapture_port_range(uint16_t first, uint16_t last)
{
	// Both ports travel in one argument, the first in the low 16 bits: 80 to 443 becomes
	// 0x01bb0050.
	return result(control(PPM_IOCTL_SET_FULLCAPTURE_PORT_RANGE, (unsigned long)first | ((unsigned long)last << 16)));
}

int DeviceSet::set_statsd_port(uint16_t port) { return result(control(PPM_IOCTL_SET_STATSD_PORT, port)); }

int DeviceSet::skip_thread_group(int32_t pid)
{
	// Going through uint32_t keeps a negative pid from being sign-extended into the upper half of
	// a 64-bit argument.
	return result(control(PPM_IOCTL_SET_SKIP_TGID, (uint32_t)pid));
}

int DeviceSet::set_wakeup_watermark(uint64_t bytes)
{
	return result(control(PPM_IOCTL_SET_WAKEUP_WATERMARK, bytes));
}

int DeviceSet::wait(int timeout_ms)
{
	if (m_devices.empty())
		return -EBADF;
	if (m_cannot_wait)
		return -EOPNOTSUPP;
	std::vector<int> handles;
	for (const Device &d : m_devices)
		handles.push_back(d.handle);
	const int r = m_backend.wait(handles, timeout_ms);
	// Remembered so that later calls return at once instead of polling a driver that cannot wait.
	m_cannot_wait = r == -EOPNOTSUPP;
	return r;
}

long DeviceSet::ns_tid(int32_t tid) { return control(PPM_IOCTL_GET_NS_TID, (uint32_t)tid); }
long DeviceSet::ns_pid(int32_t tid) { return control(PPM_IOCTL_GET_NS_PID, (uint32_t)tid); }
long DeviceSet::caller_tid() { return control(PPM_IOCTL_GET_CALLER_TID, 0); }
long DeviceSet::caller_pid() { return control(PPM_IOCTL_GET_CALLER_PID, 0); }

int DeviceSet::driver_version(std::string *out)
{
	/* Room beyond the 14 bytes: the text is cut at its NUL, never read past. */
	char buf[64] = {};
	const long r = query(PPM_IOCTL_GET_DRIVER_VERSION, buf, sizeof(buf));
	if (r < 0)
		return (int)r;
	buf[sizeof(buf) - 1] = 0;
	*out = buf;
	return 0;
}

int DeviceSet::api_version(uint64_t *out)
{
	return result(query(PPM_IOCTL_GET_API_VERSION, out, sizeof(*out)));
}

int DeviceSet::schema_version(uint64_t *out)
{
	return result(query(PPM_IOCTL_GET_SCHEMA_VERSION, out, sizeof(*out)));
}

int DeviceSet::tracepoint_hits(std::vector<uint64_t> *out)
{
	/* The driver writes one slot per possible CPU number, and a device
	 * node exists for each of them. */
	const uint32_t n = m_device_count;
	// At least one slot, so the buffer is never empty; slots the driver leaves unwritten read as
	// 0.
	out->assign(n ? n : 1, 0);
	return result(query(PPM_IOCTL_GET_TRACEPOINT_HITS, out->data(), out->size() * sizeof(uint64_t)));
}

int DeviceSet::proclist(std::vector<ProclistEntry> *out)
{
	uint64_t cap = 256;
	// The thread count can grow between two calls, so each retry adds slack to the count just
	// reported: 1000 threads give room for 1266. The tries are bounded, ending in -ENOSPC.
	for (int tries = 0; tries < 8; tries++) {
		std::vector<uint8_t> buf(MORVO_PROCLIST_HEADER_LEN + cap * MORVO_PROCLIST_ENTRY_LEN);
		ProclistInfo hdr{0, cap};
		std::memcpy(buf.data(), &hdr, sizeof(hdr));
		const long r = query(PPM_IOCTL_GET_PROCLIST, buf.data(), buf.size());
		// Copied back before the result is checked, because on -ENOSPC the header's count sizes
		// the next try.
		std::memcpy(&hdr, buf.data(), sizeof(hdr));
		if (r == -ENOSPC) {
			/* The driver wants strictly more room than there are threads. */
			cap = hdr.n_entries + hdr.n_entries / 4 + 16;
			if (cap > MORVO_PROCLIST_MAX_ENTRIES)
				cap = MORVO_PROCLIST_MAX_ENTRIES;
			continue;
		}
		if (r < 0)
			return (int)r;
		// Bounds the count before it is used to size the copy out of buf.
		if (hdr.n_entries >= cap)
			return -EPROTO;
		out->resize(hdr.n_entries);
		std::memcpy(out->data(), buf.data() + MORVO_PROCLIST_HEADER_LEN, hdr.n_entries * MORVO_PROCLIST_ENTRY_LEN);
		return 0;
	}
	return -ENOSPC;
}

} // namespace morvo
