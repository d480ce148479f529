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
#include <functional>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "../../tools/schema_json.h"
#include "block_recorder.h"
#include "capture_file.h"
#include "capture_stream.h"
#include "decoder.h"
#include "device_set.h"
#include "event_ports.h"
#include "format.h"
#include "format_fs.h"
#include "idle_wait.h"
#include "names.h"
#include "progress.h"
#include "ring_reader.h"
#include "ring_stream.h"
#include "thread_table.h"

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
	/* Tracepoints last: nothing is recorded before the settings are in.
	 * System calls chosen by name without tracepoints mean their events
	 * only. */
	for (uint32_t id = 0; id < morvo::TRACEPOINT_COUNT; id++) {
		bool want = o.syscalls_given ? id == morvo::TP_SYS_ENTER || id == morvo::TP_SYS_EXIT
					     : morvo::tracepoint_hooked_by_default(id);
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

/*
 * Where the stream's items go, in stream order: events through the
 * filters to text or JSON lines or into a capture file, loss records
 * always. Tracks the threads (thread_table.h) and, when the stream holds
 * every call, the descriptors' paths (format_fs.h).
 *
 * A method that returns false ends the run; status() says how.
 */
class EventSink {
public:
	struct Setup {
		FILE *out = nullptr;
		morvo::CaptureWriter *file = nullptr;
		morvo::Backend *backend = nullptr; /* live: the system's view of threads */
		bool resolve_paths = false;
		uint64_t start_ns = 0;
		int64_t self_pid = -1; /* the tool's process, left out unless --keep-self */
		int64_t self_tid = -1;
	};

	EventSink(const Options &o, const Setup &s) : m_opts(o), m_s(s)
	{
		m_ctx.time = o.time;
		m_ctx.start_ns = s.start_ns;
		m_ctx.ts_string = o.ts_string;
	}

	/* A thread known from outside the events (the system at the start, a
	 * capture file's thread frame); written to the file as well. */
	bool add_thread(int64_t tid, const morvo::ThreadInfo &info)
	{
		m_threads.set(tid, info);
		return !m_s.file || file_ok(m_s.file->write_thread(tid, info));
	}

	bool take_event(uint32_t cpu, std::span<const uint8_t> record)
	{
		if (morvo::decode_event(record, &m_ev) != 0) {
			m_undecodable++;
			return true;
		}
		if (m_s.resolve_paths)
			m_paths.apply(m_ev);
		const bool learned = m_threads.learn(m_ev);
		const morvo::ThreadInfo *thread = thread_of(m_ev.tid);
		if (!thread && m_s.backend) {
			/* A thread that began unseen (its clone was not captured): ask
			 * the system once, and keep the answer in the file too. */
			morvo::ThreadInfo info;
			if (m_s.backend->thread_info(m_ev.tid, &info) == 0) {
				if (!add_thread(m_ev.tid, info))
					return false;
				thread = m_threads.find(m_ev.tid);
			} else {
				m_unknown.insert(m_ev.tid);
			}
		}
		const bool keep = !is_self(thread) && keep_event(thread);
		bool ok = true;
		if (m_s.file) {
			if (keep)
				ok = file_ok(m_s.file->write(cpu, record));
			else if (learned && thread)
				/* What a left-out event taught, for the reader of the file. */
				ok = file_ok(m_s.file->write_thread(m_ev.tid, *thread));
		} else if (keep) {
			m_line.clear();
			m_ctx.thread = thread;
			if (m_opts.json)
				morvo::format_event_json(m_line, cpu, m_ev, m_ctx);
			else
				morvo::format_event_text(m_line, cpu, m_ev, m_opts.proc_format, m_ctx);
			ok = put_line();
		}
		m_threads.forget_exited(m_ev);
		if (keep && ok)
			m_kept++;
		return ok;
	}

	bool take_loss(const morvo::LossRecord &loss)
	{
		/* Whatever was lost may have opened or closed anything. */
		m_paths.forget_all();
		m_lost += loss.drops.lost();
		bool ok;
		if (m_s.file) {
			ok = file_ok(m_s.file->write_loss(loss));
		} else {
			m_line.clear();
			if (m_opts.json)
				morvo::format_loss_json(m_line, loss, m_ctx);
			else
				morvo::format_loss_text(m_line, loss, m_ctx);
			ok = put_line();
		}
		if (ok && m_opts.fail_on_loss && loss.drops.lost()) {
			m_status = EXIT_LOSS;
			return false;
		}
		return ok;
	}

	/* Pushes buffered lines out (the reader is idle); false when that
	 * failed. */
	bool flush()
	{
		if (m_s.file || m_status != EXIT_OK)
			return m_status == EXIT_OK;
		if (std::fflush(m_s.out) != 0)
			return output_failed(errno);
		return true;
	}

	/* Flushes and closes what is buffered; the exit status of the run. */
	int finish()
	{
		if (m_s.file) {
			if (const int r = m_s.file->close(); r < 0 && m_status != EXIT_RUNTIME) {
				error("cannot write the capture file: %s", std::strerror(-r));
				m_status = EXIT_RUNTIME;
			}
		} else if ((std::fflush(m_s.out) != 0 || std::ferror(m_s.out)) && m_status != EXIT_RUNTIME) {
			output_failed(errno ? errno : EIO);
		}
		return m_status;
	}

	uint64_t kept() const { return m_kept; }
	uint64_t lost() const { return m_lost; }
	bool done() const { return m_opts.count && m_kept >= *m_opts.count; }

private:
	const morvo::ThreadInfo *thread_of(int64_t tid) const { return m_threads.find(tid); }

	/* The tool's own threads, and the switches into them. */
	bool is_self(const morvo::ThreadInfo *thread) const
	{
		if (m_opts.keep_self)
			return false;
		if (m_ev.tid == m_s.self_tid || (thread && thread->tgid == m_s.self_pid))
			return true;
		if (m_ev.info && std::strcmp(m_ev.info->name, "switch") == 0)
			for (const morvo::Value &v : m_ev.params)
				if (v.name() == "next" && v.kind == morvo::ValueKind::sint) {
					const morvo::ThreadInfo *next = thread_of(v.i);
					return v.i == m_s.self_tid || (next && next->tgid == m_s.self_pid);
				}
		return false;
	}

	/* -p, --tid, -c, --event-name, --port. */
	bool keep_event(const morvo::ThreadInfo *thread) const
	{
		const morvo::DecodedEvent &ev = m_ev;
		auto any = [](const auto &list, auto pred) {
			for (const auto &x : list)
				if (pred(x))
					return true;
			return false;
		};
		if (!m_opts.event_names.empty() &&
		    !any(m_opts.event_names, [&](const std::string &n) { return ev.info && n == ev.info->name; }))
			return false;
		if (!m_opts.ports.empty() && !morvo::event_has_port(ev, m_opts.ports))
			return false;
		if (!m_opts.tids.empty() && !any(m_opts.tids, [&](int64_t t) { return t == ev.tid; }))
			return false;
		if (!m_opts.pids.empty() &&
		    !any(m_opts.pids, [&](int64_t p) { return p == ev.tid || (thread && p == thread->tgid); }))
			return false;
		if (!m_opts.comms.empty() &&
		    !any(m_opts.comms, [&](const std::string &c) { return thread && c == thread->comm; }))
			return false;
		return true;
	}

	bool file_ok(int r)
	{
		if (r >= 0)
			return true;
		error("cannot write the capture file: %s", std::strerror(-r));
		m_status = EXIT_RUNTIME;
		return false;
	}

	bool put_line()
	{
		errno = 0;
		if (std::fwrite(m_line.data(), 1, m_line.size(), m_s.out) != m_line.size())
			return output_failed(errno ? errno : EIO);
		return true;
	}

	bool output_failed(int err)
	{
		if (m_status != EXIT_RUNTIME)
			error("cannot write the output: %s", std::strerror(err));
		m_status = EXIT_RUNTIME;
		return false;
	}

	const Options &m_opts;
	Setup m_s;
	morvo::LineContext m_ctx;
	morvo::DecodedEvent m_ev;
	morvo::PathResolver m_paths;
	morvo::ThreadTable m_threads;
	std::unordered_set<int64_t> m_unknown;
	std::string m_line;
	uint64_t m_kept = 0;
	uint64_t m_lost = 0;
	uint64_t m_undecodable = 0;
	int m_status = EXIT_OK;
};

void print_summary(const morvo::RingReader &reader, const std::function<const morvo::DropCounts &(size_t)> &accounted,
		   uint64_t late, uint64_t printed, uint64_t lost, uint64_t corrupt, const char *verb)
{
	std::fprintf(stderr, "summary: %" PRIu64 " events %s, %" PRIu64 " lost", printed, verb, lost);
	if (corrupt)
		std::fprintf(stderr, ", %" PRIu64 " corrupt ring reads", corrupt);
	if (late)
		std::fprintf(stderr, ", %" PRIu64 " committed later than the reorder window", late);
	std::fputc('\n', stderr);
	for (size_t i = 0; i < reader.ring_count(); i++) {
		const morvo::RingView &r = reader.ring(i);
		const RingInfo *info = r.info;
		auto load = [](const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); };
		std::fprintf(stderr, "cpu %u: events=%" PRIu64 " read=%" PRIu64, r.cpu, load(&info->n_events),
			     reader.consumed(i));
		/* The counters the loss records add up to. */
		const morvo::DropCounts &d = accounted(i);
		for (size_t k = 0; k < morvo::DROP_COUNTER_COUNT; k++)
			std::fprintf(stderr, " %s=%" PRIu64, morvo::DROP_COUNTERS[k].label, d.v[k]);
		std::fprintf(stderr, " context_switches=%" PRIu64 "\n", load(&info->n_context_switches));
	}
}

