/*
 * The one-line progress display of a capture written to a file: events
 * read, drops counted by the driver and bytes written per second, redrawn
 * in place on standard error about once a second. Off unless asked for
 * (the caller asks only when standard error is a terminal).
 *
 * Single-threaded, like the capture loop that drives it.
 */
#ifndef MORVO_CAPTURE_PROGRESS_H
#define MORVO_CAPTURE_PROGRESS_H

#include <chrono>
#include <cstdint>

#include "capture_file.h"
#include "ring_reader.h"

namespace capture {

/* Events the driver lost on one ring: full buffer, unreadable user memory
 * and recordings refused by the nesting guard. */
uint64_t ring_drops(const RingInfo *info);

class Progress {
public:
	Progress(const morvo::RingReader &reader, const morvo::CaptureWriter &file, bool on)
		: m_reader(reader), m_file(file), m_on(on), m_last(std::chrono::steady_clock::now())
	{
	}

	/* Redraws the line when a second has passed since the last one. */
	void tick();
	/* Draws the final state and ends the line, so that what follows
	 * starts on a fresh one. */
	void end();

private:
	void draw();

	const morvo::RingReader &m_reader;
	const morvo::CaptureWriter &m_file;
	bool m_on;
	std::chrono::steady_clock::time_point m_last;
	uint64_t m_last_events = 0;
	uint64_t m_last_bytes = 0;
};

} // namespace capture

#endif
