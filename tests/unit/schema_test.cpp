/*
 * Structural checks of the event schema, the name tables and the dynamic
 * tables, and of the JSON document that describes them. They look for the
 * faults a transcription makes (a shifted row, a wrong table, a flag word
 * typed wrong, a parameter count off by one) without restating the rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tables/event_info.h"
#include "tables/event_types.h"
#include "tables/name_tables.h"
#include "../../tools/schema_json.h"

namespace {

// Judges by the name alone. PlaceholderRows compares this answer with the EVF_PLACEHOLDER bit, so
// testing the bit here would make that check compare the flag with itself.
bool is_placeholder(const EventInfo &e) { return std::strcmp(e.name, "NA") == 0; }

// Decides for which types the tests read info as a pointer to name rows. PARAM_MODE belongs here
// too, although it is neither a flags nor an enum type.
bool uses_name_table(ParamType t)
{
	switch (t) {
	case PARAM_FLAGS8: case PARAM_FLAGS16: case PARAM_FLAGS32:
	case PARAM_ENUM8: case PARAM_ENUM16: case PARAM_ENUM32:
	case PARAM_MODE:
		return true;
	default:
		return false;
	}
}

// Takes a plain s32 so that a value outside the enumeration can be looked up and rejected. A new
// parameter type has to be added to this set, or the rows that use it fail.
bool is_known_type(s32 t)
{
	static const std::set<s32> known = {
		PARAM_INT8, PARAM_INT16, PARAM_INT32, PARAM_INT64, PARAM_UINT8, PARAM_UINT16,
		PARAM_UINT32, PARAM_UINT64, PARAM_STRING, PARAM_BYTES, PARAM_ERRNO, PARAM_SOCKADDR,
		PARAM_SOCKTUPLE, PARAM_FD, PARAM_PID, PARAM_FDLIST, PARAM_FSPATH, PARAM_SYSCALLID,
		PARAM_SIGNAL, PARAM_RELTIME, PARAM_ABSTIME, PARAM_PORT, PARAM_IPV4ADDR, PARAM_DYNAMIC,
		PARAM_FLAGS8, PARAM_FLAGS16, PARAM_FLAGS32, PARAM_UID, PARAM_GID, PARAM_SIGSET,
		PARAM_STRING_ARRAY, PARAM_STRING_PAIR_ARRAY, PARAM_IPV6ADDR, PARAM_MODE,
		PARAM_FSRELPATH, PARAM_ENUM8, PARAM_ENUM16, PARAM_ENUM32, PARAM_TASK_FD,
		PARAM_TASK_PID,
	};
	return known.count(t) != 0;
}

// Looks for a terminator inside the 32 bytes, so it has to pass before a name is used as a C
// string. The parameter is a reference to the array because sizeof on a pointer would give the
// pointer's size instead of 32.
bool name_fits(const char (&name)[32]) { return std::memchr(name, 0, sizeof(name)) != nullptr; }

// Matches by address, not by content: a copy of a table with equal rows is not found and gives
// nullptr. The result points into g_name_tables.
const NameTableRef *find_name_table(const NameValue *rows)
{
	for (const NameTableRef &t : g_name_tables)
		if (t.rows == rows)
			return &t;
	return nullptr;
}

// Also an address match, giving nullptr for rows that the index does not list.
const DynamicTableRef *find_dynamic_table(const ParamInfo *rows)
{
	for (const DynamicTableRef &t : g_dynamic_tables)
		if (t.rows == rows)
			return &t;
	return nullptr;
}

TEST(Schema, RowShapeAndUnusedEntriesAreZero)
{
	// Static storage is zeroed before initialisation, padding included, which the byte comparison
	// below relies on.
	static const ParamInfo zero{};
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const EventInfo &e = g_event_info[id];
		SCOPED_TRACE("event " + std::to_string(id));
		ASSERT_TRUE(name_fits(e.name));
		EXPECT_NE(e.name[0], 0);
		// Other tests loop up to nparams over the params array, so a larger count would take them
		// past its end.
		ASSERT_LE(e.nparams, PPM_MAX_EVENT_PARAMS);
		for (u32 i = 0; i < PPM_MAX_EVENT_PARAMS; i++) {
			const ParamInfo &p = e.params[i];
			SCOPED_TRACE("param " + std::to_string(i));
			// Slots past the count must be zero in every byte. This exposes a count that is too
			// small: a row with three filled parameters and nparams 2 fails at slot 2.
			if (i >= e.nparams) {
				EXPECT_EQ(std::memcmp(&p, &zero, sizeof(p)), 0);
				continue;
			}
			ASSERT_TRUE(name_fits(p.name));
			EXPECT_NE(p.name[0], 0);
			EXPECT_TRUE(is_known_type(p.type)) << p.type;
			EXPECT_TRUE(p.fmt == FMT_NA || p.fmt == FMT_DEC || p.fmt == FMT_HEX || p.fmt == FMT_OCT)
				<< p.fmt;
		}
	}
}

TEST(Schema, LargestRows)
{
	EXPECT_EQ(g_event_info[PPME_EXECVE_8_X].nparams, 31u);
	EXPECT_EQ(g_event_info[PPME_TASK_E].nparams, 32u);
	// The named rows above could be right while another row is larger, so the maximum is taken
	// over the whole table.
	u32 largest = 0;
	for (const EventInfo &e : g_event_info)
		largest = std::max(largest, e.nparams);
	EXPECT_EQ(largest, 32u);
}

TEST(Schema, InfoWordMatchesTheType)
{
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const EventInfo &e = g_event_info[id];
		for (u32 i = 0; i < e.nparams; i++) {
			const ParamInfo &p = e.params[i];
			SCOPED_TRACE("event " + std::to_string(id) + " param " + p.name);
			// The type decides how info may be read, so each branch touches only the member that
			// fits. A type missing from uses_name_table would land in the last branch and fail on
			// its non-null pointer.
			if (uses_name_table(p.type)) {
				EXPECT_NE(find_name_table(p.info.names), nullptr) << "not one of the name tables";
				// Name tables end with a null name, so the parameter carries no row count.
				EXPECT_EQ(p.ninfo, 0);
			} else if (p.type == PARAM_DYNAMIC) {
				const DynamicTableRef *t = find_dynamic_table(p.info.dynamic);
				// Has to stop the test on failure, because the next line reads the count through
				// this pointer.
				ASSERT_NE(t, nullptr) << "not one of the dynamic tables";
				EXPECT_EQ(p.ninfo, t->count);
			} else if (p.type == PARAM_FSRELPATH) {
				/* An index, 0 included: the directory descriptor of the same row. */
				ASSERT_LT(p.info.index, e.nparams);
				// A path parameter that named itself as its directory descriptor would be a row
				// with a wrong index.
				EXPECT_NE(p.info.index, i);
				EXPECT_EQ(e.params[p.info.index].type, PARAM_FD)
					<< "dirfd points at " << e.params[p.info.index].name;
				EXPECT_EQ(p.ninfo, 0);
			} else {
				EXPECT_EQ(p.info.none, nullptr);
				EXPECT_EQ(p.ninfo, 0);
			}
		}
	}
}

