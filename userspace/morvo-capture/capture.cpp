/*
 * The capture loop and the queries: open and configure the devices, read
 * the rings in timestamp order, filter, print, and sum up on exit.
 *
 * One thread does everything; the only asynchronous input is the stop
 * request of a signal handler, a lock-free flag.
 */
#include "capture.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

#include "../../tools/schema_json.h"
#include "decoder.h"
#include "device_set.h"
#include "event_ports.h"
#include "format.h"
#include "names.h"
#include "ring_reader.h"

namespace capture {

namespace {

std::atomic<bool> g_stop{false};

void error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::fputs("morvo-capture: ", stderr);
	std::vfprintf(stderr, fmt, ap);
	std::fputc('\n', stderr);
	va_end(ap);
}

/* Why opening the devices failed, in the operator's terms. */
void report_open_error(const morvo::DeviceSet &devs, const Options &opts, int err)
{
	const std::string dev = devs.device_name(devs.failed_device());
	if (err == -ENOENT) {
		error("no morvo devices in %s (is the morvo module loaded?)", opts.dev_dir.c_str());
		return;
	}
	if (devs.failed_in_map()) {
		error("cannot map the ring of %s: %s", dev.c_str(), std::strerror(-err));
		return;
	}
	switch (-err) {
	case EACCES:
	case EPERM:
		error("cannot open %s: %s (the devices are for root only: run as root)", dev.c_str(),
		      std::strerror(-err));
		break;
	case ENXIO:
	case ENODEV:
		error("cannot open %s: %s (is the morvo module loaded?)", dev.c_str(), std::strerror(-err));
		break;
	case EBUSY:
		error("cannot open %s: %s (the driver's consumer limit is reached, or this process has it open)",
		      dev.c_str(), std::strerror(-err));
		break;
	default:
		error("cannot open %s: %s", dev.c_str(), std::strerror(-err));
	}
}

bool check(int r, const char *what)
{
	if (r >= 0)
		return true;
	error("cannot %s: %s", what, std::strerror(-r));
	return false;
}

int configure(morvo::DeviceSet &devs, const Options &o)
{
	if (o.snaplen && !check(devs.set_snaplen(*o.snaplen), "set the snaplen"))
		return -1;
	if (o.dynamic_snaplen && !check(devs.set_dynamic_snaplen(true), "enable the dynamic snaplen"))
		return -1;
	if (o.sampling && !check(devs.enable_sampling(*o.sampling), "enable sampling"))
		return -1;
	if (o.drop_failed && !check(devs.set_drop_failed(true), "drop failed system calls"))
		return -1;
	if (o.fullcapture_ports &&
	    !check(devs.set_fullcapture_port_range(o.fullcapture_ports->first, o.fullcapture_ports->second),
		   "set the full-capture port range"))
		return -1;
	if (o.statsd_port && !check(devs.set_statsd_port(*o.statsd_port), "set the statsd port"))
		return -1;

	if (o.syscalls_given) {
		for (uint32_t nr : o.syscalls)
			if (!check(devs.enable_syscall(nr), "enable a system call"))
				return -1;
	} else {
		for (uint32_t nr = 0; nr <= MORVO_SYSCALL_NR_MAX; nr++)
			if (!check(devs.enable_syscall(nr), "enable the system calls"))
				return -1;
	}
	/* Tracepoints last: nothing is recorded before the settings are in. */
	for (uint32_t id = 0; id < morvo::TRACEPOINT_COUNT; id++) {
		bool want = morvo::tracepoint_hooked_by_default(id);
		if (o.tracepoints_given) {
			want = false;
			for (uint32_t t : o.tracepoints)
				want |= t == id;
		}
		if (want && !check(devs.enable_tracepoint(id), "enable a tracepoint"))
			return -1;
	}
	return 0;
}

/* The user-space -p / -c filters, with what the system says about each
 * thread cached, refreshed by the events that change it. */
class ThreadFilter {
public:
	ThreadFilter(morvo::Backend &b, const Options &o) : m_backend(b), m_opts(o) {}

	bool active() const { return !m_opts.pids.empty() || !m_opts.comms.empty(); }

	/* Process events name the thread's process and command. */
	void learn(const morvo::DecodedEvent &ev)
	{
		const morvo::Value *pid = nullptr, *comm = nullptr;
		for (const morvo::Value &v : ev.params) {
			if (v.name() == "pid" && v.type == PARAM_PID && v.kind == morvo::ValueKind::sint)
				pid = &v;
			else if (v.name() == "comm" && v.kind == morvo::ValueKind::string)
				comm = &v;
		}
		if (pid && comm && !ev.is_enter())
			m_cache[ev.tid] = Entry{true, morvo::ThreadInfo{pid->i, std::string(comm->text)}};
	}

