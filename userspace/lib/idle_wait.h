/*
 * How a reader waits when a pass over the rings found nothing: the one
 * place that decides, for morvo-capture and for the C library alike.
 *
 * The reader sleeps in the devices' poll until a ring of its consumer holds
 * the wake-up watermark, or for at most MAX. With a driver that cannot be
 * polled, or when the rings were ready but the pass took nothing (the
 * reorder window holds its events until time moves on), it sleeps and looks
 * again instead, the sleep doubling from MIN to MAX while the rings stay
 * empty and falling back to MIN as soon as a pass finds events (reset()).
 * wait() never sleeps past the deadline it is given by more than the poll
 * timeout's millisecond resolution, nor longer than the cap it is given (a
 * writer of whole ring spans lets the wait grow less while events come).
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
	void reset()
	{
		m_step = MIN;
		m_woken_ready = false;
	}
	/* Waits until the rings may hold more, for at most `cap`, or until
	 * `deadline`. A signal cuts the wait short (neither poll nor the
	 * sleep is restarted), so a stop request is seen at once. */
	void wait(Clock::time_point deadline = Clock::time_point::max(), std::chrono::microseconds cap = MAX);

private:
	DeviceSet &m_devs;
	std::chrono::microseconds m_step = MIN;
	bool m_woken_ready = false; /* the last poll said ready */
};

} // namespace morvo

#endif