// Counts, for each bit, the rows that carry it. A row with flags 0x220 adds one to both the 0x20
// and the 0x200 case. Adding an event or changing its flags means updating these totals.
TEST(Schema, FlagBitCounts)
{
	struct Case {
		u32 bit;
		u32 rows;
	};
	const Case cases[] = {
		{0x20, 182}, {EVF_PLACEHOLDER, 35}, {0x100, 12}, {0x200, 223}, {0x800, 3}, {0x1000, 224},
	};
	for (const Case &c : cases) {
		u32 n = 0;
		for (const EventInfo &e : g_event_info)
			n += (e.flags & c.bit) != 0;
		EXPECT_EQ(n, c.rows) << "bit 0x" << std::hex << c.bit;
	}
}

TEST(Schema, PlaceholderRows)
{
	std::vector<u32> with_params;
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const EventInfo &e = g_event_info[id];
		SCOPED_TRACE("event " + std::to_string(id));
		// Compares two booleans, so it fails both for an NA row without the flag and for a named
		// row that has it.
		EXPECT_EQ(is_placeholder(e), (e.flags & EVF_PLACEHOLDER) != 0);
		if (!is_placeholder(e)) {
			EXPECT_NE(e.category, 0u);
			continue;
		}
		EXPECT_EQ(e.category, 0u);
		// Equality, not a bit test: a placeholder may carry no other flag.
		EXPECT_EQ(e.flags, (u32)EVF_PLACEHOLDER);
		if (e.nparams)
			with_params.push_back(id);
	}
	// Comparing the whole list makes a failure print the ids that were not expected, not just
	// their number.
	EXPECT_EQ(with_params, std::vector<u32>{269});
	EXPECT_EQ(g_event_info[PPME_TRACER_X].nparams, 3u);
}

