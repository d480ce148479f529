/*
 * Printing decoded events: one text line (`ts cpu tid name dir params`) or
 * one JSON object per event.
 *
 * JSON form: {"ts": ns, "cpu": n, "tid": n, "type": event number, "name":
 * "...", "dir": "E"|"X", "params": {schema name: value, ...}} with the
 * parameters in schema order. Values: null for an empty parameter; numbers
 * for integers, descriptors, return values, times and signals; strings of
 * names for flags and enumerations ("O_RDONLY|O_CLOEXEC", unknown bits in
 * hex); strings for texts; byte buffers as strings in which every code
 * point below 256 stands for one byte (so the bytes survive exactly);
 * objects for socket addresses and tuples; an array of {"fd", "flags"} for
 * descriptor lists; {"malformed": reason, "raw": bytes} for a parameter
 * that does not fit its type. In text lines the process events' argument
 * list, environment and cgroups take the forms of format_proc.h.
 *
 * Pure functions appending to a caller's string; safe from any thread.
 */
#ifndef MORVO_USER_FORMAT_H
#define MORVO_USER_FORMAT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "decoder.h"
#include "format_proc.h"

namespace morvo {

void format_value_text(std::string &out, const Value &v);
void format_value_json(std::string &out, const Value &v);
/* Appends one line, newline included; the text line shows process events
 * in the forms of format_proc.h. */
void format_event_text(std::string &out, uint32_t cpu, const DecodedEvent &ev, const ProcFormat &proc = {});
void format_event_json(std::string &out, uint32_t cpu, const DecodedEvent &ev);

/* JSON string of UTF-8 text; bytes that are not valid UTF-8 become \u00XX. */
void json_string(std::string &out, std::string_view text);
/* JSON string of raw bytes, one code point per byte. */
void json_bytes(std::string &out, std::span<const uint8_t> bytes);

} // namespace morvo

#endif
