/*
 * The reader's idle wait (idle_wait.h).
 */
#include "idle_wait.h"

#include <algorithm>
#include <cerrno>
#include <time.h>

namespace morvo {

void IdleWait::wait(Clock::time_point deadline, std::chrono::microseconds cap)
{
	const Clock::time_point now = Clock::now();
	if (now >= deadline)
		return;
	cap = std::min(cap, MAX);
	const auto left =
		std::min(std::chrono::duration_cast<std::chrono::microseconds>(deadline - now), cap);
	// Poll counts whole milliseconds, so a shorter remainder would become a timeout of 0; it is
	// slept below instead.
	if (!m_woken_ready && left >= std::chrono::milliseconds(1)) {
		const int w = m_devs.wait((int)(left.count() / 1000));
		if (w != -EOPNOTSUPP) {
			m_woken_ready = w > 0;
			return;
		}
	}
	// Polling again right after a fruitless ready result could return at once and spin. One nap is
	// taken instead, and clearing the flag lets the next wait poll again.
	m_woken_ready = false;
	m_step = std::min(m_step, cap);
	const auto nap = std::chrono::nanoseconds(std::min(m_step, left));
	const struct timespec ts = {(time_t)(nap.count() / 1000000000), (long)(nap.count() % 1000000000)};
	nanosleep(&ts, nullptr);
	m_step = std::min(m_step * 2, cap);
}

} // namespace morvo
