/*
 * The schema as one JSON document: every event row, name table, dynamic
 * table and syscall routing row, exactly as the driver compiles them. Shared
 * by morvo-schema and by the capture tool's --schema, so both print the very
 * same document. It also carries what a decoder of capture files needs
 * beyond the events ("decoding"): the parameter types and event flags that
 * path and thread tracking look at, the drop counters of loss records, the
 * capture-file constants and the reorder window.
 *
 * Hosted C++ (user-space tools only); builds the text in memory.
 */
#ifndef MORVO_TOOLS_SCHEMA_JSON_H
#define MORVO_TOOLS_SCHEMA_JSON_H

#include <cstdio>
#include <cstring>
#include <string>

#include "morvo_abi.h"
#include "tables/event_info.h"
#include "tables/name_tables.h"
#include "tables/syscall_table.h"
#include "../userspace/lib/capture_file.h"
#include "../userspace/lib/reorder_buffer.h"

namespace schema_json {

inline void put_string(std::string &out, const char *s)
{
	out += '"';
	for (; *s; s++) {
		unsigned char c = (unsigned char)*s;
		switch (c) {
		case '"': out += "\\\""; break;
		case '\\': out += "\\\\"; break;
		case '\n': out += "\\n"; break;
		case '\r': out += "\\r"; break;
		case '\t': out += "\\t"; break;
		case '\b': out += "\\b"; break;
		case '\f': out += "\\f"; break;
		default:
			if (c < 0x20) {
				char buf[8];
				std::snprintf(buf, sizeof(buf), "\\u%04x", c);
				out += buf;
			} else {
				out += (char)c;
			}
		}
	}
	out += '"';
}

/* A name field is a fixed char[32]: stop at its end even without a NUL. */
inline void put_name(std::string &out, const char (&name)[32])
{
	char buf[33];
	std::size_t n = 0;
	while (n < sizeof(name) && name[n])
		n++;
	std::memcpy(buf, name, n);
	buf[n] = 0;
	put_string(out, buf);
}

inline void put_number(std::string &out, long long v)
{
	out += std::to_string(v);
}

inline const char *name_table_name(const NameValue *rows)
{
	for (const NameTableRef &t : g_name_tables)
		if (t.rows == rows)
			return t.name;
	return nullptr;
}

inline const char *dynamic_table_name(const ParamInfo *rows)
{
	for (const DynamicTableRef &t : g_dynamic_tables)
		if (t.rows == rows)
			return t.name;
	return nullptr;
}

inline bool uses_name_table(ParamType t)
{
	const ParamWireClass c = param_wire_class(t);
	return c == WIRE_FLAGS || c == WIRE_ENUM;
}

inline const char *wire_class_name(ParamWireClass c)
{
	switch (c) {
	case WIRE_UINT: return "uint";
	case WIRE_SINT: return "int";
	case WIRE_FLAGS: return "flags";
	case WIRE_ENUM: return "enum";
	case WIRE_STRING: return "string";
	case WIRE_BYTES: return "bytes";
	case WIRE_SOCKADDR: return "sockaddr";
	case WIRE_SOCKTUPLE: return "socktuple";
	case WIRE_FDLIST: return "fdlist";
	case WIRE_DYNAMIC: return "dynamic";
	}
	return "bytes";
}

/* The address families of the socket encodings, with their address sizes. */
inline void put_families(std::string &out)
{
	out += ", \"families\": {\"unix\": {\"code\": ";
	put_number(out, MORVO_WIRE_AF_LOCAL);
	out += "}, \"inet\": {\"code\": ";
	put_number(out, MORVO_WIRE_AF_INET);
	out += ", \"addr_len\": 4}, \"inet6\": {\"code\": ";
	put_number(out, MORVO_WIRE_AF_INET6);
	out += ", \"addr_len\": 16}}";
}

/* One entry of "types": how each parameter type is laid out on the wire. */
inline void put_type(std::string &out, s32 type)
{
	const ParamWireClass c = param_wire_class(type);
	out += "{\"id\": ";
	put_number(out, type);
	out += ", \"class\": ";
	put_string(out, wire_class_name(c));
	if (const u32 w = param_fixed_width(type)) {
		out += ", \"width\": ";
		put_number(out, w);
	}
	if (c == WIRE_SOCKADDR || c == WIRE_SOCKTUPLE)
		put_families(out);
	if (c == WIRE_FDLIST) {
		out += ", \"entry_flags\": ";
		put_string(out, name_table_name(poll_flags));
	}
	out += '}';
}

inline void put_param(std::string &out, const ParamInfo &p)
{
	out += "{\"name\": ";
	put_name(out, p.name);
	out += ", \"type\": ";
	put_number(out, p.type);
	out += ", \"fmt\": ";
	put_number(out, p.fmt);
	/*
	 * The info word is read by type, as the encoder does. A pointer outside
	 * the known tables (which the unit tests rule out) shows as null.
	 */
	if (uses_name_table(p.type) && p.info.names) {
		const char *t = name_table_name(p.info.names);
		out += ", \"table\": ";
		t ? put_string(out, t) : (void)(out += "null");
	} else if (p.type == PARAM_DYNAMIC && p.info.dynamic) {
		const char *t = dynamic_table_name(p.info.dynamic);
		out += ", \"dynamic\": ";
		t ? put_string(out, t) : (void)(out += "null");
	} else if (p.type == PARAM_FSRELPATH) {
		out += ", \"dirfd\": ";
		put_number(out, (long long)p.info.index);
	}
	out += '}';
}

} // namespace schema_json