	bool keep(int64_t tid)
	{
		if (!active())
			return true;
		auto it = m_cache.find(tid);
		if (it == m_cache.end()) {
			Entry e;
			e.known = m_backend.thread_info(tid, &e.info) == 0;
			it = m_cache.emplace(tid, std::move(e)).first;
		}
		const Entry &e = it->second;
		if (!m_opts.pids.empty()) {
			bool match = false;
			for (int64_t p : m_opts.pids)
				match |= p == tid || (e.known && p == e.info.tgid);
			if (!match)
				return false;
		}
		if (!m_opts.comms.empty()) {
			bool match = false;
			for (const std::string &c : m_opts.comms)
				match |= e.known && c == e.info.comm;
			if (!match)
				return false;
		}
		return true;
	}

private:
	struct Entry {
		bool known = false;
		morvo::ThreadInfo info;
	};
	morvo::Backend &m_backend;
	const Options &m_opts;
	std::unordered_map<int64_t, Entry> m_cache;
};

void print_summary(const morvo::RingReader &reader, uint64_t printed, uint64_t corrupt)
{
	static const char *const labels[] = {
		"dr_buf",          "dr_buf_clone_fork_x", "dr_buf_execve_x", "dr_buf_connect_e",
		"dr_buf_connect_x", "dr_buf_open_e",       "dr_buf_open_x",   "dr_buf_dir_file_x",
		"dr_buf_other_x",  "dr_buf_close_exit",   "dr_buf_proc_exit", "dr_pf",
	};
	std::fprintf(stderr, "summary: %" PRIu64 " events printed", printed);
	if (corrupt)
		std::fprintf(stderr, ", %" PRIu64 " corrupt ring reads", corrupt);
	std::fputc('\n', stderr);
	for (size_t i = 0; i < reader.ring_count(); i++) {
		const morvo::RingView &r = reader.ring(i);
		const RingInfo *info = r.info;
		auto load = [](const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); };
		std::fprintf(stderr, "cpu %u: events=%" PRIu64 " read=%" PRIu64, r.cpu, load(&info->n_events),
			     reader.consumed(i));
		const uint64_t *drops = &info->n_drops_buffer;
		for (size_t k = 0; k < sizeof(labels) / sizeof(labels[0]); k++)
			std::fprintf(stderr, " %s=%" PRIu64, labels[k], load(drops + k));
		std::fprintf(stderr, " preemptions=%" PRIu64 " context_switches=%" PRIu64 "\n",
			     load(&info->n_preemptions), load(&info->n_context_switches));
	}
}

} // namespace

void request_stop()
{
	g_stop.store(true, std::memory_order_relaxed);
}

int run_capture(morvo::Backend &backend, const Options &opts, Workload *workload, FILE *out)
{
	morvo::DeviceSet devs(backend);
	const int r = devs.open();
	if (r < 0) {
		report_open_error(devs, opts, r);
		return EXIT_RUNTIME;
	}
	if (configure(devs, opts) < 0)
		return EXIT_RUNTIME;

	/*
	 * Our own writes of the output are system calls too: printing them
	 * would feed the capture with its own output, so they are left out.
	 */
	const long self = devs.caller_tid();

	morvo::RingReader reader(devs.rings());
	ThreadFilter filter(backend, opts);
	const auto start = std::chrono::steady_clock::now();
	auto idle_wait = std::chrono::microseconds(500);
	bool workload_done = workload == nullptr;
	uint64_t printed = 0, corrupt = 0;
	int status = EXIT_OK;
	std::string line;
	morvo::DecodedEvent ev;

	while (!g_stop.load(std::memory_order_relaxed)) {
		if (opts.duration &&
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= *opts.duration)
			break;
		morvo::EventRef ref;
		const int n = reader.next(&ref);
		if (n == -EBADMSG) {
			const morvo::RingFault &f = reader.fault();
			error("cpu %u: corrupt ring at offset %u (%s); skipping what it holds", f.cpu, f.offset,
			      f.reason);
			corrupt++;
			reader.resync(f.ring_index);
			continue;
		}
		if (n == -EAGAIN) {
			std::fflush(out);
			if (workload) {
				if (workload_done)
					break; /* the workload is over and its events are read */
				workload_done = !workload->step();
				continue;
			}
			std::this_thread::sleep_for(idle_wait);
			idle_wait = std::min(idle_wait * 2, std::chrono::microseconds(50000));
			continue;
		}
		idle_wait = std::chrono::microseconds(500);

		const int d = morvo::decode_event(ref.bytes, &ev);
		if (d == 0) {
			filter.learn(ev);
			if (ev.tid != self && filter.keep(ev.tid) &&
			    (opts.ports.empty() || morvo::event_has_port(ev, opts.ports))) {
				line.clear();
				if (opts.json)
					morvo::format_event_json(line, ref.cpu, ev);
				else
					morvo::format_event_text(line, ref.cpu, ev);
				if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
					if (errno != EPIPE) {
						error("cannot write the output: %s", std::strerror(errno));
						status = EXIT_RUNTIME;
					}
					reader.consume();
					break;
				}
				printed++;
			}
		}
		reader.consume();
		if (opts.count && printed >= *opts.count)
			break;
	}
	if (std::fflush(out) != 0 && errno != EPIPE && status == EXIT_OK) {
		error("cannot write the output: %s", std::strerror(errno));
		status = EXIT_RUNTIME;
	}
	print_summary(reader, printed, corrupt);
	return status;
}

