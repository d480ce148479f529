/*
 * Resolution of relative paths against their directory descriptors (see
 * format_fs.h for what is learned and when a path is left as recorded).
 */
#include "format_fs.h"

#include <cstdint>
#include <cstring>

namespace morvo {

namespace {

constexpr int64_t AT_FDCWD = -100;

bool is_int(const Value &v) { return v.kind == ValueKind::sint || v.kind == ValueKind::uint; }
int64_t as_int(const Value &v) { return v.kind == ValueKind::sint ? v.i : (int64_t)v.u; }

bool is_path(const Value &v)
{
	return (v.type == PARAM_FSPATH || v.type == PARAM_FSRELPATH) && v.kind == ValueKind::string;
}

/* The integer parameter called `name`, or nullptr. */
const Value *int_param(const DecodedEvent &ev, const char *name)
{
	for (const Value &v : ev.params)
		if (v.name() == name && is_int(v))
			return &v;
	return nullptr;
}

bool named(const DecodedEvent &ev, const char *name) { return ev.info && std::strcmp(ev.info->name, name) == 0; }

std::string join(const std::string &base, std::string_view rel)
{
	std::string out = base;
	if (out.empty() || out.back() != '/')
		out += '/';
	out.append(rel);
	return out;
}

} // namespace

std::string PathResolver::base_of(const Thread &t, int64_t dirfd) const
{
	if (dirfd == AT_FDCWD)
		return t.cwd;
	const auto it = t.fds.find(dirfd);
	return it == t.fds.end() ? std::string() : it->second;
}

void PathResolver::apply(DecodedEvent &ev)
{
	m_texts.clear();
	Thread &t = m_threads[ev.tid];
	for (Value &v : ev.params) {
		if (v.type != PARAM_FSRELPATH || v.kind != ValueKind::string || v.text.empty() || v.text[0] == '/')
			continue;
		const size_t idx = v.param ? (size_t)v.param->info.index : ev.params.size();
		if (idx >= ev.params.size() || !is_int(ev.params[idx]))
			continue;
		const std::string base = base_of(t, as_int(ev.params[idx]));
		if (base.empty())
			continue;
		m_texts.push_back(join(base, v.text));
		v.text = m_texts.back();
	}
	learn(ev, t);
	if (named(ev, "procexit"))
		m_threads.erase(ev.tid);
	/* Sampling left events out from here: any of them may have closed or
	 * replaced a descriptor. */
	if (named(ev, "drop"))
		m_threads.clear();
}

void PathResolver::learn(const DecodedEvent &ev, Thread &t)
{
	if (ev.is_enter() || !ev.info)
		return;
	const uint32_t flags = ev.info->flags;
	const Value *first = ev.params.empty() ? nullptr : &ev.params[0];
	const bool returned_fd = first && first->type == PARAM_FD && is_int(*first) && as_int(*first) >= 0;

	/* A call that made descriptors (returned first, or the pair of pipe
	 * and socketpair): whatever they named before is gone. */
	if (flags & EVF_CREATES_FD) {
		if (returned_fd)
			forget_fds(as_int(*first), as_int(*first));
		for (const char *pair : {"fd1", "fd2"})
			if (const Value *fd = int_param(ev, pair))
				forget_fds(as_int(*fd), as_int(*fd));
	}
	const Value *result = int_param(ev, "res");
	const bool succeeded = result && as_int(*result) == 0;
	if (flags & EVF_DESTROYS_FD) {
		const Value *fd = int_param(ev, "fd");
		if (succeeded && fd)
			forget_fds(as_int(*fd), as_int(*fd));
	}
	if (named(ev, "close_range") && succeeded) {
		const Value *lo = int_param(ev, "first"), *hi = int_param(ev, "last");
		forget_fds(lo ? as_int(*lo) : 0, hi ? as_int(*hi) : INT64_MAX);
	}
	/* A new program: its close-on-exec descriptors are gone, and which
	 * they were is not known here. */
	if ((named(ev, "execve") || named(ev, "execveat")) && succeeded)
		t.fds.clear();

	/* An open: the new descriptor names the opened path. A relative
	 * FSRELPATH still here could not be resolved; a relative FSPATH (open,
	 * creat) is relative to the working directory. */
	if ((flags & EVF_CREATES_FD) && returned_fd) {
		for (const Value &v : ev.params) {
			if (!is_path(v))
				continue;
			std::string path;
			if (!v.text.empty() && v.text[0] == '/')
				path = v.text;
			else if (v.type == PARAM_FSPATH && !t.cwd.empty())
				path = join(t.cwd, v.text);
			if (!path.empty())
				t.fds[as_int(*first)] = path;
			break;
		}
	}

	/* The working directory, after a call that set or reported it. */
	const Value *res = int_param(ev, "res");
	if (!res || as_int(*res) < 0)
		return;
	if (named(ev, "getcwd") || named(ev, "chdir")) {
		for (const Value &v : ev.params) {
			if (v.name() != "path" || v.kind != ValueKind::string)
				continue;
			if (!v.text.empty() && v.text[0] == '/')
				t.cwd = v.text;
			else /* relative to an unknown directory, or unreachable */
				t.cwd = named(ev, "chdir") && !t.cwd.empty() ? join(t.cwd, v.text) : std::string();
		}
		if (!named(ev, "getcwd"))
			forget_other_cwds(t);
	} else if (named(ev, "fchdir")) {
		const Value *fd = int_param(ev, "fd");
		t.cwd = fd ? base_of(t, as_int(*fd)) : std::string();
		forget_other_cwds(t);
	}
}

void PathResolver::forget_fds(int64_t first, int64_t last)
{
	for (auto &[tid, th] : m_threads)
		std::erase_if(th.fds, [&](const auto &e) { return e.first >= first && e.first <= last; });
}

void PathResolver::forget_other_cwds(const Thread &keep)
{
	for (auto &[tid, th] : m_threads)
		if (&th != &keep)
			th.cwd.clear();
}

} // namespace morvo
