/*
 * How a reader waits when a pass over the rings found nothing: the one
 * place that decides, for morvo-capture and for the C library alike.
 *
 * Today the devices give no readiness notification, so the reader sleeps
 * and looks again, the sleep doubling from MIN to MAX while the rings stay
 * empty and falling back to MIN as soon as a pass finds events (reset()).
 * wait() never sleeps past the deadline it is given, so a caller's timeout
 * holds to within the clock's resolution. The device set is kept so that a
 * wake-up from the devices themselves can replace the sleep here without
 * touching the callers.
 *
 * One thread: the reader of the rings.
 */
#ifndef MORVO_USER_IDLE_WAIT_H
#define MORVO_USER_IDLE_WAIT_H

#include <chrono>

#include "device_set.h"

namespace morvo {

class IdleWait {
public:
	using Clock = std::chrono::steady_clock;
	static constexpr std::chrono::microseconds MIN{500};
	static constexpr std::chrono::microseconds MAX{50000};

	explicit IdleWait(DeviceSet &devs) : m_devs(devs) {}

	/* A pass found events: the next wait starts short again. */
	void reset() { m_step = MIN; }
	/* Waits until the rings may hold more, or until `deadline`. */
	void wait(Clock::time_point deadline = Clock::time_point::max());

private:
	DeviceSet &m_devs;
	std::chrono::microseconds m_step = MIN;
};

} // namespace morvo

#endif