int run_versions(morvo::Backend &backend, const Options &opts, FILE *out)
{
	morvo::DeviceSet devs(backend);
	morvo::OpenOptions o;
	o.map_rings = false;
	const int r = devs.open(o);
	if (r < 0) {
		report_open_error(devs, opts, r);
		return EXIT_RUNTIME;
	}
	std::string driver;
	uint64_t api = 0, schema = 0;
	if (!check(devs.driver_version(&driver), "read the driver version") ||
	    !check(devs.api_version(&api), "read the API version") ||
	    !check(devs.schema_version(&schema), "read the schema version"))
		return EXIT_RUNTIME;
	char api_text[64], schema_text[64];
	std::snprintf(api_text, sizeof(api_text), "%" PRIu64 ".%" PRIu64 ".%" PRIu64, MORVO_VERSION_MAJOR(api),
		      MORVO_VERSION_MINOR(api), MORVO_VERSION_PATCH(api));
	std::snprintf(schema_text, sizeof(schema_text), "%" PRIu64 ".%" PRIu64 ".%" PRIu64,
		      MORVO_VERSION_MAJOR(schema), MORVO_VERSION_MINOR(schema), MORVO_VERSION_PATCH(schema));
	if (opts.json) {
		std::string line = "{\"driver\": ";
		morvo::json_string(line, driver);
		line += ", \"api\": ";
		morvo::json_string(line, api_text);
		line += ", \"schema\": ";
		morvo::json_string(line, schema_text);
		line += ", \"decoder_schema\": ";
		morvo::json_string(line, PPM_SCHEMA_VERSION_STRING);
		line += "}\n";
		std::fputs(line.c_str(), out);
	} else {
		std::fprintf(out, "driver %s\napi %s\nschema %s\ndecoder schema %s\n", driver.c_str(), api_text,
			     schema_text, PPM_SCHEMA_VERSION_STRING);
	}
	if (schema != MORVO_SCHEMA_VERSION_PACKED)
		error("warning: the driver's schema %s is not the %s this tool decodes", schema_text,
		      PPM_SCHEMA_VERSION_STRING);
	return std::fflush(out) == 0 ? EXIT_OK : EXIT_RUNTIME;
}

int run_proclist(morvo::Backend &backend, const Options &opts, FILE *out)
{
	morvo::DeviceSet devs(backend);
	morvo::OpenOptions o;
	o.map_rings = false;
	const int r = devs.open(o);
	if (r < 0) {
		report_open_error(devs, opts, r);
		return EXIT_RUNTIME;
	}
	std::vector<ProclistEntry> list;
	if (!check(devs.proclist(&list), "read the process list"))
		return EXIT_RUNTIME;
	if (!opts.json)
		std::fprintf(out, "%10s %12s %12s\n", "pid", "utime", "stime");
	for (const ProclistEntry &e : list) {
		if (opts.json)
			std::fprintf(out, "{\"pid\": %" PRId64 ", \"utime\": %" PRIu64 ", \"stime\": %" PRIu64 "}\n",
				     (int64_t)e.pid, (uint64_t)e.utime, (uint64_t)e.stime);
		else
			std::fprintf(out, "%10" PRId64 " %12" PRIu64 " %12" PRIu64 "\n", (int64_t)e.pid,
				     (uint64_t)e.utime, (uint64_t)e.stime);
	}
	return std::fflush(out) == 0 ? EXIT_OK : EXIT_RUNTIME;
}

int run_schema(FILE *out)
{
	const std::string doc = schema_json_document();
	if (std::fwrite(doc.data(), 1, doc.size(), out) != doc.size() || std::fflush(out) != 0) {
		error("cannot write the schema: %s", std::strerror(errno));
		return EXIT_RUNTIME;
	}
	return EXIT_OK;
}

} // namespace capture
