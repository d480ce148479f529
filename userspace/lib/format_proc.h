/*
 * Readable forms of the process events (clone, fork, vfork, clone3, execve,
 * execveat exits): the argument list as a command line, and the
 * environment and cgroup list, which are long and may hold secrets, only
 * when asked for.
 *
 * Text lines only: "args" is printed as shell words (quoted where the shell
 * would need it, $'...' with \xNN for bytes that are not printable), "env"
 * the same way, "cgroups" as "name=path" words; without the request "env"
 * and "cgroups" are left out. The JSON form keeps every parameter in its
 * exact schema form, so that every decoder of a capture agrees on it
 * (scripts/check-decoders); the NULs in its byte strings separate the
 * arguments.
 *
 * Pure functions; safe from any thread.
 */
#ifndef MORVO_USER_FORMAT_PROC_H
#define MORVO_USER_FORMAT_PROC_H

#include <string>

#include "decoder.h"

namespace morvo {

struct ProcFormat {
	bool env = false;     /* show the environment */
	bool cgroups = false; /* show the cgroup list */
};

bool is_proc_event(const DecodedEvent &ev);
/* Whether a parameter of a process event is left out. */
bool proc_param_hidden(const Value &v, const ProcFormat &f);
/* Appends the readable form of a process event's parameter; false when the
 * parameter has none (the caller prints it the generic way). */
bool format_proc_value_text(std::string &out, const Value &v);

/* The NUL-terminated strings of a buffer (a missing final NUL ends the last
 * one all the same). */
std::vector<std::string_view> split_nul_strings(std::span<const uint8_t> bytes);
/* One shell word for an argument. */
void shell_word(std::string &out, std::string_view word);

} // namespace morvo

#endif
