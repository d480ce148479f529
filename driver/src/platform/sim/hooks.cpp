/*
 * Interrupt hooks: a way to make a probe fire in the middle of another
 * recording on the same CPU, as an interrupt or an NMI-like tracepoint can.
 *
 * Per host thread. A hooked platform function calls run_hook() on entry;
 * hooks due at that call are removed first and then run in the order they
 * were armed, so a hook never re-enters itself while calls made from it
 * still count toward the hooks that remain armed.
 *
 * Simulator-only machinery, with no shim counterpart: the kernel has real
 * interrupts.
 */
#include "world.h"

namespace sim::detail {

void run_hook(Hook point)
{
	ThreadState &ts = thread_state();
	if (ts.hooks.empty())
		return;
	std::vector<std::function<void()>> due;
	for (auto it = ts.hooks.begin(); it != ts.hooks.end();) {
		if (it->point != point) {
			++it;
		} else if (it->skip > 0) {
			it->skip--;
			++it;
		} else {
			due.push_back(std::move(it->fn));
			it = ts.hooks.erase(it);
		}
	}
	for (auto &fn : due)
		fn();
}

} // namespace sim::detail

namespace sim {

using namespace detail;

void arm_interrupt(Hook point, int skip, std::function<void()> fn)
{
	if (skip < 0)
		fatal("arm_interrupt: negative skip %d", skip);
	thread_state().hooks.push_back({point, skip, std::move(fn)});
}

size_t pending_interrupts() { return thread_state().hooks.size(); }

void disarm_interrupts() { thread_state().hooks.clear(); }

} // namespace sim