TEST(Schema, CategoriesAreTheKnownCombinations)
{
	// Twelve single values here, eleven from 0x201 to 0x20b and three from 0x220 to 0x222 make 26
	// accepted categories. Whole words are compared, so a known high byte with an unlisted low
	// byte still fails.
	std::set<u32> allowed = {0x240, 0x401, 0x406, 0x409, 0x480, 0x801,
				 0x1001, 0x1006, 0x1008, 0x1100, 0x2002, 0x2006};
	for (u32 c = 0x201; c <= 0x20b; c++)
		allowed.insert(c);
	for (u32 c = 0x220; c <= 0x222; c++)
		allowed.insert(c);
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const EventInfo &e = g_event_info[id];
		if (is_placeholder(e))
			continue;
		EXPECT_TRUE(allowed.count(e.category)) << "event " << id << " category 0x" << std::hex << e.category;
	}
}

TEST(Schema, PairsShareTheirName)
{
	// An even id is the enter half and the next odd id its exit half. Reading id + 1 stays inside
	// the table only while PPM_EVENT_MAX is even.
	for (u32 id = 0; id < PPM_EVENT_MAX; id += 2) {
		const EventInfo &enter = g_event_info[id], &exit = g_event_info[id + 1];
		// A call may record only one half; the placeholder's NA would never match the real name.
		if (is_placeholder(enter) || is_placeholder(exit))
			continue;
		EXPECT_STREQ(enter.name, exit.name) << "events " << id << "/" << id + 1;
	}
}

/* The flag bits whose meaning is the set of calls that carry them. */
TEST(Schema, NamedFlagBitsFollowTheirCalls)
{
	struct Case {
		u32 bit;
		std::set<std::string> calls;
	};
	const Case cases[] = {
		{EVF_CREATES_FD,
		 {"open", "openat", "openat2", "creat", "socket", "socketpair", "accept", "accept4", "pipe",
		  "pipe2", "dup", "dup2", "dup3", "eventfd", "eventfd2", "signalfd", "signalfd4",
		  "timerfd_create", "inotify_init", "inotify_init1", "epoll_create", "epoll_create1",
		  "memfd_create", "userfaultfd", "io_uring_setup", "pidfd_open", "pidfd_getfd",
		  "open_by_handle_at", "bpf"}},
		{EVF_DESTROYS_FD, {"close"}},
		{EVF_WAITS, {"poll", "ppoll", "select", "epoll_wait", "nanosleep"}},
	};
	for (const Case &c : cases) {
		for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
			const EventInfo &e = g_event_info[id];
			// Checks both directions: a close row without EVF_DESTROYS_FD fails, and so does a
			// read row that has it. Matching by name covers the enter and exit rows of a call
			// alike.
			EXPECT_EQ((e.flags & c.bit) != 0, c.calls.count(e.name) != 0)
				<< "event " << id << " " << e.name << " bit 0x" << std::hex << c.bit;
		}
	}
}

