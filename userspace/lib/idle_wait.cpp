/*
 * The reader's idle wait (idle_wait.h).
 */
#include "idle_wait.h"

#include <algorithm>
#include <thread>

namespace morvo {

void IdleWait::wait(Clock::time_point deadline)
{
	(void)m_devs;
	const Clock::time_point now = Clock::now();
	if (now >= deadline)
		return;
	const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
	std::this_thread::sleep_for(std::min(m_step, left));
	m_step = std::min(m_step * 2, MAX);
}

} // namespace morvo
