/*
 * Turning one event record into typed parameters, with the driver's own
 * compiled schema (g_event_info, the name tables and the dynamic tables).
 *
 * The record may sit in memory the producer still shares with us and may
 * be malformed (a buggy producer, a truncated copy): every read is bounded
 * by the parameter's own length and by the record, and a parameter that
 * does not fit its type is reported as malformed with its raw bytes, never
 * read beyond them. Decoded views (strings, bytes) point into the record.
 *
 * Pure functions over caller-owned memory; safe from any thread.
 */
#ifndef MORVO_USER_DECODER_H
#define MORVO_USER_DECODER_H

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "morvo_abi.h"
#include "tables/event_info.h"

namespace morvo {

enum class ValueKind : uint8_t {
	empty,       /* length 0: nothing recorded */
	sint,        /* .i */
	uint,        /* .u */
	string,      /* .text (without the NUL) */
	bytes,       /* .raw */
	sockaddr,    /* addr() */
	socktuple,   /* tuple() */
	fdlist,      /* .fd_count entries in .raw, see fd_entry() */
	flags,       /* .u, named with .names (bits) */
	enumeration, /* .u, named with .names (whole value) */
	malformed,   /* .error, .raw holds the bytes as recorded */
};

/* Address families of the socket encodings. */
constexpr uint8_t FAMILY_UNIX = MORVO_WIRE_AF_LOCAL;
constexpr uint8_t FAMILY_INET = MORVO_WIRE_AF_INET;
constexpr uint8_t FAMILY_INET6 = MORVO_WIRE_AF_INET6;

struct SockAddr {
	uint8_t family = 0;
	std::array<uint8_t, 16> addr{}; /* network order; 4 bytes for IPv4 */
	uint16_t port = 0;
	std::string_view path; /* local sockets */
};

struct SockTuple {
	uint8_t family = 0;
	std::array<uint8_t, 16> src{}, dst{};
	uint16_t sport = 0, dport = 0;
	uint64_t src_id = 0, dst_id = 0; /* local sockets: opaque identities */
	std::string_view path;
};

struct FdEntry {
	int64_t fd;
	uint16_t flags; /* poll_flags bits */
};

/*
 * One decoded parameter. It stays small because the decoder builds one per
 * parameter of every record: the socket forms are checked when the value is
 * decoded (a bad one is `malformed`), but spelled out only on request, by
 * addr() and tuple() from `raw`. Like every view here, their results point
 * into the record and live as long as it does.
 */
struct Value {
	const ParamInfo *param = nullptr; /* schema entry (name, declared type) */
	std::span<const uint8_t> raw;     /* the value's bytes (after any selector) */
	int64_t i = 0;
	uint64_t u = 0;
	std::string_view text;
	const NameValue *names = nullptr;
	const char *error = nullptr; /* malformed: why */
	ParamType type = PARAM_NONE; /* effective type (a dynamic row's type) */
	PrintFormat fmt = FMT_NA;
	ValueKind kind = ValueKind::empty;
	uint16_t fd_count = 0;
	int16_t dyn_index = -1; /* selector of a PARAM_DYNAMIC parameter */

	Value() = default;
	/* A value of `param` whose bytes are not decoded yet (kind empty). */
	Value(const ParamInfo &p, std::span<const uint8_t> bytes) : param(&p), raw(bytes), type(p.type), fmt(p.fmt) {}

	/* The socket address or tuple; all zero unless kind says it is one. */
	SockAddr addr() const;
	SockTuple tuple() const;
	FdEntry fd_entry(uint16_t n) const;
	std::string_view name() const { return param ? std::string_view(param->name) : std::string_view(); }
};

struct DecodedEvent {
	uint64_t ts = 0;
	int64_t tid = 0;
	uint32_t len = 0;
	uint16_t type = 0;
	uint32_t nparams = 0;
	const EventInfo *info = nullptr;
	std::vector<Value> params;
	/* The record as a whole does not add up (lengths past its end, a
	 * header that disagrees with the schema); parameters that could be
	 * placed are still decoded. */
	const char *error = nullptr;

	bool is_enter() const { return (type & 1) == 0; }
};

/* Decodes a record; returns 0, or -EBADMSG when the record cannot be
 * decoded at all (shorter than its header, type outside the schema). A
 * record that decodes partly returns 0 with `error` set. */
[[nodiscard]] int decode_event(std::span<const uint8_t> rec, DecodedEvent *out);

/* Decodes one parameter's bytes as the given schema entry. */
Value decode_param(const ParamInfo &param, std::span<const uint8_t> bytes);

} // namespace morvo

#endif