TEST(NameTables, IndexAndTerminators)
{
	std::set<std::string> names;
	std::set<const NameValue *> rows;
	for (u32 t = 0; t < PPM_NAME_TABLE_COUNT; t++) {
		const NameTableRef &ref = g_name_tables[t];
		SCOPED_TRACE(ref.name);
		ASSERT_NE(ref.rows, nullptr);
		// The second member of insert's result is false for a duplicate, so a name or a row array
		// listed twice fails here.
		EXPECT_TRUE(names.insert(ref.name).second);
		EXPECT_TRUE(rows.insert(ref.rows).second);
		if (t) {
			// Each name must sort strictly after the one before it; the first table has no
			// predecessor to compare with.
			EXPECT_LT(std::strcmp(g_name_tables[t - 1].name, ref.name), 0) << "alphabetical order";
		}
		EXPECT_GT(ref.count, 0u);
		for (u32 r = 0; r < ref.count; r++) {
			ASSERT_NE(ref.rows[r].name, nullptr) << "row " << r;
			EXPECT_NE(ref.rows[r].name[0], 0);
		}
		// The row at index count is the terminator, so each array holds one row more than its
		// count. Reading it also catches a count that is too small, since a real name would stand
		// there.
		EXPECT_EQ(ref.rows[ref.count].name, nullptr);
		EXPECT_EQ(ref.rows[ref.count].value, 0u);
	}
	/* The index entry of a table really is that table. */
	EXPECT_EQ(find_name_table(file_flags)->name, std::string("file_flags"));
	EXPECT_EQ(find_name_table(unlinkat_flags)->name, std::string("unlinkat_flags"));
}

TEST(NameTables, EveryTableButPollFlagsIsUsed)
{
	// Collects the row addresses that the event parameters refer to, so a table counts as used
	// only through the schema.
	std::set<const NameValue *> used;
	for (const EventInfo &e : g_event_info)
		for (u32 i = 0; i < e.nparams; i++)
			if (uses_name_table(e.params[i].type))
				used.insert(e.params[i].info.names);
	// The two sides must agree for each table, so the test also fails once some parameter starts
	// to use poll_flags; the exception then has to go.
	for (const NameTableRef &ref : g_name_tables)
		EXPECT_EQ(used.count(ref.rows) != 0, std::strcmp(ref.name, "poll_flags") != 0) << ref.name;
}

TEST(DynamicTables, RowsAreNamelessEncodableTypes)
{
	std::set<std::string> names;
	for (const DynamicTableRef &ref : g_dynamic_tables) {
		SCOPED_TRACE(ref.name);
		EXPECT_TRUE(names.insert(ref.name).second);
		ASSERT_GE(ref.count, 2u);
		for (u32 r = 0; r < ref.count; r++) {
			const ParamInfo &p = ref.rows[r];
			// Dynamic rows supply a type and a format; the name comes from the parameter that
			// selects them.
			EXPECT_EQ(p.name[0], 0);
			EXPECT_TRUE(is_known_type(p.type));
			/* A selected row must be a concrete value, not another selector. */
			EXPECT_NE(p.type, PARAM_DYNAMIC);
			EXPECT_EQ(p.info.none, nullptr);
			EXPECT_EQ(p.ninfo, 0);
		}
	}
	EXPECT_EQ(find_dynamic_table(sockopt_dynamic_param)->count, 5u);
	EXPECT_EQ(find_dynamic_table(keyctl_dynamic_param)->count, 2u);
}

/* ---- JSON --------------------------------------------------------------- */

/* A strict reader of the JSON subset the schema uses, for checking output. */
struct Json {
	// For a Bool only the kind is kept, not whether it was true or false.
	enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
	long long num = 0;
	std::string str;
	std::vector<Json> arr;
	// A vector of pairs keeps the members in document order, which check_schema_document needs
	// when it compares tables by position. A map would sort them and hide a wrong order.
	std::vector<std::pair<std::string, Json>> obj;

	// Returns the first member with this key, or nullptr if there is none. On a value that is not
	// an object the list is empty, so the answer is nullptr as well.
	const Json *get(const std::string &key) const
	{
		for (const auto &kv : obj)
			if (kv.first == key)
				return &kv.second;
		return nullptr;
	}
};

class JsonReader {
public:
	// Keeps a reference, not a copy: the string must outlive the reader.
	explicit JsonReader(const std::string &s) : m_s(s) {}

