/*
 * Text and JSON rendering of decoded events (see format.h for the forms).
 */
#include "format.h"

#include <arpa/inet.h>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "names.h"
#include "tables/name_tables.h"

namespace morvo {

namespace {

// The attribute has the compiler check the arguments against the format, counting `out` as
// argument 1.
void appendf(std::string &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *fmt, ...)
{
	// One call adds at most 127 bytes and cuts the rest silently, so text of unbounded length
	// (paths, names, payloads) is appended to `out` directly or through the escaping helpers.
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	const int n = std::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	if (n > 0)
		out.append(buf, (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
}

// Any family but FAMILY_INET6 is read as IPv4, from the first four bytes of `addr`. `buf` starts
// empty, so a failed conversion gives an empty string.
std::string ip_text(uint8_t family, const std::array<uint8_t, 16> &addr)
{
	char buf[INET6_ADDRSTRLEN] = "";
	inet_ntop(family == FAMILY_INET6 ? AF_INET6 : AF_INET, addr.data(), buf, sizeof(buf));
	return buf;
}

/* "1.2.3.4:80" or "[::1]:80". */
std::string endpoint_text(uint8_t family, const std::array<uint8_t, 16> &addr, uint16_t port)
{
	std::string ip = ip_text(family, addr);
	// The brackets keep the colons of an IPv6 address apart from the one before the port.
	if (family == FAMILY_INET6)
		ip = "[" + ip + "]";
	return ip + ":" + std::to_string(port);
}

/* C-style escaping for one text line: printable ASCII as is. */
void escape_text(std::string &out, std::span<const uint8_t> b)
{
	// Bytes are taken singly, so UTF-8 text is escaped too: c3 a9 becomes \xc3\xa9. Quotes pass
	// unchanged, which suits the unquoted socket paths; quoted_text() handles them for the rest.
	// Escaping newlines keeps a record on one line.
	for (uint8_t c : b) {
		if (c == '\\')
			out += "\\\\";
		else if (c >= 0x20 && c < 0x7f)
			out += (char)c;
		else if (c == '\n')
			out += "\\n";
		else if (c == '\t')
			out += "\\t";
		else
			appendf(out, "\\x%02x", c);
	}
}

/* A string or buffer of a text line: quoted, `"` and `\` escaped. */
void quoted_text(std::string &out, std::span<const uint8_t> b)
{
	out += '"';
	for (uint8_t c : b) {
		if (c == '"')
			out += "\\\"";
		else
			escape_text(out, std::span<const uint8_t>(&c, 1));
	}
	out += '"';
}

std::span<const uint8_t> bytes_of(std::string_view s)
{
	return std::span<const uint8_t>((const uint8_t *)s.data(), s.size());
}

void put_json_char(std::string &out, uint32_t c)
{
	switch (c) {
	case '"': out += "\\\""; break;
	case '\\': out += "\\\\"; break;
	case '\n': out += "\\n"; break;
	case '\r': out += "\\r"; break;
	case '\t': out += "\\t"; break;
	default:
		if (c < 0x20 || (c >= 0x7f && c < 0x100))
			appendf(out, "\\u%04x", c);
		else
			out += (char)c;
	}
}

/* Length of the valid UTF-8 sequence at s[i], 0 if there is none. */
size_t utf8_len(std::string_view s, size_t i)
{
	const uint8_t c = (uint8_t)s[i];
	size_t n;
	uint32_t cp;
	if (c < 0x80)
		return 1;
	// The lead byte gives the length and the top bits of the code point. For e2 82 ac, n is 3 and
	// cp goes from 0x2 to 0x82 to 0x20ac.
	if ((c & 0xe0) == 0xc0) {
		n = 2;
		cp = c & 0x1f;
	} else if ((c & 0xf0) == 0xe0) {
		n = 3;
		cp = c & 0x0f;
	} else if ((c & 0xf8) == 0xf0) {
		n = 4;
		cp = c & 0x07;
	} else {
		return 0;
	}
	// A sequence cut off by the end of the text counts as invalid, and the loop below never reads
	// past it.
	if (i + n > s.size())
		return 0;
	for (size_t k = 1; k < n; k++) {
		const uint8_t cc = (uint8_t)s[i + k];
		if ((cc & 0xc0) != 0x80)
			return 0;
		cp = (cp << 6) | (cc & 0x3f);
	}
	// Smallest code point that needs n bytes, indexed by n. It rejects overlong forms: c0 80
	// decodes to 0, below 0x80. Surrogates and values above 0x10ffff are refused as well.
	static constexpr uint32_t min_cp[5] = {0, 0, 0x80, 0x800, 0x10000};
	if (cp < min_cp[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
		return 0;
	return n;
}

// Always decimal: v.fmt is ignored here because JSON has no hex or octal numbers.
void json_number(std::string &out, const Value &v)
{
	if (v.kind == ValueKind::sint)
		appendf(out, "%" PRId64, v.i);
	else
		appendf(out, "%" PRIu64, v.u);
}

void text_number(std::string &out, const Value &v)
{
	// Signed values return early, so the hex and octal forms apply to unsigned ones only.
	if (v.kind == ValueKind::sint) {
		appendf(out, "%" PRId64, v.i);
		if (v.type == PARAM_ERRNO)
			if (const char *n = errno_result_name(v.i))
				appendf(out, "(%s)", n);
		return;
	}
	switch (v.fmt) {
	case FMT_HEX:
		appendf(out, "0x%" PRIx64, v.u);
		break;
	case FMT_OCT:
		// The leading 0 marks octal: 420 prints as 0644, and zero as 00.
		appendf(out, "0%" PRIo64, v.u);
		break;
	default:
		appendf(out, "%" PRIu64, v.u);
	}
	// A name is added after the number, in parentheses, only when the lookup finds one; the number
	// itself is always printed.
	if (v.type == PARAM_SIGNAL) {
		const std::string n = signal_name((int)v.u);
		if (!n.empty())
			appendf(out, "(%s)", n.c_str());
	} else if (v.type == PARAM_SYSCALLID) {
		if (const char *n = syscall_code_name((uint32_t)v.u))
			appendf(out, "(%s)", n);
	}
}

} // namespace

void json_string(std::string &out, std::string_view s)
{
	out += '"';
	for (size_t i = 0; i < s.size();) {
		const size_t n = utf8_len(s, i);
		if (n <= 1) {
			put_json_char(out, (uint8_t)s[i]);
			i++;
		} else {
			out.append(s.data() + i, n);
			i += n;
		}
	}
	out += '"';
}

void json_bytes(std::string &out, std::span<const uint8_t> bytes)
{
	out += '"';
	for (uint8_t c : bytes)
		put_json_char(out, c);
	out += '"';
}

void format_value_text(std::string &out, const Value &v)
{
	switch (v.kind) {
	case ValueKind::empty:
		out += "NA";
		break;
	case ValueKind::sint:
	case ValueKind::uint:
		text_number(out, v);
		break;
	case ValueKind::flags:
		out += flags_text(v.names, v.u);
		break;
	case ValueKind::enumeration:
		out += enum_text(v.names, v.u);
		break;
	case ValueKind::string:
		quoted_text(out, bytes_of(v.text));
		break;
	case ValueKind::bytes:
		quoted_text(out, v.raw);
		break;
	case ValueKind::sockaddr: {
		const SockAddr a = v.addr();
		if (a.family == FAMILY_UNIX) {
			out += "unix:";
			// The path is escaped but not quoted, unlike string parameters.
			escape_text(out, bytes_of(a.path));
		} else {
			out += endpoint_text(a.family, a.addr, a.port);
		}
		break;
	}
	case ValueKind::socktuple: {
		const SockTuple t = v.tuple();
		if (t.family == FAMILY_UNIX) {
			// The ids are in hex here and in decimal in the JSON form.
			appendf(out, "unix:0x%" PRIx64 "->0x%" PRIx64 ":", t.src_id, t.dst_id);
			escape_text(out, bytes_of(t.path));
		} else {
			out += endpoint_text(t.family, t.src, t.sport);
			out += "->";
			out += endpoint_text(t.family, t.dst, t.dport);
		}
		break;
	}
	case ValueKind::fdlist:
		out += '[';
		for (uint16_t n = 0; n < v.fd_count; n++) {
			const FdEntry e = v.fd_entry(n);
			if (n)
				out += ' ';
			appendf(out, "%" PRId64 ":", e.fd);
			out += flags_text(poll_flags, e.flags);
		}
		out += ']';
		break;
	case ValueKind::malformed:
		appendf(out, "<malformed: %s, %zu bytes>", v.error, v.raw.size());
		break;
	}
}

void format_value_json(std::string &out, const Value &v)
{
	switch (v.kind) {
	case ValueKind::empty:
		out += "null";
		break;
	case ValueKind::sint:
	case ValueKind::uint:
		json_number(out, v);
		break;
	case ValueKind::flags:
		json_string(out, flags_text(v.names, v.u));
		break;
	case ValueKind::enumeration:
		json_string(out, enum_text(v.names, v.u));
		break;
	case ValueKind::string:
		json_string(out, v.text);
		break;
	case ValueKind::bytes:
		json_bytes(out, v.raw);
		break;
	case ValueKind::sockaddr: {
		const SockAddr a = v.addr();
		if (a.family == FAMILY_UNIX) {
			out += "{\"family\": \"unix\", \"path\": ";
			json_string(out, a.path);
			out += '}';
		} else {
			// The longest result, with a 45-character IPv6 address, stays below appendf()'s limit.
			// Longer fields added here could cut off the closing brace.
			appendf(out, "{\"family\": \"%s\", \"addr\": \"%s\", \"port\": %u}",
				a.family == FAMILY_INET6 ? "inet6" : "inet", ip_text(a.family, a.addr).c_str(), a.port);
		}
		break;
	}
	case ValueKind::socktuple: {
		const SockTuple t = v.tuple();
		if (t.family == FAMILY_UNIX) {
			appendf(out, "{\"family\": \"unix\", \"src_id\": %" PRIu64 ", \"dst_id\": %" PRIu64 ", \"path\": ",
				t.src_id, t.dst_id);
			json_string(out, t.path);
			out += '}';
		} else {
			// Split over two calls because two IPv6 addresses with their labels can exceed what
			// one appendf() call holds.
			appendf(out, "{\"family\": \"%s\", \"src\": \"%s\", \"sport\": %u, ",
				t.family == FAMILY_INET6 ? "inet6" : "inet", ip_text(t.family, t.src).c_str(), t.sport);
			appendf(out, "\"dst\": \"%s\", \"dport\": %u}", ip_text(t.family, t.dst).c_str(), t.dport);
		}
		break;
	}
	case ValueKind::fdlist:
		out += '[';
		for (uint16_t n = 0; n < v.fd_count; n++) {
			const FdEntry e = v.fd_entry(n);
			if (n)
				out += ", ";
			appendf(out, "{\"fd\": %" PRId64 ", \"flags\": ", e.fd);
			json_string(out, flags_text(poll_flags, e.flags));
			out += '}';
		}
		out += ']';
		break;
	case ValueKind::malformed:
		out += "{\"malformed\": ";
		json_string(out, v.error ? v.error : "");
		out += ", \"raw\": ";
		json_bytes(out, v.raw);
		out += '}';
		break;
	}
}

void format_time(std::string &out, uint64_t ts, const LineContext &ctx)
{
	switch (ctx.time) {
	case TimeFormat::raw:
		appendf(out, "%" PRIu64, ts);
		return;
	case TimeFormat::relative: {
		// The values are unsigned, so the smaller is subtracted from the larger and the sign
		// printed apart: start 5000000000 and ts 3500000000 give -1.500000000.
		const bool neg = ts < ctx.start_ns;
		const uint64_t d = neg ? ctx.start_ns - ts : ts - ctx.start_ns;
		appendf(out, "%s%" PRIu64 ".%09" PRIu64, neg ? "-" : "+", d / 1000000000u, d % 1000000000u);
		return;
	}
	case TimeFormat::absolute: {
		const time_t secs = (time_t)(ts / 1000000000u);
		struct tm tm;
		char buf[64];
		// A time that cannot be converted is printed as raw nanoseconds, so the column is never
		// empty.
		if (!gmtime_r(&secs, &tm) || !std::strftime(buf, sizeof(buf), "%Y-%m-%dT%H:%M:%S", &tm)) {
			appendf(out, "%" PRIu64, ts);
			return;
		}
		appendf(out, "%s.%09" PRIu64 "Z", buf, ts % 1000000000u);
		return;
	}
	}
}

namespace {

/* The call's result when it is not an error. */
bool byte_count_result(const DecodedEvent &ev, int64_t *out)
{
	// `out` is written only when the function returns true. A negative result is an error, not a
	// count.
	for (const Value &v : ev.params)
		if (v.name() == "res" && v.kind == ValueKind::sint && v.i >= 0) {
			*out = v.i;
			return true;
		}
	return false;
}

void thread_columns(std::string &out, int64_t tid, const LineContext &ctx)
{
	if (ctx.thread)
		appendf(out, "%" PRId64 " %" PRId64 " ", ctx.thread->tgid, tid);
	else
		appendf(out, "? %" PRId64 " ", tid);
	// A known thread may still have an empty name; it then shows its tgid, with ? for the name.
	if (ctx.thread && !ctx.thread->comm.empty()) {
		const std::string_view c = ctx.thread->comm;
		/* A name with blanks or quotes is quoted, so columns stay columns. */
		if (c.find_first_of(" \t\"\\") != std::string_view::npos || c.find_first_not_of(
			"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.:/+@%,=[]()<>#~") !=
			std::string_view::npos)
			quoted_text(out, bytes_of(c));
		else
			out += c;
	} else {
		out += '?';
	}
}

} // namespace

void format_event_text(std::string &out, uint32_t cpu, const DecodedEvent &ev, const ProcFormat &proc,
		       const LineContext &ctx)
{
	const bool proc_event = is_proc_event(ev);
	format_time(out, ev.ts, ctx);
	appendf(out, " %u ", cpu);
	thread_columns(out, ev.tid, ctx);
	out += ' ';
	out += ev.info ? ev.info->name : "?";
	out += ev.is_enter() ? " E" : " X";
	int64_t moved = 0;
	// Looked up before the loop, since the mark on "data" needs the result wherever "res" stands
	// among the parameters. With res=4096 and 80 captured bytes, the buffer is followed by "...".
	const bool counted = byte_count_result(ev, &moved);
	for (const Value &v : ev.params) {
		if (proc_event && proc_param_hidden(v, proc))
			continue;
		out += ' ';
		out += v.name();
		out += '=';
		// Process events try their own form first; a false return hands the value to the general
		// one.
		if (!proc_event || !format_proc_value_text(out, v))
			format_value_text(out, v);
		/* The snaplen kept fewer bytes than the call moved (the payload
		 * of a transfer, whose result counts its bytes). */
		if (v.kind == ValueKind::bytes && v.name() == "data" && counted && (uint64_t)moved > v.raw.size())
			out += "...";
	}
	if (ev.error) {
		out += " <";
		out += ev.error;
		out += '>';
	}
	out += '\n';
}

void format_loss_text(std::string &out, const LossRecord &loss, const LineContext &ctx)
{
	format_time(out, loss.ts, ctx);
	appendf(out, " %u LOST %" PRIu64 " events:", loss.cpu, loss.drops.lost());
	// The labels are string views, so their length is passed explicitly. With dr_buf 5,
	// dr_buf_open_x 3 and dr_pf 1, the line reads LOST 6 events: dr_buf_open_x=3
	// dr_buf_uncategorized=2 dr_pf=1.
	for (const auto &[label, n] : loss_breakdown(loss.drops))
		appendf(out, " %.*s=%" PRIu64, (int)label.size(), label.data(), n);
	out += '\n';
}

namespace {

// Opens the record's object and leaves it open: the caller adds the other members, each starting
// with a comma, and the closing brace.
void json_ts(std::string &out, uint64_t ts, const LineContext &ctx)
{
	if (ctx.ts_string)
		appendf(out, "{\"ts\": \"%" PRIu64 "\"", ts);
	else
		appendf(out, "{\"ts\": %" PRIu64, ts);
}

} // namespace

void format_loss_json(std::string &out, const LossRecord &loss, const LineContext &ctx)
{
	json_ts(out, loss.ts, ctx);
	appendf(out, ", \"cpu\": %u, \"lost\": %" PRIu64 ", \"drops\": {", loss.cpu, loss.drops.lost());
	bool first = true;
	for (const auto &[label, n] : loss_breakdown(loss.drops)) {
		if (!first)
			out += ", ";
		first = false;
		json_string(out, label);
		appendf(out, ": %" PRIu64, n);
	}
	// Closes "drops" and then the object json_ts() opened.
	out += "}}\n";
}

void format_event_json(std::string &out, uint32_t cpu, const DecodedEvent &ev, const LineContext &ctx)
{
	json_ts(out, ev.ts, ctx);
	appendf(out, ", \"cpu\": %u, \"tid\": %" PRId64, cpu, ev.tid);
	if (ctx.thread) {
		appendf(out, ", \"pid\": %" PRId64 ", \"comm\": ", ctx.thread->tgid);
		json_string(out, ctx.thread->comm);
	} else {
		// The keys stay present with null, so every event object has them.
		out += ", \"pid\": null, \"comm\": null";
	}
	appendf(out, ", \"type\": %u, \"name\": ", ev.type);
	json_string(out, ev.info ? ev.info->name : "");
	out += ev.is_enter() ? ", \"dir\": \"E\", \"params\": {" : ", \"dir\": \"X\", \"params\": {";
	bool first = true;
	// Every parameter is written in its general form; the hiding and special forms of process
	// events belong to the text line.
	for (const Value &v : ev.params) {
		if (!first)
			out += ", ";
		first = false;
		json_string(out, v.name());
		out += ": ";
		format_value_json(out, v);
	}
	out += '}';
	// "error" appears only when decoding reported one; the parameters before it are still printed.
	if (ev.error) {
		out += ", \"error\": ";
		json_string(out, ev.error);
	}
	out += "}\n";
}

} // namespace morvo
