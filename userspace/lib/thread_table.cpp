/*
 * The thread table (thread_table.h).
 */
#include "thread_table.h"

#include <cstring>

namespace morvo {

namespace {

// Keeps the map from thread id to process id and command name in step with the events. learn()
// stores a full entry from an event with pid and comm parameters, or just a new name from a
// successful prctl. forget_exited() is separate so that a caller can still look the thread up
// while handling its exit event.
constexpr uint64_t PR_SET_NAME = 15;

bool named(const DecodedEvent &ev, const char *name) { return ev.info && std::strcmp(ev.info->name, name) == 0; }

const Value *param(const DecodedEvent &ev, const char *name)
{
	for (const Value &v : ev.params)
		if (v.name() == name)
			return &v;
	return nullptr;
}

int64_t as_int(const Value &v) { return v.kind == ValueKind::sint ? v.i : (int64_t)v.u; }
bool is_int(const Value *v) { return v && (v->kind == ValueKind::sint || v->kind == ValueKind::uint); }

} // namespace

bool ThreadTable::learn(const DecodedEvent &ev)
{
	if (ev.is_enter() || !ev.info)
		return false;
	const Value *res = param(ev, "res");
	/* Process events describe the thread they were recorded in. */
	const Value *pid = param(ev, "pid");
	const Value *comm = param(ev, "comm");
	if (pid && comm && pid->type == PARAM_PID && is_int(pid) && comm->kind == ValueKind::string) {
		ThreadInfo info{as_int(*pid), std::string(comm->text)};
		const ThreadInfo *old = find(ev.tid);
		// An identical entry is not a change, so the caller is told false.
		if (old && old->tgid == info.tgid && old->comm == info.comm)
			return false;
		set(ev.tid, std::move(info));
		return true;
	}
	if (named(ev, "prctl") && is_int(res) && as_int(*res) == 0) {
		const Value *option = param(ev, "option");
		const Value *name = param(ev, "arg2_str");
		/* An enumeration: its number is in .u. */
		if (!option || (option->kind != ValueKind::enumeration && option->kind != ValueKind::uint) ||
		    option->u != PR_SET_NAME)
			return false;
		if (!name || name->kind != ValueKind::string)
			return false;
		auto it = m_threads.find(ev.tid);
		if (it == m_threads.end())
			return false; /* its process is not known: nothing to name */
		// The argument can be longer than the name the kernel keeps: of 20 bytes, the first 15 are
		// stored.
		it->second.comm = std::string(name->text.substr(0, COMM_MAX));
		return true;
	}
	return false;
}

void ThreadTable::forget_exited(const DecodedEvent &ev)
{
	// Erasing a thread that was never learned does nothing.
	if (named(ev, "procexit"))
		m_threads.erase(ev.tid);
}

} // namespace morvo
