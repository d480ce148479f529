/*
 * What the guest benchmarks share (bench_guest.cpp, bench_macro.cpp): the
 * clock, tracefs, and the periodic reader thread that drains a tracer's
 * buffers on CPU 1 while a workload runs on CPU 0.
 */
#ifndef MORVO_TESTS_VM_VMBENCH_H
#define MORVO_TESTS_VM_VMBENCH_H

#include <time.h>

#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "vmcapture.h"

namespace vmb {

inline const std::string TRACING = "/sys/kernel/tracing/";
constexpr useconds_t READER_PERIOD_US = 1000;

inline uint64_t mono_ns()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (uint64_t)ts.tv_sec * 1000000000ull + (uint64_t)ts.tv_nsec;
}

/*
 * A reader thread on CPU 1 for the duration of a timed run: every period it
 * calls `drain` until that finds nothing, and once more at the end.
 */
class PeriodicReader {
public:
	explicit PeriodicReader(std::function<bool()> drain) : m_drain(std::move(drain))
	{
		m_thread = std::thread([this] {
			vmt::pin_to_cpu(1);
			for (;;) {
				while (m_drain())
					;
				if (m_stop.load(std::memory_order_acquire))
					break;
				usleep(READER_PERIOD_US);
			}
			while (m_drain())
				;
		});
	}
	~PeriodicReader() { stop(); }
	void stop()
	{
		if (!m_thread.joinable())
			return;
		m_stop.store(true, std::memory_order_release);
		m_thread.join();
	}

private:
	std::function<bool()> m_drain;
	std::atomic<bool> m_stop{false};
	std::thread m_thread;
};

/* Entries ftrace holds over all CPUs, from per_cpu/cpuN/stats. */
inline uint64_t ftrace_stat(const char *what)
{
	uint64_t sum = 0;
	for (int cpu = 0; cpu < vmt::possible_cpus(); cpu++) {
		std::istringstream in(vmt::read_file(TRACING + "per_cpu/cpu" + std::to_string(cpu) + "/stats"));
		std::string line;
		while (std::getline(in, line))
			if (line.rfind(what, 0) == 0)
				sum += std::strtoull(line.c_str() + strlen(what), nullptr, 10);
	}
	return sum;
}

} // namespace vmb

#endif
