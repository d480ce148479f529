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
#include <unistd.h>
#include <unordered_map>

#include "../../tools/schema_json.h"
#include "capture_file.h"
#include "decoder.h"
#include "device_set.h"
#include "event_ports.h"
#include "format.h"
#include "format_fs.h"
#include "names.h"
#include "progress.h"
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

} // namespace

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

int configure_devices(morvo::DeviceSet &devs, const Options &o)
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

namespace {

/* The user-space filters (-p, --tid, -c, --event-name, --port), with what the system
 * says about each thread cached, refreshed by the events that change it.
 * Without a backend (reading a file) only what the events said is known. */
class EventFilter {
public:
	EventFilter(morvo::Backend *b, const Options &o) : m_backend(b), m_opts(o) {}

	bool thread_filters() const { return !m_opts.pids.empty() || !m_opts.comms.empty(); }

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

	bool keep(const morvo::DecodedEvent &ev)
	{
		if (!m_opts.event_names.empty()) {
			bool match = false;
			for (const std::string &n : m_opts.event_names)
				match |= ev.info && n == ev.info->name;
			if (!match)
				return false;
		}
		if (!m_opts.ports.empty() && !morvo::event_has_port(ev, m_opts.ports))
			return false;
		if (!m_opts.tids.empty()) {
			bool match = false;
			for (int64_t t : m_opts.tids)
				match |= t == ev.tid;
			if (!match)
				return false;
		}
		if (!thread_filters())
			return true;
		auto it = m_cache.find(ev.tid);
		if (it == m_cache.end()) {
			Entry e;
			e.known = m_backend && m_backend->thread_info(ev.tid, &e.info) == 0;
			it = m_cache.emplace(ev.tid, std::move(e)).first;
		}
		const Entry &e = it->second;
		if (!m_opts.pids.empty()) {
			bool match = false;
			for (int64_t p : m_opts.pids)
				match |= p == ev.tid || (e.known && p == e.info.tgid);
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
	morvo::Backend *m_backend;
	const Options &m_opts;
	std::unordered_map<int64_t, Entry> m_cache;
};

/*
 * Where kept events go: printed as text or JSON lines, or written to a
 * capture file. take() returns false when the output failed (the message
 * is out, status() says how to exit).
 */
class EventSink {
public:
	EventSink(const Options &o, FILE *out, morvo::CaptureWriter *file, morvo::Backend *b)
		: m_opts(o), m_out(out), m_file(file), m_filter(b, o)
	{
	}

	bool take(uint32_t cpu, std::span<const uint8_t> record, int64_t self_tid)
	{
		if (morvo::decode_event(record, &m_ev) != 0)
			return true;
		/* Descriptors are followed only through a stream of every call;
		 * learned from every event, kept or not. */
		if (!m_file && !m_opts.syscalls_given && !m_opts.raw_paths)
			m_paths.apply(m_ev);
		m_filter.learn(m_ev);
		if (m_ev.tid == self_tid || !m_filter.keep(m_ev))
			return true;
		if (m_file) {
			if (const int r = m_file->write(cpu, record); r < 0) {
				error("cannot write the capture file: %s", std::strerror(-r));
				m_status = EXIT_RUNTIME;
				return false;
			}
			m_kept++;
			return true;
		}
		m_line.clear();
		if (m_opts.json)
			morvo::format_event_json(m_line, cpu, m_ev);
		else
			morvo::format_event_text(m_line, cpu, m_ev, m_opts.proc_format);
		if (std::fwrite(m_line.data(), 1, m_line.size(), m_out) != m_line.size()) {
			if (errno != EPIPE) {
				error("cannot write the output: %s", std::strerror(errno));
				m_status = EXIT_RUNTIME;
			}
			return false;
		}
		m_kept++;
		return true;
	}

	/* Flushes what is buffered; the exit status of the run. */
	int finish()
	{
		if (m_file) {
			if (const int r = m_file->close(); r < 0 && m_status == EXIT_OK) {
				error("cannot write the capture file: %s", std::strerror(-r));
				m_status = EXIT_RUNTIME;
			}
		} else if (std::fflush(m_out) != 0 && errno != EPIPE && m_status == EXIT_OK) {
			error("cannot write the output: %s", std::strerror(errno));
			m_status = EXIT_RUNTIME;
		}
		return m_status;
	}

	/* Events were lost: what the path display learned may be stale. */
	void events_lost() { m_paths.forget_all(); }

	void flush()
	{
		if (!m_file)
			std::fflush(m_out);
	}
	uint64_t kept() const { return m_kept; }
	bool done() const { return m_opts.count && m_kept >= *m_opts.count; }

private:
	const Options &m_opts;
	FILE *m_out;
	morvo::CaptureWriter *m_file;
	EventFilter m_filter;
	morvo::DecodedEvent m_ev;
	morvo::PathResolver m_paths;
	std::string m_line;
	uint64_t m_kept = 0;
	int m_status = EXIT_OK;
};

/* Every event the driver counted as lost, over all rings. */
uint64_t total_drops(const morvo::RingReader &reader)
{
	uint64_t n = 0;
	for (size_t i = 0; i < reader.ring_count(); i++)
		n += ring_drops(reader.ring(i).info);
	return n;
}

uint64_t now_realtime_ns()
{
	return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       std::chrono::system_clock::now().time_since_epoch())
		.count();
}

void print_summary(const morvo::RingReader &reader, uint64_t printed, uint64_t corrupt, const char *verb)
{
	static const char *const labels[] = {
		"dr_buf",          "dr_buf_clone_fork_x", "dr_buf_execve_x", "dr_buf_connect_e",
		"dr_buf_connect_x", "dr_buf_open_e",       "dr_buf_open_x",   "dr_buf_dir_file_x",
		"dr_buf_other_x",  "dr_buf_close_exit",   "dr_buf_proc_exit", "dr_pf",
	};
	std::fprintf(stderr, "summary: %" PRIu64 " events %s", printed, verb);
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

bool stop_requested()
{
	return g_stop.load(std::memory_order_relaxed);
}

int run_capture(morvo::Backend &backend, const Options &opts, Workload *workload, FILE *out)
{
	morvo::DeviceSet devs(backend);
	const int r = devs.open();
	if (r < 0) {
		report_open_error(devs, opts, r);
		return EXIT_RUNTIME;
	}
	morvo::CaptureWriter file;
	const bool to_file = !opts.write_path.empty();
	if (to_file) {
		morvo::CaptureHeader hdr;
		hdr.schema_version = MORVO_SCHEMA_VERSION_PACKED;
		hdr.cpu_count = (uint32_t)devs.rings().size();
		hdr.start_ns = now_realtime_ns();
		if (const int w = file.open(opts.write_path, hdr); w < 0) {
			error("cannot create %s: %s", opts.write_path.c_str(), std::strerror(-w));
			return EXIT_RUNTIME;
		}
	}
	if (configure_devices(devs, opts) < 0)
		return EXIT_RUNTIME;

	/*
	 * Our own writes of the output are system calls too: printing them
	 * would feed the capture with its own output, so they are left out.
	 */
	const long self = devs.caller_tid();

	morvo::RingReader reader(devs.rings());
	EventSink sink(opts, out, to_file ? &file : nullptr, &backend);
	/* The progress line shows only on a terminal, and not when the file
	 * goes to standard output (which may be that very terminal). */
	Progress progress(reader, file, to_file && opts.write_path != "-" && isatty(2));
	const auto start = std::chrono::steady_clock::now();
	auto idle_wait = std::chrono::microseconds(500);
	bool workload_done = workload == nullptr;
	uint64_t corrupt = 0;
	uint64_t drops_seen = total_drops(reader);

	while (!g_stop.load(std::memory_order_relaxed)) {
		progress.tick();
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
			sink.flush();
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
		if (const uint64_t d = total_drops(reader); d != drops_seen) {
			drops_seen = d;
			sink.events_lost();
		}
		const bool ok = sink.take(ref.cpu, ref.bytes, self);
		reader.consume();
		if (!ok || sink.done())
			break;
	}
	const int status = sink.finish();
	progress.end();
	print_summary(reader, sink.kept(), corrupt, to_file ? "written" : "printed");
	return status;
}

int run_read(const Options &opts, FILE *out)
{
	morvo::CaptureReader file;
	if (file.open(opts.read_path) < 0) {
		error("%s", file.error().c_str());
		return EXIT_RUNTIME;
	}
	if (file.header().schema_version != MORVO_SCHEMA_VERSION_PACKED)
		error("warning: %s was written with schema %" PRIu64 ".%" PRIu64 ".%" PRIu64
		      ", this tool decodes %s", opts.read_path.c_str(),
		      MORVO_VERSION_MAJOR(file.header().schema_version),
		      MORVO_VERSION_MINOR(file.header().schema_version),
		      MORVO_VERSION_PATCH(file.header().schema_version), PPM_SCHEMA_VERSION_STRING);
	EventSink sink(opts, out, nullptr, nullptr);
	int status = EXIT_OK;
	for (;;) {
		uint32_t cpu;
		std::span<const uint8_t> rec;
		const int n = file.next(&cpu, &rec);
		if (n == 0)
			break;
		if (n < 0) {
			error("%s: %s", opts.read_path.c_str(), file.error().c_str());
			status = EXIT_RUNTIME;
			break;
		}
		if (!sink.take(cpu, rec, -1) || sink.done())
			break;
	}
	const int s = sink.finish();
	return status != EXIT_OK ? status : s;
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
