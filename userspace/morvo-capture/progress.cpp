/*
 * The progress line (progress.h).
 */
#include "progress.h"

#include "drop_counters.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace capture {

uint64_t ring_drops(const RingInfo *info)
{
	return morvo::read_drop_counts(info).lost();
}

void Progress::tick()
{
	// A disabled display returns before reading the clock.
	if (m_on && std::chrono::duration<double>(std::chrono::steady_clock::now() - m_last).count() >= 1.0)
		draw();
}

void Progress::draw()
{
	const auto now = std::chrono::steady_clock::now();
	// The 1 ms floor keeps the divisions below finite when end() draws right after tick().
	const double secs = std::max(std::chrono::duration<double>(now - m_last).count(), 1e-3);
	uint64_t events = 0, drops = 0;
	for (size_t i = 0; i < m_reader.ring_count(); i++) {
		events += m_reader.consumed(i);
		drops += ring_drops(m_reader.ring(i).info);
	}
	const uint64_t bytes = m_file.bytes_written();
	// Return to column zero and erase the old text, so a shorter line leaves no remnants; drops
	// are a running total, not a rate.
	std::fprintf(stderr, "\r\033[Kmorvo-capture: %" PRIu64 " events (%.0f/s), %" PRIu64 " drops, %.1f KiB/s", events,
		     (double)(events - m_last_events) / secs, drops, (double)(bytes - m_last_bytes) / secs / 1024.0);
	std::fflush(stderr);
	// These three move together: 3000 events after 1000, 2 s apart, show 1000/s.
	m_last = now;
	m_last_events = events;
	m_last_bytes = bytes;
}

void Progress::end()
{
	if (!m_on)
		return;
	/* The last state, so that even a short capture leaves its line. */
	draw();
	std::fputc('\n', stderr);
	// Makes a repeated end() or a later tick() do nothing.
	m_on = false;
}

} // namespace capture
