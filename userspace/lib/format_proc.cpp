/*
 * The readable forms of the process events; see format_proc.h.
 */
#include "format_proc.h"

#include "tables/event_types.h"

#include <cstdio>

namespace morvo {

namespace {

enum class ProcParam { other, args, env, cgroups };

/* By name: an empty parameter is the same parameter (and as hidden). */
ProcParam proc_param(const Value &v)
{
	const std::string_view n = v.name();
	if (n == "args")
		return ProcParam::args;
	if (n == "env")
		return ProcParam::env;
	if (n == "cgroups")
		return ProcParam::cgroups;
	return ProcParam::other;
}

bool plain_char(unsigned char c)
{
	// Any character outside this set makes shell_word() quote the whole word, so a space, `$`, `*`
	// or `~` never reaches the output bare.
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
	       std::string_view("@%+=:,./_-").find((char)c) != std::string_view::npos;
}

void shell_words(std::string &out, const std::vector<std::string_view> &words)
{
	for (size_t i = 0; i < words.size(); i++) {
		if (i)
			out += ' ';
		shell_word(out, words[i]);
	}
}

} // namespace

bool is_proc_event(const DecodedEvent &ev)
{
	switch (ev.type) {
	case PPME_CLONE_4_X:
	case PPME_FORK_3_X:
	case PPME_VFORK_3_X:
	case PPME_CLONE3_X:
	case PPME_EXECVE_8_X:
	case PPME_EXECVEAT_X:
		return true;
	default:
		return false;
	}
}

bool proc_param_hidden(const Value &v, const ProcFormat &f)
{
	// Goes by the parameter's name alone, so the answer only has meaning for an event that
	// is_proc_event() accepts. The arguments and all other parameters are never hidden.
	switch (proc_param(v)) {
	case ProcParam::env:
		return !f.env;
	case ProcParam::cgroups:
		return !f.cgroups;
	default:
		return false;
	}
}

std::vector<std::string_view> split_nul_strings(std::span<const uint8_t> bytes)
{
	std::vector<std::string_view> out;
	const char *p = (const char *)bytes.data();
	size_t start = 0;
	for (size_t i = 0; i < bytes.size(); i++) {
		if (bytes[i] == 0) {
			// The views point into `bytes` and must not outlive it. Two NULs in a row give an
			// empty string, which keeps an empty argument in its place.
			out.emplace_back(p + start, i - start);
			start = i + 1;
		}
	}
	// Only an unterminated tail is left here: "a\0b" gives "a" and "b", while "a\0" gives just "a"
	// because `start` already equals the size.
	if (start < bytes.size())
		out.emplace_back(p + start, bytes.size() - start);
	return out;
}

void shell_word(std::string &out, std::string_view word)
{
	// An empty word starts as not plain but stays printable, so it comes out as '' instead of
	// vanishing from the command line.
	bool plain = !word.empty(), printable = true;
	for (unsigned char c : word) {
		plain = plain && plain_char(c);
		printable = printable && c >= 0x20 && c < 0x7f;
	}
	if (plain) {
		out += word;
		return;
	}
	if (printable) {
		out += '\'';
		for (char c : word) {
			// Nothing can be escaped inside single quotes, so the quote closes the string, adds an
			// escaped quote and opens it again: it's becomes 'it'\''s'.
			if (c == '\'')
				out += "'\\''";
			else
				out += c;
		}
		out += '\'';
		return;
	}
	out += "$'";
	for (unsigned char c : word) {
		if (c == '\'' || c == '\\') {
			out += '\\';
			out += (char)c;
		} else if (c >= 0x20 && c < 0x7f) {
			out += (char)c;
		} else {
			char hex[5];
			// `c` is unsigned, so a byte such as 0xff prints as two digits without sign extension;
			// backslash, x, two digits and the NUL fill the five bytes exactly.
			std::snprintf(hex, sizeof(hex), "\\x%02x", c);
			out += hex;
		}
	}
	out += '\'';
}

bool format_proc_value_text(std::string &out, const Value &v)
{
	if (v.kind != ValueKind::bytes || proc_param(v) == ProcParam::other)
		return false;
	shell_words(out, split_nul_strings(v.raw));
	return true;
}

} // namespace morvo