	// Succeeds only if nothing but white space follows the first value, so a document with
	// trailing output is refused.
	bool document(Json &out)
	{
		if (!value(out))
			return false;
		ws();
		return m_pos == m_s.size();
	}

private:
	void ws()
	{
		while (m_pos < m_s.size() && std::strchr(" \t\r\n", m_s[m_pos]))
			m_pos++;
	}
	// Moves the position only on a match, so callers can try one literal after another from the
	// same place.
	bool lit(const char *t)
	{
		size_t n = std::strlen(t);
		if (m_s.compare(m_pos, n, t) != 0)
			return false;
		m_pos += n;
		return true;
	}
	// Expects the position at the opening quote and appends to out, which must start empty.
	// Running out of input before the closing quote is a failure.
	bool string(std::string &out)
	{
		if (m_pos >= m_s.size() || m_s[m_pos] != '"')
			return false;
		m_pos++;
		while (m_pos < m_s.size()) {
			// Unsigned, so that bytes from 0x80 up do not turn negative and get refused as control
			// characters below.
			unsigned char c = m_s[m_pos++];
			if (c == '"')
				return true;
			// JSON forbids raw control characters in strings; a writer that forgets to escape a
			// tab fails here.
			if (c < 0x20)
				return false;
			if (c != '\\') {
				out += (char)c;
				continue;
			}
			if (m_pos >= m_s.size())
				return false;
			char e = m_s[m_pos++];
			switch (e) {
			case '"': out += '"'; break;
			case '\\': out += '\\'; break;
			case '/': out += '/'; break;
			case 'b': out += '\b'; break;
			case 'f': out += '\f'; break;
			case 'n': out += '\n'; break;
			case 'r': out += '\r'; break;
			case 't': out += '\t'; break;
			case 'u': {
				if (m_pos + 4 > m_s.size())
					return false;
				unsigned v = 0;
				for (int i = 0; i < 4; i++) {
					char h = (char)std::tolower((unsigned char)m_s[m_pos++]);
					if (!std::isxdigit((unsigned char)h))
						return false;
					// Builds the code from the left, four bits a digit: for 001f, v goes 0, 0, 1,
					// 31. The digit was lowercased above, so one letter range is enough.
					v = v * 16 + (unsigned)(h <= '9' ? h - '0' : h - 'a' + 10);
				}
				if (v > 0x7f)
					return false; /* the schema is ASCII */
				out += (char)v;
				break;
			}
			default:
				return false;
			}
		}
		return false;
	}
	// Recursive descent: the first character picks the kind, and objects and arrays call back into
	// this method for their members. After a failure the position and out are left half way, so
	// the caller must give up.
	bool value(Json &out)
	{
		ws();
		if (m_pos >= m_s.size())
			return false;
		char c = m_s[m_pos];
		if (c == '{') {
			out.kind = Json::Object;
			m_pos++;
			ws();
			// The empty object is handled before the loop because the loop demands a key. For the
			// same reason a trailing comma is refused: after it, string() meets the brace and
			// fails.
			if (lit("}"))
				return true;
			for (;;) {
				std::string key;
				ws();
				if (!string(key))
					return false;
				ws();
				if (!lit(":"))
					return false;
				Json v;
				if (!value(v))
					return false;
				out.obj.emplace_back(key, std::move(v));
				ws();
				if (lit("}"))
					return true;
				if (!lit(","))
					return false;
			}
		}
		if (c == '[') {
			out.kind = Json::Array;
			m_pos++;
			ws();
			if (lit("]"))
				return true;
			for (;;) {
				Json v;
				if (!value(v))
					return false;
				out.arr.push_back(std::move(v));
				ws();
				if (lit("]"))
					return true;
				if (!lit(","))
					return false;
			}
		}
		if (c == '"') {
			out.kind = Json::String;
			return string(out.str);
		}
		if (lit("null")) {
			out.kind = Json::Null;
			return true;
		}
		if (lit("true") || lit("false")) {
			out.kind = Json::Bool;
			return true;
		}
		// Reads integers only. For 1.5 it stops after the 1, and the caller then fails on the
		// point where it expects a comma, a bracket or the end.
		size_t start = m_pos;
		if (m_s[m_pos] == '-')
			m_pos++;
		while (m_pos < m_s.size() && std::isdigit((unsigned char)m_s[m_pos]))
			m_pos++;
		// No digits were read: either some other character stands here or a minus sign stands
		// alone.
		if (m_pos == start || (m_s[start] == '-' && m_pos == start + 1))
			return false;
		out.kind = Json::Number;
		out.num = std::stoll(m_s.substr(start, m_pos - start));
		return true;
	}

