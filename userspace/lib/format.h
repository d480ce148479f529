/*
 * Printing decoded events and loss records: one text line
 * (`time cpu pid tid comm name dir params`) or one JSON object each.
 *
 * JSON form: {"ts": ns, "cpu": n, "tid": n, "pid": n|null, "comm":
 * "..."|null, "type": event number, "name": "...", "dir": "E"|"X",
 * "params": {schema name: value, ...}} with the
 * parameters in schema order. Values: null for an empty parameter; numbers
 * for integers, descriptors, return values, times and signals; strings of
 * names for flags and enumerations ("O_RDONLY|O_CLOEXEC", unknown bits in
 * hex); strings for texts; byte buffers as strings in which every code
 * point below 256 stands for one byte (so the bytes survive exactly);
 * objects for socket addresses and tuples; an array of {"fd", "flags"} for
 * descriptor lists; {"malformed": reason, "raw": bytes} for a parameter
 * that does not fit its type. "ts" is an integer above 2^53, which JSON
 * tools that read numbers as doubles round: LineContext::ts_string prints
 * it as a string of digits instead. Loss records: {"ts": ns, "cpu": n,
 * "lost": count, "drops": {category: count, ...}} (loss_breakdown()).
 *
 * Text lines: strings and byte buffers in double quotes, C escapes inside,
 * and "..." after a buffer that the snaplen cut (the call's result says
 * more bytes went through than were captured); the process events'
 * argument list, environment and cgroups take the forms of format_proc.h.
 * A loss record's line: `time cpu LOST count events: category=count ...`.
 *
 * Pure functions appending to a caller's string; safe from any thread.
 */
#ifndef MORVO_USER_FORMAT_H
#define MORVO_USER_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "backend.h"
#include "decoder.h"
#include "format_proc.h"
#include "stream_item.h"

namespace morvo {

enum class TimeFormat : uint8_t {
	absolute, /* ISO 8601 in UTC with nanoseconds */
	relative, /* seconds since the capture start, with nanoseconds */
	raw,      /* nanoseconds since the epoch */
};

/* What a line shows besides the event. */
struct LineContext {
	TimeFormat time = TimeFormat::raw;
	uint64_t start_ns = 0;          /* for TimeFormat::relative */
	const ThreadInfo *thread = nullptr; /* the event's thread, when known */
	bool ts_string = false;         /* JSON: "ts" as a string */
};

/* The timestamp as the context wants it in text lines. */
void format_time(std::string &out, uint64_t ts, const LineContext &ctx);

void format_value_text(std::string &out, const Value &v);
void format_value_json(std::string &out, const Value &v);
/* Appends one line, newline included; the text line shows process events
 * in the forms of format_proc.h. */
void format_event_text(std::string &out, uint32_t cpu, const DecodedEvent &ev, const ProcFormat &proc = {},
		       const LineContext &ctx = {});
void format_event_json(std::string &out, uint32_t cpu, const DecodedEvent &ev, const LineContext &ctx = {});
void format_loss_text(std::string &out, const LossRecord &loss, const LineContext &ctx = {});
void format_loss_json(std::string &out, const LossRecord &loss, const LineContext &ctx = {});

/* JSON string of UTF-8 text; bytes that are not valid UTF-8 become \u00XX. */
void json_string(std::string &out, std::string_view text);
/* JSON string of raw bytes, one code point per byte. */
void json_bytes(std::string &out, std::span<const uint8_t> bytes);

} // namespace morvo

#endif
