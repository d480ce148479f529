/*
 * The schema's record types and enumerations: EventInfo rows, their
 * ParamInfo entries, the parameter types, print formats, categories and
 * event flags, and the NameValue rows of the flag and enumeration tables.
 *
 * Constant data only; shared by the driver (which reads nparams, type, info
 * and ninfo) and by the user-space decoder, which links the very same
 * tables.
 */
#ifndef MORVO_TABLES_EVENT_INFO_H
#define MORVO_TABLES_EVENT_INFO_H

#include "../platform/core.h"

enum ParamType : s32 {
	PARAM_NONE = 0,
	PARAM_INT8 = 1,
	PARAM_INT16 = 2,
	PARAM_INT32 = 3,
	PARAM_INT64 = 4,
	PARAM_UINT8 = 5,
	PARAM_UINT16 = 6,
	PARAM_UINT32 = 7,
	PARAM_UINT64 = 8,
	PARAM_STRING = 9,
	PARAM_BYTES = 10,
	PARAM_ERRNO = 11,
	PARAM_SOCKADDR = 12,
	PARAM_SOCKTUPLE = 13,
	PARAM_FD = 14,
	PARAM_PID = 15,
	PARAM_FDLIST = 16,
	PARAM_FSPATH = 17,
	PARAM_SYSCALLID = 18,
	PARAM_SIGNAL = 19,
	PARAM_RELTIME = 20,
	PARAM_ABSTIME = 21,
	PARAM_PORT = 22,
	PARAM_IPV4ADDR = 26,
	PARAM_DYNAMIC = 27,
	PARAM_FLAGS8 = 28,
	PARAM_FLAGS16 = 29,
	PARAM_FLAGS32 = 30,
	PARAM_UID = 31,
	PARAM_GID = 32,
	PARAM_SIGSET = 34,
	PARAM_STRING_ARRAY = 35,
	PARAM_STRING_PAIR_ARRAY = 36,
	PARAM_IPV6ADDR = 38,
	PARAM_MODE = 42,
	PARAM_FSRELPATH = 43,
	PARAM_ENUM8 = 44,
	PARAM_ENUM16 = 45,
	PARAM_ENUM32 = 46,
	PARAM_TASK_FD = 47,
	PARAM_TASK_PID = 48,
};

/*
 * Wire width of the fixed-size types (1, 2, 4 or 8 bytes), 0 for the rest:
 * the one definition the encoder writes and the decoder reads by.
 * PARAM_PORT has a width although this driver never writes it: the decoder
 * reads it in rows of other producers, and the encoder refuses it.
 */
constexpr u32 param_fixed_width(s32 type)
{
	switch (type) {
	case PARAM_INT8: case PARAM_UINT8: case PARAM_SIGNAL: case PARAM_FLAGS8: case PARAM_ENUM8:
		return 1;
	case PARAM_INT16: case PARAM_UINT16: case PARAM_SYSCALLID: case PARAM_FLAGS16: case PARAM_ENUM16:
	case PARAM_PORT:
		return 2;
	case PARAM_INT32: case PARAM_UINT32: case PARAM_FLAGS32: case PARAM_UID: case PARAM_GID:
	case PARAM_SIGSET: case PARAM_MODE: case PARAM_ENUM32:
		return 4;
	case PARAM_INT64: case PARAM_UINT64: case PARAM_ERRNO: case PARAM_FD: case PARAM_PID:
	case PARAM_RELTIME: case PARAM_ABSTIME:
		return 8;
	default:
		return 0;
	}
}

/*
 * How a consumer reads a parameter of each type: the one definition of the
 * types' wire classes, which the decoder follows and the schema export
 * publishes (with param_fixed_width) for decoders in other languages.
 */
enum ParamWireClass : u32 {
	WIRE_UINT = 0,      /* little-endian unsigned integer of the fixed width */
	WIRE_SINT = 1,      /* little-endian two's complement of the fixed width */
	WIRE_FLAGS = 2,     /* unsigned, named bit by bit by the row's name table */
	WIRE_ENUM = 3,      /* unsigned, named as a whole by the row's name table */
	WIRE_STRING = 4,    /* text up to the first NUL */
	WIRE_BYTES = 5,     /* raw bytes */
	WIRE_SOCKADDR = 6,  /* family byte, then the address of that family */
	WIRE_SOCKTUPLE = 7, /* family byte, then both endpoints */
	WIRE_FDLIST = 8,    /* u16 count, then count x (s64 fd, u16 poll flags) */
	WIRE_DYNAMIC = 9,   /* u8 selector into the row's dynamic table, then that row's type */
};