	const std::string &m_s;
	size_t m_pos = 0;
};

/* The document must describe exactly the compiled tables. */
void check_schema_document(const std::string &doc)
{
	Json root;
	// An ASSERT leaves only this function, not the test that called it. It needs a void return
	// type, which is why the check does not return a result.
	ASSERT_TRUE(JsonReader(doc).document(root)) << "not valid JSON";
	ASSERT_EQ(root.kind, Json::Object);

	const Json *version = root.get("schema_version");
	ASSERT_NE(version, nullptr);
	EXPECT_EQ(version->str, PPM_SCHEMA_VERSION_STRING);

	const Json *events = root.get("events");
	ASSERT_NE(events, nullptr);
	// The sizes must match before the loop indexes the array by event id.
	ASSERT_EQ(events->arr.size(), PPM_EVENT_MAX);
	for (u32 id = 0; id < PPM_EVENT_MAX; id++) {
		const EventInfo &e = g_event_info[id];
		const Json &je = events->arr[id];
		SCOPED_TRACE("event " + std::to_string(id));
		EXPECT_EQ(je.get("id")->num, id);
		EXPECT_EQ(je.get("name")->str, e.name);
		EXPECT_EQ(je.get("category")->num, e.category);
		EXPECT_EQ(je.get("flags")->num, e.flags);
		const Json *params = je.get("params");
		ASSERT_NE(params, nullptr);
		ASSERT_EQ(params->arr.size(), e.nparams);
		for (u32 i = 0; i < e.nparams; i++) {
			const ParamInfo &p = e.params[i];
			const Json &jp = params->arr[i];
			EXPECT_EQ(jp.get("name")->str, p.name);
			EXPECT_EQ(jp.get("type")->num, p.type);
			EXPECT_EQ(jp.get("fmt")->num, p.fmt);
			// Each of these keys must be present for its own parameter type and absent for the
			// others, so a stray key fails as well as a missing one.
			const Json *table = jp.get("table"), *dirfd = jp.get("dirfd"), *dyn = jp.get("dynamic");
			if (uses_name_table(p.type)) {
				ASSERT_NE(table, nullptr);
				EXPECT_EQ(table->str, find_name_table(p.info.names)->name);
			} else {
				EXPECT_EQ(table, nullptr);
			}
			if (p.type == PARAM_FSRELPATH) {
				ASSERT_NE(dirfd, nullptr);
				// The index is written as it stands, so 0 is a real reference to the first
				// parameter and not a sign of absence.
				EXPECT_EQ(dirfd->num, (long long)p.info.index);
			} else {
				EXPECT_EQ(dirfd, nullptr);
			}
			if (p.type == PARAM_DYNAMIC) {
				ASSERT_NE(dyn, nullptr);
				EXPECT_EQ(dyn->str, find_dynamic_table(p.info.dynamic)->name);
			} else {
				EXPECT_EQ(dyn, nullptr);
			}
		}
	}

	const Json *tables = root.get("tables");
	ASSERT_NE(tables, nullptr);
	ASSERT_EQ(tables->obj.size(), PPM_NAME_TABLE_COUNT);
	for (u32 t = 0; t < PPM_NAME_TABLE_COUNT; t++) {
		const NameTableRef &ref = g_name_tables[t];
		// Taken by position, so the document must list the tables in the order of g_name_tables.
		const auto &kv = tables->obj[t];
		EXPECT_EQ(kv.first, ref.name);
		ASSERT_EQ(kv.second.arr.size(), ref.count);
		for (u32 r = 0; r < ref.count; r++) {
			// Each row is a two-element array, the name first and then its value.
			ASSERT_EQ(kv.second.arr[r].arr.size(), 2u);
			EXPECT_EQ(kv.second.arr[r].arr[0].str, ref.rows[r].name);
			EXPECT_EQ(kv.second.arr[r].arr[1].num, ref.rows[r].value);
		}
	}

	const Json *dyn = root.get("dynamic_tables");
	ASSERT_NE(dyn, nullptr);
	ASSERT_EQ(dyn->obj.size(), ARRAY_SIZE(g_dynamic_tables));
	for (u32 t = 0; t < ARRAY_SIZE(g_dynamic_tables); t++) {
		EXPECT_EQ(dyn->obj[t].first, g_dynamic_tables[t].name);
		ASSERT_EQ(dyn->obj[t].second.arr.size(), g_dynamic_tables[t].count);
		for (u32 r = 0; r < g_dynamic_tables[t].count; r++) {
			EXPECT_EQ(dyn->obj[t].second.arr[r].get("type")->num, g_dynamic_tables[t].rows[r].type);
			EXPECT_EQ(dyn->obj[t].second.arr[r].get("fmt")->num, g_dynamic_tables[t].rows[r].fmt);
		}
	}

	const Json *syscalls = root.get("syscalls");
	ASSERT_NE(syscalls, nullptr);
	ASSERT_EQ(syscalls->arr.size(), SYSCALL_TABLE_SIZE);
	for (u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		// The array position is the syscall number, so empty rows must be written out too; leaving
		// one out would shift those after it.
		const Json &js = syscalls->arr[nr];
		const SyscallEntry &s = g_syscall_table[nr];
		EXPECT_EQ(js.get("nr")->num, nr);
		EXPECT_EQ(js.get("flags")->num, s.flags);
		EXPECT_EQ(js.get("enter")->num, s.enter_event);
		EXPECT_EQ(js.get("exit")->num, s.exit_event);
		EXPECT_EQ(js.get("code")->num, s.syscall_code);
	}
}

