/*
 * The C interface's handle: open, selection and settings, start and stop,
 * waiting, and the items in time order (handle.h says what a handle holds).
 *
 * The stream is read in passes (RingStream); the items a pass releases are
 * decoded at once and queued, so that the thread table learns from every
 * event in stream order (own events included, which are then left out) and
 * morvo_wait() can say how many items are ready.
 */
#include "handle.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <new>

#include "drop_counters.h"
#include "morvo_ioctl.h"
#include "names.h"

namespace morvo::capi {

namespace {

bool is_switch_into(const DecodedEvent &ev, const morvo_handle &h)
{
	if (!ev.info || std::strcmp(ev.info->name, "switch") != 0)
		return false;
	for (const Value &v : ev.params)
		if (v.name() == "next" && v.kind == ValueKind::sint) {
			const ThreadInfo *next = h.threads.find(v.i);
			return v.i == h.self_tid || (next && next->tgid == h.self_pid);
		}
	return false;
}

/* Our own threads' events, and the switches into them. */
bool is_self(const morvo_handle &h, const morvo_event &e)
{
	if (h.keep_self || !e.decoded_ok)
		return false;
	if (e.decoded.tid == h.self_tid || (e.comm_known && e.pid == h.self_pid))
		return true;
	return is_switch_into(e.decoded, h);
}

/* One pass over the rings; the released items join the ready queue.
 * Returns the number of events the pass read. */
size_t pump(morvo_handle &h)
{
	const size_t n = h.stream->poll();
	h.stats.ring_faults += h.stream->take_faults().size();
	for (;;) {
		auto e = std::make_unique<morvo_event>();
		if (!h.stream->next(&e->item))
			break;
		if (e->item.kind == StreamItem::Kind::event) {
			e->decoded_ok = decode_event(e->item.record, &e->decoded) == 0;
			if (e->decoded_ok) {
				h.threads.learn(e->decoded);
				if (const ThreadInfo *t = h.threads.find(e->decoded.tid)) {
					e->pid = t->tgid;
					e->comm = t->comm;
					e->comm_known = true;
				}
			}
			const bool self = is_self(h, *e);
			if (e->decoded_ok)
				h.threads.forget_exited(e->decoded);
			if (self) {
				h.stats.self_dropped++;
				continue;
			}
		}
		h.ready.push_back(std::move(e));
	}
	return n;
}

int enable_selection(morvo_handle &h)
{
	if (h.syscalls.empty()) {
		for (uint32_t nr = 0; nr <= MORVO_SYSCALL_NR_MAX; nr++)
			if (const int r = h.devs.enable_syscall(nr); r < 0)
				return r;
	} else {
		for (uint32_t nr : h.syscalls)
			if (const int r = h.devs.enable_syscall(nr); r < 0)
				return r;
	}
	return 0;
}

bool wants_tracepoint(const morvo_handle &h, uint32_t id)
{
	if (!h.tracepoints.empty()) {
		for (uint32_t t : h.tracepoints)
			if (t == id)
				return true;
		return false;
	}
	if (!h.syscalls.empty())
		return id == TP_SYS_ENTER || id == TP_SYS_EXIT;
	return tracepoint_hooked_by_default(id);
}

} // namespace

int open_handle(std::unique_ptr<Backend> backend, unsigned flags, morvo_handle **out)
{
	if (!out)
		return -EINVAL;
	*out = nullptr;
	if (flags & ~MORVO_OPEN_KEEP_SELF)
		return -EINVAL;
	auto h = std::unique_ptr<morvo_handle>(new (std::nothrow) morvo_handle(std::move(backend)));
	if (!h)
		return -ENOMEM;
	h->keep_self = flags & MORVO_OPEN_KEEP_SELF;
	if (const int r = h->devs.open(); r < 0)
		return r;
	/* Events are decoded with the schema built into the library: a driver
	 * of another major schema version lays them out differently. (A newer
	 * minor version only adds events, which decode as unknown.) */
	uint64_t schema = 0;
	if (const int r = h->devs.schema_version(&schema); r < 0)
		return r;
	if (MORVO_VERSION_MAJOR(schema) != MORVO_VERSION_MAJOR(MORVO_SCHEMA_VERSION_PACKED))
		return -EPROTO;
	h->reader = std::make_unique<RingReader>(h->devs.rings());
	Backend *b = h->backend.get();
	h->stream = std::make_unique<RingStream>(*h->reader, [b] { return b->clock_ns(); });
	*out = h.release();
	return 0;
}

} // namespace morvo::capi

