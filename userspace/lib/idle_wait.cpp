/*
 * The reader's idle wait (idle_wait.h).
 */
#include "idle_wait.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace morvo {

void IdleWait::wait(Clock::time_point deadline)
{
	const Clock::time_point now = Clock::now();
	if (now >= deadline)
		return;
	const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
	if (!m_woken_ready && left >= std::chrono::milliseconds(1)) {
		const auto most = std::min(left, std::chrono::duration_cast<std::chrono::microseconds>(MAX));
		const int w = m_devs.wait((int)(most.count() / 1000));
		if (w != -EOPNOTSUPP) {
			m_woken_ready = w > 0;
			return;
		}
	}
	m_woken_ready = false;
	std::this_thread::sleep_for(std::min(m_step, left));
	m_step = std::min(m_step * 2, MAX);
}

} // namespace morvo
