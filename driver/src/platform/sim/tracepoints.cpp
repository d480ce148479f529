/*
 * The kernel's tracepoint registry: lookup, probe registration and the
 * test-side queries and failure injection.
 *
 * Registration is process context and serialised by the registry lock, as
 * by the kernel's tracepoints_mutex. Each change publishes a new probe
 * array with a release store and never touches the old one, so a firing on
 * another CPU keeps walking the array it loaded: a probe removed by
 * unregistration may still run until a tracepoint grace period has passed,
 * exactly the window plat_tracepoint_synchronize closes.
 */
#include "world.h"
#include "../tracepoints.h"

#include <algorithm>
#include <cerrno>

namespace sim::detail {

namespace {

/* A kernel's worth of tracepoints in an order of its own: the driver's
 * lookup must not depend on it. */
constexpr const char *tracepoint_names[] = {
	"sched_wakeup",     "sched_switch",       "irq_handler_entry",  "sys_exit",
	"sched_process_fork", "signal_generate",  "sched_process_exec", "sys_enter",
	"signal_deliver",   "irq_handler_exit",   "sched_process_exit", "sched_process_free",
};

Tracepoint &tracepoint_or_die(std::string_view name)
{
	Tracepoint *tp = tracepoint_by_name(name);
	if (!tp)
		fatal("no tracepoint named \"%.*s\"", (int)name.size(), name.data());
	return *tp;
}

Tracepoint &from_plat(plat_tracepoint *tp, const char *what)
{
	if (!tp)
		fatal("%s: null tracepoint", what);
	return *reinterpret_cast<Tracepoint *>(tp);
}

} // namespace

void reset_tracepoints(World &w)
{
	for (const char *name : tracepoint_names) {
		const auto &absent = w.cfg.absent_tracepoints;
		if (std::find(absent.begin(), absent.end(), name) != absent.end())
			continue;
		auto tp = std::make_unique<Tracepoint>();
		tp->name = name;
		w.tracepoints.push_back(std::move(tp));
	}
}

Tracepoint *tracepoint_by_name(std::string_view name)
{
	for (auto &tp : g_world->tracepoints)
		if (tp->name == name)
			return tp.get();
	return nullptr;
}

} // namespace sim::detail

namespace sim {

using namespace detail;

std::vector<std::string> tracepoint_names()
{
	std::vector<std::string> names;
	for (auto &tp : g_world->tracepoints)
		names.push_back(tp->name);
	return names;
}

plat_tracepoint *find_tracepoint(std::string_view name)
{
	return reinterpret_cast<plat_tracepoint *>(tracepoint_by_name(name));
}

size_t tracepoint_probe_count(std::string_view name)
{
	const auto *a = tracepoint_or_die(name).funcs.load(std::memory_order_acquire);
	return a ? a->probes.size() : 0;
}

bool tracepoint_has_probe(std::string_view name, void *probe, void *data)
{
	const auto *a = tracepoint_or_die(name).funcs.load(std::memory_order_acquire);
	if (!a)
		return false;
	return std::any_of(a->probes.begin(), a->probes.end(),
			   [&](const Tracepoint::Probe &p) { return p.fn == probe && p.data == data; });
}

u64 tracepoint_register_calls(std::string_view name)
{
	return tracepoint_or_die(name).register_calls.load(std::memory_order_relaxed);
}

u64 tracepoint_unregister_calls(std::string_view name)
{
	return tracepoint_or_die(name).unregister_calls.load(std::memory_order_relaxed);
}

void fail_tracepoint_register(std::string_view name, int times, int err)
{
	Tracepoint &tp = tracepoint_or_die(name);
	std::lock_guard lock(g_world->tracepoint_lock);
	tp.fail_times = times;
	tp.fail_err = err;
}

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

void plat_for_each_kernel_tracepoint(plat_tracepoint_visitor fn, void *priv) noexcept
{
	might_sleep("plat_for_each_kernel_tracepoint");
	for (auto &tp : g_world->tracepoints)
		fn(reinterpret_cast<plat_tracepoint *>(tp.get()), priv);
}

const char *plat_tracepoint_name(const plat_tracepoint *tp) noexcept
{
	return reinterpret_cast<const Tracepoint *>(tp)->name.c_str();
}

int plat_tracepoint_probe_register(plat_tracepoint *handle, void *probe, void *data) noexcept
{
	might_sleep("plat_tracepoint_probe_register");
	Tracepoint &tp = from_plat(handle, "plat_tracepoint_probe_register");
	tp.register_calls.fetch_add(1, std::memory_order_relaxed);
	if (!probe)
		return -EINVAL;
	std::lock_guard lock(g_world->tracepoint_lock);
	if (tp.fail_times > 0) {
		tp.fail_times--;
		return tp.fail_err;
	}
	const auto *old = tp.funcs.load(std::memory_order_relaxed);
	auto next = std::make_unique<Tracepoint::ProbeArray>();
	if (old) {
		for (const auto &p : old->probes)
			if (p.fn == probe && p.data == data)
				return -EEXIST;
		next->probes = old->probes;
	}
	next->probes.push_back({probe, data});
	tp.funcs.store(next.get(), std::memory_order_release);
	tp.arrays.push_back(std::move(next));
	return 0;
}

int plat_tracepoint_probe_unregister(plat_tracepoint *handle, void *probe, void *data) noexcept
{
	might_sleep("plat_tracepoint_probe_unregister");
	Tracepoint &tp = from_plat(handle, "plat_tracepoint_probe_unregister");
	tp.unregister_calls.fetch_add(1, std::memory_order_relaxed);
	std::lock_guard lock(g_world->tracepoint_lock);
	const auto *old = tp.funcs.load(std::memory_order_relaxed);
	if (!old)
		return -ENOENT;
	auto next = std::make_unique<Tracepoint::ProbeArray>();
	bool found = false;
	for (const auto &p : old->probes) {
		if (!found && p.fn == probe && p.data == data)
			found = true;
		else
			next->probes.push_back(p);
	}
	if (!found)
		return -ENOENT;
	if (next->probes.empty()) {
		tp.funcs.store(nullptr, std::memory_order_release);
		return 0;
	}
	tp.funcs.store(next.get(), std::memory_order_release);
	tp.arrays.push_back(std::move(next));
	return 0;
}

void plat_tracepoint_synchronize(void) noexcept
{
	might_sleep("plat_tracepoint_synchronize");
	tracepoint_grace_period();
}

} // extern "C"
