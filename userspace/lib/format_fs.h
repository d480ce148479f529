/*
 * Paths as a reader wants them: a relative path that the schema links to a
 * directory-descriptor parameter (PARAM_FSRELPATH) shown once, resolved
 * against the directory that descriptor names.
 *
 * What a descriptor or the working directory names is learned from the
 * events themselves, per thread: a successful open gives its new
 * descriptor the opened path, chdir, fchdir and getcwd give the working
 * directory; closing a descriptor, or any other call that returns one (a
 * socket, a pipe, a dup onto it), makes it unknown again, and so does the
 * marker of a sampling gap for everything. A path that cannot be resolved
 * from what was seen is shown as recorded: relative, next to its dirfd.
 * The stream has to hold those calls for this to be right: a capture of a
 * few chosen system calls only would miss the close of a directory
 * descriptor, so the tool resolves only when it records every call.
 * Nothing is normalised (".." and symbolic links are the kernel's
 * business), and an absolute or empty path is never touched.
 *
 * What is learned is kept per thread (events name threads, not processes),
 * but threads may share their descriptor table and working directory, so
 * whatever makes a descriptor number or a working directory change forgets
 * it in every thread: a path is resolved less often, never wrongly. Events
 * lost on the way (the driver's drop counters moved) may have closed
 * anything: forget_all() then starts over.
 *
 * One resolver per stream of events, used from one thread.
 */
#ifndef MORVO_USER_FORMAT_FS_H
#define MORVO_USER_FORMAT_FS_H

#include <deque>
#include <string>
#include <unordered_map>

#include "decoder.h"

namespace morvo {

class PathResolver {
public:
	/*
	 * Rewrites the relative PARAM_FSRELPATH values of `ev` that can be
	 * resolved (their text then points into this resolver and stays valid
	 * until the next call), then learns from `ev`. Call it for every event
	 * of the stream, in order.
	 */
	void apply(DecodedEvent &ev);
	/* Everything learned is gone (events were lost). */
	void forget_all() { m_threads.clear(); }

private:
	struct Thread {
		std::string cwd; /* empty: unknown */
		std::unordered_map<int64_t, std::string> fds;
	};

	std::string base_of(const Thread &t, int64_t dirfd) const;
	void learn(const DecodedEvent &ev, Thread &t);
	/* Descriptor `fd` (or every one in [first, last]) no longer names what
	 * was learned, in any thread. */
	void forget_fds(int64_t first, int64_t last);
	/* Another thread's working directory may have changed with ours. */
	void forget_other_cwds(const Thread &keep);

	std::unordered_map<int64_t, Thread> m_threads;
	std::deque<std::string> m_texts; /* the rewritten values of the last event */
};

} // namespace morvo

#endif