using namespace morvo;
using namespace morvo::capi;

extern "C" {

int morvo_open(const char *dev_dir, unsigned flags, morvo_handle **out)
{
	try {
		return capi::open_handle(make_device_backend(dev_dir ? dev_dir : "/dev"), flags, out);
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
}

void morvo_close(morvo_handle *h)
{
	delete h;
}

unsigned morvo_ring_count(const morvo_handle *h)
{
	return h ? (unsigned)h->reader->ring_count() : 0;
}

uint64_t morvo_ring_size(const morvo_handle *h)
{
	return h ? h->devs.buffer_size() : 0;
}

int morvo_select_syscall(morvo_handle *h, const char *name)
{
	if (!h || !name)
		return -EINVAL;
	if (h->state != morvo_handle::State::opened)
		return -EALREADY;
	try {
		const std::vector<uint32_t> nrs = syscalls_by_name(name);
		if (nrs.empty())
			return -ENOENT;
		h->syscalls.insert(h->syscalls.end(), nrs.begin(), nrs.end());
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	return 0;
}

int morvo_select_tracepoint(morvo_handle *h, const char *name)
{
	if (!h || !name)
		return -EINVAL;
	if (h->state != morvo_handle::State::opened)
		return -EALREADY;
	const int id = tracepoint_by_name(name);
	if (id < 0)
		return -ENOENT;
	try {
		h->tracepoints.push_back((uint32_t)id);
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	return 0;
}

int morvo_set_snaplen(morvo_handle *h, unsigned bytes)
{
	return h ? h->devs.set_snaplen(bytes) : -EINVAL;
}

int morvo_set_dynamic_snaplen(morvo_handle *h, int on)
{
	return h ? h->devs.set_dynamic_snaplen(on != 0) : -EINVAL;
}

int morvo_set_sampling(morvo_handle *h, unsigned ratio)
{
	if (!h || ratio == 0)
		return -EINVAL;
	return ratio == 1 ? h->devs.disable_sampling() : h->devs.enable_sampling(ratio);
}

int morvo_set_drop_failed(morvo_handle *h, int on)
{
	return h ? h->devs.set_drop_failed(on != 0) : -EINVAL;
}

int morvo_set_fullcapture_ports(morvo_handle *h, uint16_t first, uint16_t last)
{
	return h ? h->devs.set_fullcapture_port_range(first, last) : -EINVAL;
}

int morvo_set_statsd_port(morvo_handle *h, uint16_t port)
{
	return h ? h->devs.set_statsd_port(port) : -EINVAL;
}

int morvo_start(morvo_handle *h)
{
	if (!h)
		return -EINVAL;
	if (h->state != morvo_handle::State::opened)
		return -EALREADY;
	try {
		/* Events carry the initial namespace's ids: the filter compares
		 * with the driver's view of us. */
		h->self_pid = h->devs.caller_pid();
		h->self_tid = h->devs.caller_tid();
		if (!h->keep_self)
			if (const int r = h->devs.skip_thread_group((int32_t)h->backend->own_pid()); r < 0 && r != -ENOTTY)
				return r;
		if (const int r = enable_selection(*h); r < 0)
			return r;
		/* The threads that exist already; later ones come from the events. */
		std::vector<std::pair<int64_t, ThreadInfo>> threads;
		if (h->backend->list_threads(&threads) == 0)
			for (auto &[tid, info] : threads)
				h->threads.set(tid, std::move(info));
		/* Tracepoints last: nothing is recorded before the settings are in. */
		for (uint32_t id = 0; id < TRACEPOINT_COUNT; id++)
			if (wants_tracepoint(*h, id))
				if (const int r = h->devs.enable_tracepoint(id); r < 0)
					return r;
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	h->state = morvo_handle::State::started;
	return 0;
}

int morvo_stop(morvo_handle *h)
{
	if (!h)
		return -EINVAL;
	if (h->state != morvo_handle::State::started)
		return h->state == morvo_handle::State::stopped ? 0 : -EINVAL;
	int first_error = 0;
	for (uint32_t id = 0; id < TRACEPOINT_COUNT; id++)
		if (wants_tracepoint(*h, id))
			if (const int r = h->devs.disable_tracepoint(id); r < 0 && first_error == 0)
				first_error = r;
	h->state = morvo_handle::State::stopped;
	try {
		/* Whatever the rings and the window still hold, and the last
		 * losses. */
		h->stream->finish();
		pump(*h);
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	return first_error;
}

int morvo_wait(morvo_handle *h, int timeout_ms)
{
	if (!h)
		return -EINVAL;
	using Clock = IdleWait::Clock;
	const Clock::time_point deadline =
		timeout_ms < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout_ms);
	try {
		for (;;) {
			if (!h->ready.empty() || h->state != morvo_handle::State::started)
				break;
			if (pump(*h) > 0)
				h->idle.reset();
			if (!h->ready.empty() || Clock::now() >= deadline)
				break;
			h->idle.wait(deadline);
		}
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	return h->ready.size() > INT_MAX ? INT_MAX : (int)h->ready.size();
}

int morvo_next(morvo_handle *h, const morvo_event **out)
{
	if (!h || !out)
		return -EINVAL;
	*out = nullptr;
	h->current.reset();
	try {
		if (h->ready.empty() && h->state == morvo_handle::State::started)
			pump(*h);
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	if (h->ready.empty())
		return 0;
	h->current = std::move(h->ready.front());
	h->ready.pop_front();
	if (h->current->item.kind == StreamItem::Kind::loss)
		h->stats.lost += h->current->item.loss.drops.lost();
	else
		h->stats.events++;
	*out = h->current.get();
	return 1;
}

int morvo_get_stats(const morvo_handle *h, morvo_stats *out)
{
	if (!h || !out)
		return -EINVAL;
	*out = h->stats;
	out->late = h->stream->late();
	return 0;
}

int morvo_get_cpu_stats(const morvo_handle *h, unsigned index, morvo_cpu_stats *out)
{
	if (!h || !out)
		return -EINVAL;
	if (index >= h->reader->ring_count())
		return -ERANGE;
	const RingView &r = h->reader->ring(index);
	const RingInfo *info = r.info;
	out->cpu = r.cpu;
	/* Counters the producer moves concurrently: single relaxed reads. */
	out->recorded = __atomic_load_n(&info->n_events, __ATOMIC_RELAXED);
	out->lost = read_drop_counts(info).lost();
	out->switches = __atomic_load_n(&info->n_context_switches, __ATOMIC_RELAXED);
	const uint32_t head = __atomic_load_n(&info->head, __ATOMIC_RELAXED);
	const uint32_t tail = __atomic_load_n(&info->tail, __ATOMIC_RELAXED);
	out->fill = head >= tail ? head - tail : (uint64_t)r.size - tail + head;
	return 0;
}

int morvo_driver_version(morvo_handle *h, char *buf, size_t size)
{
	if (!h || !buf || size == 0)
		return -EINVAL;
	std::string v;
	if (const int r = h->devs.driver_version(&v); r < 0)
		return r;
	if (v.size() >= size)
		return -ERANGE;
	std::memcpy(buf, v.c_str(), v.size() + 1);
	return 0;
}

/* One of the driver's packed versions as major.minor.patch. */
static int query_version(morvo_handle *h, int (DeviceSet::*query)(uint64_t *), unsigned *major, unsigned *minor,
			 unsigned *patch)
{
	if (!h)
		return -EINVAL;
	uint64_t v = 0;
	if (const int r = (h->devs.*query)(&v); r < 0)
		return r;
	if (major)
		*major = (unsigned)MORVO_VERSION_MAJOR(v);
	if (minor)
		*minor = (unsigned)MORVO_VERSION_MINOR(v);
	if (patch)
		*patch = (unsigned)MORVO_VERSION_PATCH(v);
	return 0;
}

int morvo_api_version(morvo_handle *h, unsigned *major, unsigned *minor, unsigned *patch)
{
	return query_version(h, &DeviceSet::api_version, major, minor, patch);
}

int morvo_schema_version(morvo_handle *h, unsigned *major, unsigned *minor, unsigned *patch)
{
	return query_version(h, &DeviceSet::schema_version, major, minor, patch);
}

} // extern "C"