/* The whole document, newline-terminated. */
inline std::string schema_json_document()
{
	using namespace schema_json;
	std::string out;
	out.reserve(1 << 18);

	out += "{\"schema_version\": ";
	put_string(out, PPM_SCHEMA_VERSION_STRING);

	out += ",\n \"events\": [";
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const EventInfo &e = g_event_info[id];
		out += id ? ",\n  " : "\n  ";
		out += "{\"id\": ";
		put_number(out, id);
		out += ", \"name\": ";
		put_name(out, e.name);
		out += ", \"category\": ";
		put_number(out, e.category);
		out += ", \"flags\": ";
		put_number(out, e.flags);
		out += ", \"params\": [";
		for (u32 i = 0; i < e.nparams && i < PPM_MAX_EVENT_PARAMS; i++) {
			if (i)
				out += ", ";
			put_param(out, e.params[i]);
		}
		out += "]}";
	}

	out += "],\n \"tables\": {";
	for (u32 t = 0; t < PPM_NAME_TABLE_COUNT; t++) {
		const NameTableRef &ref = g_name_tables[t];
		out += t ? ",\n  " : "\n  ";
		put_string(out, ref.name);
		out += ": [";
		for (u32 r = 0; r < ref.count; r++) {
			if (r)
				out += ", ";
			out += '[';
			put_string(out, ref.rows[r].name);
			out += ", ";
			put_number(out, ref.rows[r].value);
			out += ']';
		}
		out += ']';
	}

	out += "},\n \"dynamic_tables\": {";
	for (u32 t = 0; t < ARRAY_SIZE(g_dynamic_tables); t++) {
		const DynamicTableRef &ref = g_dynamic_tables[t];
		out += t ? ",\n  " : "\n  ";
		put_string(out, ref.name);
		out += ": [";
		for (u32 r = 0; r < ref.count; r++) {
			if (r)
				out += ", ";
			out += "{\"type\": ";
			put_number(out, ref.rows[r].type);
			out += ", \"fmt\": ";
			put_number(out, ref.rows[r].fmt);
			out += '}';
		}
		out += ']';
	}

	out += "},\n \"types\": [";
	for (s32 t = 0; t <= PARAM_TASK_PID; t++) {
		out += t ? ",\n  " : "\n  ";
		put_type(out, t);
	}

	out += "],\n \"syscalls\": [";
	for (u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const SyscallEntry &s = g_syscall_table[nr];
		out += nr ? ",\n  " : "\n  ";
		out += "{\"nr\": ";
		put_number(out, nr);
		out += ", \"flags\": ";
		put_number(out, s.flags);
		out += ", \"enter\": ";
		put_number(out, s.enter_event);
		out += ", \"exit\": ";
		put_number(out, s.exit_event);
		out += ", \"code\": ";
		put_number(out, s.syscall_code);
		out += '}';
	}
	out += "],\n \"decoding\": {\"types\": {\"fd\": ";
	put_number(out, PARAM_FD);
	out += ", \"pid\": ";
	put_number(out, PARAM_PID);
	out += ", \"fspath\": ";
	put_number(out, PARAM_FSPATH);
	out += ", \"fsrelpath\": ";
	put_number(out, PARAM_FSRELPATH);
	out += "}, \"event_flags\": {\"creates_fd\": ";
	put_number(out, EVF_CREATES_FD);
	out += ", \"destroys_fd\": ";
	put_number(out, EVF_DESTROYS_FD);
	out += "},\n  \"drop_counters\": {\"labels\": [";
	for (size_t k = 0; k < morvo::DROP_COUNTER_COUNT; k++) {
		if (k)
			out += ", ";
		put_string(out, morvo::DROP_COUNTERS[k].label);
	}
	out += "], \"buffer\": ";
	put_number(out, morvo::DROP_BUFFER);
	out += ", \"first_category\": ";
	put_number(out, morvo::DROP_FIRST_CATEGORY);
	out += ", \"last_category\": ";
	put_number(out, morvo::DROP_LAST_CATEGORY);
	out += ", \"page_fault\": ";
	put_number(out, morvo::DROP_PAGE_FAULT);
	out += ", \"preemption\": ";
	put_number(out, morvo::DROP_PREEMPTION);
	out += ", \"uncategorized\": ";
	put_string(out, morvo::DROP_UNCATEGORIZED_LABEL);
	out += "},\n  \"capture_file\": {\"format_version\": ";
	put_number(out, morvo::CAPTURE_FORMAT_VERSION);
	out += ", \"frame_kinds\": {\"event\": ";
	put_number(out, morvo::CAPTURE_FRAME_EVENT);
	out += ", \"loss\": ";
	put_number(out, morvo::CAPTURE_FRAME_LOSS);
	out += ", \"thread\": ";
	put_number(out, morvo::CAPTURE_FRAME_THREAD);
	out += ", \"pass\": ";
	put_number(out, morvo::CAPTURE_FRAME_PASS);
	out += ", \"block\": ";
	put_number(out, morvo::CAPTURE_FRAME_BLOCK);
	out += "}, \"flag_all_syscalls\": ";
	put_number(out, morvo::CAPTURE_FLAG_ALL_SYSCALLS);
	out += "}, \"reorder_window_ns\": ";
	put_number(out, (long long)morvo::REORDER_WINDOW_NS);
	out += "}}\n";
	return out;
}

#endif
