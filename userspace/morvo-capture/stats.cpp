/*
 * --stats: the driver's view of a running capture, per CPU, refreshed every
 * second: events per second, drops per second by category, and how full
 * the ring was when the second ended. Events are consumed unread so that
 * the rings keep flowing; the numbers are the driver's own counters.
 *
 * Single-threaded; stops on a signal, --duration, -n reports, or when the
 * simulator's workload is over.
 */
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture.h"
#include "device_set.h"
#include "drop_counters.h"
#include "progress.h"
#include "ring_reader.h"

namespace capture {

namespace {

/* The counters shown: the drop counters of the library's table. */
using morvo::DROP_COUNTER_COUNT;
using morvo::DROP_COUNTERS;

struct Sample {
	uint64_t events = 0;
	uint64_t drops[DROP_COUNTER_COUNT] = {};
};

uint64_t load(const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

Sample sample(const RingInfo *info)
{
	Sample s;
	s.events = load(&info->n_events);
	for (size_t k = 0; k < DROP_COUNTER_COUNT; k++)
		s.drops[k] = load(&(info->*DROP_COUNTERS[k].field));
	return s;
}

/* Bytes published but not yet consumed, as a share of the ring. */
double fill_percent(const morvo::RingView &r)
{
	const uint32_t head = __atomic_load_n(&r.info->head, __ATOMIC_ACQUIRE);
	const uint32_t tail = __atomic_load_n(&r.info->tail, __ATOMIC_RELAXED);
	if (r.size == 0 || head >= r.size || tail >= r.size)
		return 0;
	return 100.0 * (double)((head + r.size - tail) % r.size) / (double)r.size;
}

void report(FILE *out, bool json, double t, const morvo::RingView &r, const Sample &now, const Sample &before,
	    double secs)
{
	const double rate = (double)(now.events - before.events) / secs;
	std::string line;
	char buf[128];
	if (json) {
		std::snprintf(buf, sizeof(buf), "{\"t\": %.3f, \"cpu\": %u, \"events_per_s\": %.1f, \"fill_pct\": %.1f, \"drops_per_s\": {",
			      t, r.cpu, rate, fill_percent(r));
		line = buf;
		for (size_t k = 0; k < DROP_COUNTER_COUNT; k++) {
			std::snprintf(buf, sizeof(buf), "%s\"%s\": %.1f", k ? ", " : "", DROP_COUNTERS[k].label,
				      (double)(now.drops[k] - before.drops[k]) / secs);
			line += buf;
		}
		line += "}}\n";
	} else {
		std::snprintf(buf, sizeof(buf), "%8.1fs cpu %-3u %10.0f ev/s  fill %5.1f%%  drops/s:", t, r.cpu, rate,
			      fill_percent(r));
		line = buf;
		for (size_t k = 0; k < DROP_COUNTER_COUNT; k++) {
			std::snprintf(buf, sizeof(buf), " %s=%.0f", DROP_COUNTERS[k].label,
				      (double)(now.drops[k] - before.drops[k]) / secs);
			line += buf;
		}
		line += '\n';
	}
	std::fputs(line.c_str(), out);
}

} // namespace

int run_stats(morvo::Backend &backend, const Options &opts, Workload *workload, FILE *out)
{
	morvo::DeviceSet devs(backend);
	const int r = devs.open();
	if (r < 0) {
		report_open_error(devs, opts, r);
		return EXIT_RUNTIME;
	}
	if (configure_devices(devs, opts) < 0)
		return EXIT_RUNTIME;
	morvo::RingReader reader(devs.rings());
	std::vector<Sample> last(reader.ring_count());
	for (size_t i = 0; i < reader.ring_count(); i++)
		last[i] = sample(reader.ring(i).info);

	const auto start = std::chrono::steady_clock::now();
	auto last_report = start;
	uint64_t reports = 0;
	bool workload_done = workload == nullptr;
	for (;;) {
		const bool stop = stop_requested() ||
				  (opts.duration && std::chrono::duration<double>(std::chrono::steady_clock::now() -
										   start).count() >= *opts.duration);
		/* Consume whatever is published, without decoding it. */
		morvo::EventRef ref;
		int n;
		while ((n = reader.next(&ref)) != -EAGAIN) {
			if (n == -EBADMSG)
				reader.resync(reader.fault().ring_index);
			else
				reader.consume();
		}
		if (workload && !workload_done)
			workload_done = !workload->step();
		const auto now = std::chrono::steady_clock::now();
		const double secs = std::chrono::duration<double>(now - last_report).count();
		const bool last_round = stop || (workload && workload_done);
		if (secs >= 1.0 || (last_round && secs > 0)) {
			const double t = std::chrono::duration<double>(now - start).count();
			for (size_t i = 0; i < reader.ring_count(); i++) {
				const Sample s = sample(reader.ring(i).info);
				report(out, opts.json, t, reader.ring(i), s, last[i], secs);
				last[i] = s;
			}
			std::fflush(out);
			last_report = now;
			reports++;
			if (opts.count && reports >= *opts.count)
				break;
		}
		if (last_round)
			break;
		if (!workload)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return std::fflush(out) == 0 ? EXIT_OK : EXIT_RUNTIME;
}

} // namespace capture
