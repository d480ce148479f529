/*
 * A consumer of the real driver for the guest tests, on the consumer
 * library: open every device, map every ring, configure, then drain what
 * the rings hold into owned copies that decode on demand.
 *
 * The driver's consumer is the thread that opens the devices: construct and
 * open() a Consumer in the thread that is meant to be the consumer. Drain
 * from one thread at a time.
 */
#ifndef MORVO_TESTS_VM_VMCAPTURE_H
#define MORVO_TESTS_VM_VMCAPTURE_H

#include <functional>
#include <memory>

#include "backend.h"
#include "decoder.h"
#include "device_set.h"
#include "ring_reader.h"
#include "tables/arm64_syscalls.h"
#include "tables/event_types.h"
#include "vmtest.h"

namespace vmt {

/* Tracepoint ids of the control commands. */
enum : uint32_t {
	TP_SYS_ENTER = 0,
	TP_SYS_EXIT = 1,
	TP_PROC_EXIT = 2,
	TP_SWITCH = 3,
	TP_SIGNAL = 6,
	TP_FORK = 7,
	TP_EXEC = 8,
};

/* Native (arm64) system-call numbers. */
using namespace arm64;

/* One recorded event, copied out of the ring. */
struct Event {
	uint32_t cpu = 0;
	std::vector<uint8_t> rec;

	uint64_t ts() const { return load<uint64_t>(0); }
	int64_t tid() const { return (int64_t)load<uint64_t>(8); }
	uint32_t len() const { return load<uint32_t>(16); }
	uint16_t type() const { return load<uint16_t>(20); }
	uint32_t nparams() const { return load<uint32_t>(22); }

	/* The record decoded with the driver's schema; fails the test when it
	 * does not decode cleanly. Views in the result point into `rec`. */
	morvo::DecodedEvent decode() const
	{
		morvo::DecodedEvent d;
		const int r = morvo::decode_event(std::span<const uint8_t>(rec.data(), rec.size()), &d);
		if (r != 0 || d.error)
			fail(__FILE__, __LINE__,
			     "event " + std::to_string(type()) + " does not decode: " + (d.error ? d.error : "EBADMSG"));
		return d;
	}

	morvo::Value param(const char *name) const
	{
		morvo::DecodedEvent d = decode();
		for (const morvo::Value &v : d.params)
			if (v.name() == name) {
				if (v.kind == morvo::ValueKind::malformed)
					fail(__FILE__, __LINE__, std::string("parameter ") + name + " malformed: " + v.error);
				return v;
			}
		fail(__FILE__, __LINE__, "event " + std::to_string(type()) + " has no parameter " + name);
	}

	int64_t i(const char *name) const
	{
		const morvo::Value v = param(name);
		return v.kind == morvo::ValueKind::sint ? v.i : (int64_t)v.u;
	}
	uint64_t u(const char *name) const
	{
		const morvo::Value v = param(name);
		return v.kind == morvo::ValueKind::sint ? (uint64_t)v.i : v.u;
	}
	std::string text(const char *name) const { return std::string(param(name).text); }
	/* The parameter's bytes as recorded. */
	std::string raw(const char *name) const
	{
		const morvo::Value v = param(name);
		return std::string((const char *)v.raw.data(), v.raw.size());
	}

private:
	template <typename T> T load(size_t off) const
	{
		T v;
		std::memcpy(&v, rec.data() + off, sizeof(T));
		return v;
	}
};

using Events = std::vector<Event>;

/* The events matching `pred`. */
inline Events select(const Events &all, const std::function<bool(const Event &)> &pred)
{
	Events out;
	for (const Event &e : all)
		if (pred(e))
			out.push_back(e);
	return out;
}

inline Events of_type(const Events &all, uint16_t type)
{
	return select(all, [type](const Event &e) { return e.type() == type; });
}

inline Events of_tid(const Events &all, int64_t tid)
{
	return select(all, [tid](const Event &e) { return e.tid() == tid; });
}

/* Generic syscall events (1) of one native number. */
inline Events generic_of(const Events &all, uint32_t nr)
{
	return select(all, [nr](const Event &e) { return e.type() == PPME_SYSCALL_X && e.u("nativeID") == nr; });
}

/* "type:count type:count ..." for failure messages. */
inline std::string summary(const Events &all)
{
	std::vector<std::pair<uint16_t, int>> counts;
	for (const Event &e : all) {
		bool found = false;
		for (auto &c : counts)
			if (c.first == e.type()) {
				c.second++;
				found = true;
			}
		if (!found)
			counts.push_back({e.type(), 1});
	}
	std::string s;
	for (auto &c : counts)
		s += std::to_string(c.first) + ":" + std::to_string(c.second) + " ";
	return s.empty() ? "(no events)" : s;
}

/* Sum of one RingInfo counter over the consumer's rings. */
using Counter = uint64_t RingInfo::*;

class Consumer {
public:
	Consumer() : m_backend(morvo::make_device_backend()), m_set(*m_backend) {}

	/* Opens and maps every device: 0 or -errno. */
	int open()
	{
		const int r = m_set.open();
		if (r == 0)
			m_reader = morvo::RingReader(m_set.rings());
		return r;
	}
	void close() { m_set.close(); }

	morvo::DeviceSet &set() { return m_set; }

	/* Enables tracepoints and system calls; fails the test on an error. */
	void enable(std::initializer_list<uint32_t> tps, std::initializer_list<uint32_t> syscalls)
	{
		for (uint32_t tp : tps)
			CHECK_EQ(m_set.enable_tracepoint(tp), 0);
		for (uint32_t nr : syscalls)
			CHECK_EQ(m_set.enable_syscall(nr), 0);
	}

	/* Moves every complete event out of the rings (oldest first). */
	Events drain()
	{
		Events out;
		drain_into(out);
		return out;
	}

	/* Appends what the rings hold; returns how many events were added. */
	size_t drain_into(Events &out)
	{
		size_t n = 0;
		for (;;) {
			morvo::EventRef ref;
			const int r = m_reader.next(&ref);
			if (r == -EAGAIN)
				return n;
			if (r != 0)
				fail(__FILE__, __LINE__,
				     std::string("ring of CPU ") + std::to_string(m_reader.fault().cpu) +
					     " corrupt: " + m_reader.fault().reason);
			out.push_back(Event{ref.cpu, std::vector<uint8_t>(ref.bytes.begin(), ref.bytes.end())});
			m_reader.consume();
			n++;
		}
	}

	uint64_t total(Counter c) const
	{
		uint64_t sum = 0;
		for (const morvo::RingView &r : m_set.rings())
			sum += __atomic_load_n(&(r.info->*c), __ATOMIC_RELAXED);
		return sum;
	}

	std::vector<morvo::RingView> rings() const { return m_set.rings(); }

private:
	std::unique_ptr<morvo::Backend> m_backend;
	morvo::DeviceSet m_set;
	morvo::RingReader m_reader;
};

} // namespace vmt

#endif