/* Whether -w may store the rings' spans as they are: nothing is to be
 * decided per event before it is stored. */
bool writes_blocks(const Options &o)
{
	return !o.write_path.empty() && !o.frames && !o.count && !o.fail_on_loss && o.pids.empty() &&
	       o.tids.empty() && o.comms.empty() && o.event_names.empty() && o.ports.empty();
}

/* A file of blocks has no reader waiting for each event: a pass may wait
 * for more to come. One that found less than this share of a ring lets the
 * next wait grow, up to BLOCKS_BUSY_WAIT while events come: a wake-up costs
 * a few thousand instructions, a pass little more, and the rings hold far
 * more than that many milliseconds of any load but a burst. */
constexpr uint64_t BLOCKS_BIG_PASS_SHARE = 16;
constexpr std::chrono::microseconds BLOCKS_BUSY_WAIT{10000};

/* The capture loop of a file of blocks: passes until stopped, then one
 * more for what came last. */
int capture_blocks(morvo::DeviceSet &devs, morvo::Backend &backend, const Options &opts, Workload *workload,
		   morvo::CaptureWriter &file, const std::vector<std::pair<int64_t, morvo::ThreadInfo>> &threads)
{
	bool workload_done = workload == nullptr;
	morvo::RingReader reader(devs.rings());
	morvo::BlockRecorder rec(
		reader, file, [&backend] { return backend.clock_ns(); },
		[&backend](int64_t tid, morvo::ThreadInfo *info) { return backend.thread_info(tid, info); });
	for (const auto &[tid, info] : threads) {
		if (const int w = file.write_thread(tid, info); w < 0) {
			error("cannot write the capture file: %s", std::strerror(-w));
			return EXIT_RUNTIME;
		}
		rec.know_thread(tid);
	}
	Progress progress(reader, file, opts.write_path != "-" && isatty(2));
	const auto start = std::chrono::steady_clock::now();
	morvo::IdleWait idle(devs);
	uint64_t written = 0, corrupt = 0;
	uint64_t smallest_ring = UINT64_MAX;
	for (size_t i = 0; i < reader.ring_count(); i++)
		smallest_ring = std::min<uint64_t>(smallest_ring, reader.ring(i).size);
	int status = EXIT_OK;
	auto pass = [&] {
		uint64_t n = 0;
		if (const int r = rec.pass(&n); r < 0) {
			error("cannot write the capture file: %s", std::strerror(-r));
			status = EXIT_RUNTIME;
			return false;
		}
		for (const morvo::RingFault &f : rec.take_faults()) {
			error("cpu %u: corrupt ring at offset %u (%s); skipping what it holds", f.cpu, f.offset,
			      f.reason);
			corrupt++;
		}
		written += n;
		return true;
	};
	while (!g_stop.load(std::memory_order_relaxed)) {
		progress.tick();
		if (opts.duration &&
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= *opts.duration)
			break;
		const uint64_t before = written, bytes = file.bytes_written();
		if (!pass())
			break;
		const bool got = written != before;
		if (got && (workload || (file.bytes_written() - bytes) * BLOCKS_BIG_PASS_SHARE >= smallest_ring)) {
			idle.reset();
			continue;
		}
		if (workload) {
			if (workload_done)
				break; /* the workload is over and its events are stored */
			workload_done = !workload->step();
			continue;
		}
		idle.wait(morvo::IdleWait::Clock::time_point::max(), got ? BLOCKS_BUSY_WAIT : morvo::IdleWait::MAX);
	}
	if (status == EXIT_OK)
		pass();
	if (const int r = file.close(); r < 0 && status == EXIT_OK) {
		error("cannot write the capture file: %s", std::strerror(-r));
		status = EXIT_RUNTIME;
	}
	progress.end();
	if (!opts.quiet) {
		uint64_t lost = 0;
		for (size_t i = 0; i < reader.ring_count(); i++)
			lost += rec.accounted(i).lost();
		print_summary(reader, [&](size_t i) -> const morvo::DropCounts & { return rec.accounted(i); }, 0,
			      written, lost, corrupt, "written");
	}
	return status;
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
	const uint64_t start_ns = backend.clock_ns();
	/* The driver leaves us out where it can (the command takes our pid as
	 * we see it, in a container too), before anything is enabled: our own
	 * output is system calls too, which would feed the capture with
	 * itself, and an idle capture would keep waking for its own events.
	 * The sink's filter stays as the fallback for a driver without the
	 * command. */
	bool driver_skips = false;
	if (!opts.keep_self) {
		const int s = devs.skip_thread_group((int32_t)backend.own_pid());
		driver_skips = s == 0;
		if (s < 0 && s != -ENOTTY)
			error("warning: the driver does not leave this tool out: %s", std::strerror(-s));
	}
	morvo::CaptureWriter file;
	const bool to_file = !opts.write_path.empty();
	/* Blocks leave nothing to filter per event: without the driver's
	 * command our own events would be stored. */
	const bool blocks = writes_blocks(opts) && (opts.keep_self || driver_skips);
	if (to_file) {
		morvo::CaptureHeader hdr;
		hdr.format_version = blocks ? morvo::CAPTURE_FORMAT_VERSION : morvo::CAPTURE_FORMAT_FRAMES;
		hdr.schema_version = MORVO_SCHEMA_VERSION_PACKED;
		hdr.cpu_count = (uint32_t)devs.rings().size();
		hdr.start_ns = start_ns;
		hdr.flags = opts.syscalls_given ? 0 : morvo::CAPTURE_FLAG_ALL_SYSCALLS;
		if (const int w = file.open(opts.write_path, hdr); w < 0) {
			error("cannot create %s: %s", opts.write_path.c_str(), std::strerror(-w));
			return EXIT_RUNTIME;
		}
	}
	if (configure_devices(devs, opts) < 0)
		return EXIT_RUNTIME;
	/* The threads that exist already, once; later ones come from the
	 * events. */
	std::vector<std::pair<int64_t, morvo::ThreadInfo>> threads;
	const bool listed = backend.list_threads(&threads) == 0;
	if (blocks)
		return capture_blocks(devs, backend, opts, workload, file, threads);

	EventSink::Setup setup;
	setup.out = out;
	setup.file = to_file ? &file : nullptr;
	setup.backend = &backend;
	/* Descriptors are followed only through a stream of every call. */
	setup.resolve_paths = !to_file && !opts.syscalls_given && !opts.raw_paths;
	setup.start_ns = start_ns;
	/* Events carry the initial namespace's ids, so the sink compares with
	 * the driver's view of us. */
	setup.self_pid = devs.caller_pid();
	setup.self_tid = devs.caller_tid();
	EventSink sink(opts, setup);
	if (listed)
		for (const auto &[tid, info] : threads)
			if (!sink.add_thread(tid, info))
				return sink.finish();

	morvo::RingReader reader(devs.rings());
	morvo::RingStream stream(reader, [&backend] { return backend.clock_ns(); });
	/* The progress line shows only on a terminal, and not when the file
	 * goes to standard output (which may be that very terminal). */
	Progress progress(reader, file, to_file && opts.write_path != "-" && isatty(2));
	const auto start = std::chrono::steady_clock::now();
	morvo::IdleWait idle(devs);
	bool workload_done = workload == nullptr;
	uint64_t corrupt = 0;
	bool stopped = false;

	auto deliver = [&](const morvo::StreamItem &it) {
		const bool ok = it.kind == morvo::StreamItem::Kind::loss ? sink.take_loss(it.loss)
									 : sink.take_event(it.cpu, it.record);
		return ok && !sink.done();
	};
	auto report_faults = [&] {
		for (const morvo::RingFault &f : stream.take_faults()) {
			error("cpu %u: corrupt ring at offset %u (%s); skipping what it holds", f.cpu, f.offset,
			      f.reason);
			corrupt++;
		}
	};
	while (!stopped && !g_stop.load(std::memory_order_relaxed)) {
		progress.tick();
		if (opts.duration &&
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= *opts.duration)
			break;
		const size_t n = stream.poll();
		report_faults();
		morvo::StreamItem it;
		while (!stopped && stream.next(&it))
			stopped = !deliver(it);
		if (stopped || n > 0) {
			idle.reset();
			continue;
		}
		if (!sink.flush())
			break;
		if (workload) {
			if (workload_done)
				break; /* the workload is over and its events are read */
			workload_done = !workload->step();
			continue;
		}
		idle.wait();
	}
	if (!stopped) {
		/* Whatever the window still holds, and the last losses. */
		stream.finish();
		report_faults();
		morvo::StreamItem it;
		while (!stopped && stream.next(&it))
			stopped = !deliver(it);
	}
	const int status = sink.finish();
	progress.end();
	if (!opts.quiet)
		print_summary(reader, [&](size_t i) -> const morvo::DropCounts & { return stream.accounted(i); },
			      stream.late(), sink.kept(), sink.lost(), corrupt, to_file ? "written" : "printed");
	return status;
}

