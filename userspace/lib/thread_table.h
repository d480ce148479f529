/*
 * Which process and command name each thread of a stream has, as the
 * events tell it: clone, fork, vfork, clone3 and exec exits carry the
 * thread's process id and command name, a successful prctl(PR_SET_NAME)
 * renames the calling thread, and a process exit ends the thread. Threads
 * that existed before the stream began are added by whoever knows them
 * (the system's view at the start, a capture file's thread frames).
 *
 * Call learn() for every event of the stream in order, kept or not, and
 * forget_exited() after the event has been shown.
 *
 * One table per stream, one thread.
 */
#ifndef MORVO_USER_THREAD_TABLE_H
#define MORVO_USER_THREAD_TABLE_H

#include <cstdint>
#include <unordered_map>

#include "backend.h"
#include "decoder.h"

namespace morvo {

/* The kernel's command names hold at most 15 bytes. */
constexpr size_t COMM_MAX = 15;

class ThreadTable {
public:
	const ThreadInfo *find(int64_t tid) const
	{
		const auto it = m_threads.find(tid);
		return it == m_threads.end() ? nullptr : &it->second;
	}
	void set(int64_t tid, ThreadInfo info) { m_threads[tid] = std::move(info); }
	/* Learns from one event; true when the table changed. */
	bool learn(const DecodedEvent &ev);
	/* Forgets the thread of a process-exit event. */
	void forget_exited(const DecodedEvent &ev);
	size_t size() const { return m_threads.size(); }

private:
	std::unordered_map<int64_t, ThreadInfo> m_threads;
};

} // namespace morvo

#endif