constexpr ParamWireClass param_wire_class(s32 type)
{
	switch (type) {
	case PARAM_INT8: case PARAM_INT16: case PARAM_INT32: case PARAM_INT64:
	case PARAM_ERRNO: case PARAM_FD: case PARAM_PID:
		return WIRE_SINT;
	case PARAM_FLAGS8: case PARAM_FLAGS16: case PARAM_FLAGS32: case PARAM_MODE:
		return WIRE_FLAGS;
	case PARAM_ENUM8: case PARAM_ENUM16: case PARAM_ENUM32:
		return WIRE_ENUM;
	case PARAM_STRING: case PARAM_FSPATH: case PARAM_FSRELPATH:
		return WIRE_STRING;
	case PARAM_SOCKADDR:
		return WIRE_SOCKADDR;
	case PARAM_SOCKTUPLE:
		return WIRE_SOCKTUPLE;
	case PARAM_FDLIST:
		return WIRE_FDLIST;
	case PARAM_DYNAMIC:
		return WIRE_DYNAMIC;
	default:
		/* Fixed-width types not listed above are unsigned; the others are
		 * bytes (and the types only other producers emit). */
		return param_fixed_width(type) ? WIRE_UINT : WIRE_BYTES;
	}
}

/* Every fixed-width type is an integer class, and only those are. */
constexpr bool wire_classes_agree_with_widths()
{
	for (s32 t = 0; t <= PARAM_TASK_PID; t++) {
		const ParamWireClass c = param_wire_class(t);
		const bool integer = c == WIRE_UINT || c == WIRE_SINT || c == WIRE_FLAGS || c == WIRE_ENUM;
		if (integer != (param_fixed_width(t) != 0))
			return false;
	}
	return true;
}
static_assert(wire_classes_agree_with_widths(), "a fixed-width type outside the integer classes");

enum PrintFormat : s32 {
	FMT_NA = 0,
	FMT_DEC = 1,
	FMT_HEX = 2,
	FMT_OCT = 6,
};

enum EventCategory : u32 {
	EVCAT_OTHER = 1,
	EVCAT_FILE = 2,
	EVCAT_NET = 3,
	EVCAT_IPC = 4,
	EVCAT_MEMORY = 5,
	EVCAT_PROCESS = 6,
	EVCAT_SLEEP = 7,
	EVCAT_SYSTEM = 8,
	EVCAT_SIGNAL = 9,
	EVCAT_USER = 10,
	EVCAT_TIME = 11,
	EVCAT_IO_READ = 0x20,
	EVCAT_IO_WRITE = 0x21,
	EVCAT_IO_OTHER = 0x22,
	EVCAT_WAIT = 0x40,
	EVCAT_SCHEDULER = 0x80,
	EVCAT_INTERNAL = 0x100,
	EVCAT_SYSCALL = 0x200,
	EVCAT_TRACEPOINT = 0x400,
	EVCAT_PLUGIN = 0x800,
	EVCAT_META = 0x1000,
	EVCAT_TASK_STATE = 0x2000,
};

enum EventFlags : u32 {
	EVF_CREATES_FD = 0x1,
	EVF_DESTROYS_FD = 0x2,
	EVF_USES_FD = 0x4,
	EVF_READS_FD = 0x8,
	EVF_WRITES_FD = 0x10,
	EVF_PLACEHOLDER = 0x40,
	EVF_WAITS = 0x80,
};

/* One row of a flag or enumeration table; a table ends with {nullptr, 0}. */
struct NameValue {
	const char *name;
	u32 value;
};

/*
 * `info` is one pointer-sized word whose meaning depends on the type: a
 * NameValue table, a dynamic ParamInfo table, or (PARAM_FSRELPATH) the index
 * of the directory-descriptor parameter. A union keeps the table constexpr.
 */
struct ParamInfo;
union ParamAux {
	const void *none;
	const NameValue *names;
	const ParamInfo *dynamic;
	uptr index;
	constexpr ParamAux() : none(nullptr) {}
	constexpr ParamAux(const NameValue *t) : names(t) {}
	constexpr ParamAux(const ParamInfo *t) : dynamic(t) {}
	constexpr ParamAux(uptr i) : index(i) {}
};

struct ParamInfo {
	char name[32];
	ParamType type;
	PrintFormat fmt;
	ParamAux info;
	u8 ninfo;
};

constexpr u32 PPM_MAX_EVENT_PARAMS = 32;
constexpr u32 PPM_EVENT_MAX = 454;

struct EventInfo {
	char name[32];
	u32 category;
	u32 flags;
	u32 nparams;
	ParamInfo params[PPM_MAX_EVENT_PARAMS];
};

extern const EventInfo g_event_info[PPM_EVENT_MAX];

/* The four dynamic parameter tables and their row counts. */
extern const ParamInfo sockopt_dynamic_param[5];
extern const ParamInfo ptrace_dynamic_param[2];
extern const ParamInfo bpf_dynamic_param[2];
extern const ParamInfo keyctl_dynamic_param[2];

/* The name tables, by name, for decoders and schema dumps. */
struct NameTableRef {
	const char *name;
	const NameValue *rows;
	u32 count; /* rows before the terminator */
};
constexpr u32 PPM_NAME_TABLE_COUNT = 55;
extern const NameTableRef g_name_tables[PPM_NAME_TABLE_COUNT];

struct DynamicTableRef {
	const char *name;
	const ParamInfo *rows;
	u32 count;
};
extern const DynamicTableRef g_dynamic_tables[4];

#define PPM_SCHEMA_VERSION_STRING "4.5.0"

#endif