int run_read(const Options &opts, FILE *out)
{
	morvo::CaptureStream file;
	if (file.open(opts.read_path) < 0) {
		error("%s", file.error().c_str());
		return EXIT_RUNTIME;
	}
	const morvo::CaptureHeader &hdr = file.header();
	if (hdr.schema_version != MORVO_SCHEMA_VERSION_PACKED)
		error("warning: %s was written with schema %" PRIu64 ".%" PRIu64 ".%" PRIu64
		      ", this tool decodes %s", opts.read_path.c_str(), MORVO_VERSION_MAJOR(hdr.schema_version),
		      MORVO_VERSION_MINOR(hdr.schema_version), MORVO_VERSION_PATCH(hdr.schema_version),
		      PPM_SCHEMA_VERSION_STRING);
	EventSink::Setup setup;
	setup.out = out;
	setup.resolve_paths = (hdr.flags & morvo::CAPTURE_FLAG_ALL_SYSCALLS) && !opts.raw_paths;
	setup.start_ns = hdr.start_ns;
	EventSink sink(opts, setup);
	int status = EXIT_OK;
	for (bool stopped = false; !stopped;) {
		morvo::CaptureItem it;
		const int n = file.next(&it);
		if (n == 0)
			break;
		if (n < 0) {
			error("%s: %s", opts.read_path.c_str(), file.error().c_str());
			status = EXIT_RUNTIME;
			break;
		}
		switch (it.kind) {
		case morvo::CaptureItem::Kind::thread:
			sink.add_thread(it.tid, it.thread);
			break;
		case morvo::CaptureItem::Kind::loss:
			stopped = !sink.take_loss(it.item.loss);
			break;
		case morvo::CaptureItem::Kind::event:
			stopped = !sink.take_event(it.item.cpu, it.item.record) || sink.done();
			break;
		}
	}
	const int s = sink.finish();
	if (!opts.quiet)
		std::fprintf(stderr, "summary: %" PRIu64 " events printed, %" PRIu64 " lost\n", sink.kept(),
			     sink.lost());
	if (status != EXIT_OK)
		return status;
	return s;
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