TEST(SchemaJson, DocumentDescribesTheCompiledTables)
{
	check_schema_document(schema_json_document());
}

TEST(SchemaJson, StringsAreEscaped)
{
	// Covers a plain string, the two characters that must be escaped, control characters with and
	// without a short escape, and the empty string.
	const char *cases[] = {"plain", "a\"quote", "back\\slash", "tab\there", "nl\n", "\x01\x1f", ""};
	for (const char *c : cases) {
		std::string out;
		schema_json::put_string(out, c);
		Json v;
		// The reader accepts the result only as a complete value, so put_string has to write the
		// surrounding quotes itself.
		ASSERT_TRUE(JsonReader(out).document(v)) << out;
		EXPECT_EQ(v.str, c) << out;
	}
}

/* The installed tool prints the same document and succeeds. */
TEST(SchemaJson, ToolPrintsTheDocument)
{
	char self[4096];
	// readlink adds no terminator; one byte is held back for the zero stored below.
	ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(n, 0);
	self[n] = 0;
	// The tool is looked up beside the running test binary, so the working directory does not
	// matter.
	std::string tool = std::string(self).substr(0, std::string(self).rfind('/')) + "/morvo-schema";
	ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << " is not built";

	/* The build tree may sit anywhere: quote its path for the shell. */
	std::string quoted = "'";
	// Inside single quotes only the quote itself is special. It closes the string, adds an escaped
	// quote and opens it again: it's becomes 'it'\''s'.
	for (char ch : tool)
		quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
	quoted += "'";
	FILE *p = popen(quoted.c_str(), "r");
	ASSERT_NE(p, nullptr);
	std::string out;
	char buf[65536];
	size_t got;
	// Reads to the end of the output before pclose; a tool with more to print than the pipe holds
	// would otherwise be unable to finish.
	while ((got = fread(buf, 1, sizeof(buf), p)) > 0)
		out.append(buf, got);
	int status = pclose(p);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
	EXPECT_EQ(out, schema_json_document());
	// If the comparison above fails, this pass names the event, table or syscall that differs.
	check_schema_document(out);
}

} // namespace
