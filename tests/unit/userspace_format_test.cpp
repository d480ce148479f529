// Names and printing of decoded events: flag words and enumerations through
// the driver's tables, syscall and tracepoint names, the text line and the
// JSON object (parsed back, bytes and odd strings included).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder.h"
#include "tables/event_types.h"
#include "morvo_abi.h"
#include "format.h"
#include "main/tracepoints.h"
#include "names.h"
#include "tables/name_tables.h"
#include "tables/syscall_table.h"
#include "userspace_json.h"

namespace {

TEST(Names, FlagWordsAreNamedFrontToBackWithLeftoversInHex)
{
	// In file_flags the access mode is 1 for reading, 2 for writing and 3 for both, so 3 has to
	// match its own row before the single bits are tried. Names follow the table's order, not the
	// bit order: 0x106 starts with O_TRUNC, the highest bit. Bits without a row are gathered in
	// hex at the end, and with no table the whole value is hex.
	struct Case {
		const NameValue *table;
		u64 value;
		const char *text;
	} cases[] = {
		{file_flags, 0x1001, "O_RDONLY|O_CLOEXEC"},
		{file_flags, 0x3, "O_RDWR"}, /* the access-mode field, not O_WRONLY|O_RDONLY */
		{file_flags, 0x2 | 0x4 | 0x100, "O_TRUNC|O_CREAT|O_WRONLY"},
		{file_flags, 0, "O_NONE"},
		{file_flags, 0x100000 | 0x1, "O_RDONLY|0x100000"},
		{clone_flags, 0, "0"}, /* no row names the empty set */
		{poll_flags, 0x5, "POLLIN|POLLOUT"},
		{nullptr, 0x42, "0x42"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(morvo::flags_text(c.table, c.value), c.text) << std::hex << c.value;
}

TEST(Names, EnumerationsMatchWholeValues)
{
	EXPECT_EQ(morvo::enum_text(lseek_whence, 2), "SEEK_END");
	EXPECT_EQ(morvo::enum_text(lseek_whence, 0), "SEEK_SET");
	// Taken as flags, 3 would split into 1 and 2. An enumeration has no such parts, so a value
	// without a row is printed as a plain number.
	EXPECT_EQ(morvo::enum_text(lseek_whence, 3), "3");
	EXPECT_EQ(morvo::enum_text(rlimit_resources, 0xff), "RLIMIT_UNKNOWN");
}

TEST(Names, SyscallNamesComeFromTheRoutingTableAndTheSchema)
{
	// Checks each row both ways: number to name, and name back to number. A row without UF_USED
	// has a name exactly when its syscall_code is not 0.
	for (u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const SyscallEntry &row = g_syscall_table[nr];
		const char *name = morvo::syscall_name(nr);
		if (!(row.flags & UF_USED)) {
			/* Calls recorded as the generic event go by their kernel names. */
			EXPECT_EQ(name == nullptr, row.syscall_code == 0) << nr;
			if (name) {
				EXPECT_STREQ(morvo::syscall_code_name(row.syscall_code), name) << nr;
				// Here the name must lead back to this number alone.
				EXPECT_EQ(morvo::syscalls_by_name(name), std::vector<u32>{nr}) << name;
			}
			continue;
		}
		ASSERT_NE(name, nullptr) << nr;
		EXPECT_STRNE(name, "NA") << nr;
		// A name may belong to several numbers, so it is enough that nr is among them.
		const std::vector<u32> back = morvo::syscalls_by_name(name);
		EXPECT_NE(std::find(back.begin(), back.end(), nr), back.end()) << name;
		EXPECT_STREQ(morvo::syscall_code_name(row.syscall_code), name) << nr;
	}
	EXPECT_TRUE(morvo::syscalls_by_name("no_such_call").empty());
	// These are numbers of the generic Linux syscall table, as used on arm64; on x86-64 the same
	// numbers mean other calls.
	EXPECT_STREQ(morvo::syscall_name(173), "getppid");
	EXPECT_STREQ(morvo::syscall_name(0), "io_setup");
	EXPECT_EQ(morvo::syscalls_by_name("pread64"), morvo::syscalls_by_name("pread")) << "either name";
	// One past the last row gives null instead of reading beyond the table.
	EXPECT_EQ(morvo::syscall_name(SYSCALL_TABLE_SIZE), nullptr);
}

TEST(Names, TracepointNamesAreTheDriversIds)
{
	// Must hold before the loop, which indexes both name arrays with the same id.
	ASSERT_EQ(morvo::TRACEPOINT_COUNT, KMOD_PROG_COUNT);
	for (u32 id = 0; id < KMOD_PROG_COUNT; id++) {
		EXPECT_STREQ(morvo::g_tracepoint_names[id], kmod_prog_names[id]);
		EXPECT_EQ(morvo::tracepoint_by_name(kmod_prog_names[id]), (int)id);
	}
	// Failure is -1 because 0 is a valid id.
	EXPECT_EQ(morvo::tracepoint_by_name("sys_enterx"), -1);
	EXPECT_FALSE(morvo::tracepoint_hooked_by_default(TP_PAGE_FAULT_USER));
	EXPECT_FALSE(morvo::tracepoint_hooked_by_default(TP_PAGE_FAULT_KERNEL));
	EXPECT_TRUE(morvo::tracepoint_hooked_by_default(TP_SCHED_PROC_EXEC));
}

TEST(Names, ErrnoAndSignalNames)
{
	EXPECT_STREQ(morvo::errno_name(2), "ENOENT");
	// 0 is no error, so there is no name. Errno lookups answer null for that, while signal_name
	// answers with an empty string.
	EXPECT_EQ(morvo::errno_name(0), nullptr);
	EXPECT_EQ(morvo::signal_name(9), "SIGKILL");
	EXPECT_EQ(morvo::signal_name(0), "");
	EXPECT_EQ(morvo::signal_name(200), "");
}

/* ---- Whole events ---------------------------------------------------------- */

std::vector<u8> le(u64 v, size_t n)
{
	std::vector<u8> b(n);
	std::memcpy(b.data(), &v, n);
	return b;
}

/* A write exit (res, data, fd, size) carrying `payload`. */
std::vector<u8> write_x(s64 res, const std::vector<u8> &payload)
{
	std::vector<u8> rec;
	auto add = [&](const std::vector<u8> &b) { rec.insert(rec.end(), b.begin(), b.end()); };
	// Header, four 2-byte lengths, then res (8), the payload, fd (8) and size (4). With 5 payload
	// bytes and a 26-byte header that is 26 + 8 + 8 + 5 + 8 + 4 = 59.
	const u32 len = MORVO_EVENT_HEADER_LEN + 2 * 4 + 8 + (u32)payload.size() + 8 + 4;
	add(le(1700000000123456789ull, 8));
	add(le(4321, 8));
	add(le(len, 4));
	add(le(PPME_WRITE_X, 2));
	add(le(4, 4));
	// The four lengths, in the order of the values that follow them. The payload's length has only
	// 16 bits, so it must stay below 65536.
	add(le(8, 2));
	add(le(payload.size(), 2));
	add(le(8, 2));
	add(le(4, 2));
	add(le((u64)res, 8));
	add(payload);
	add(le(1, 8));
	// The size parameter repeats the payload's length whatever res says, so a test can make the
	// two disagree.
	add(le(payload.size(), 4));
	return rec;
}

TEST(Format, TextLineIsTimeCpuPidTidCommNameDirParams)
{
	morvo::DecodedEvent ev;
	// The payload has a quote, a newline and a control byte: each must come out escaped, or the
	// event would break its quoting or spill over onto a second line.
	const std::vector<u8> rec = write_x(-2, {'h', 'i', '"', '\n', 0x01});
	ASSERT_EQ(morvo::decode_event(rec, &ev), 0);
	std::string line;
	morvo::format_event_text(line, 3, ev);
	EXPECT_EQ(line, "1700000000123456789 3 ? 4321 ? write X res=-2(ENOENT) data=\"hi\\\"\\n\\x01\" fd=1 size=5\n")
		<< "thread unknown, raw time";

	// The space in this name forces quotes, so that the line still splits into fields; a plain
	// name stays bare.
	const morvo::ThreadInfo named{4000, "my worker"};
	const morvo::ThreadInfo plain{4000, "nginx"};
	struct Case {
		morvo::TimeFormat time;
		const morvo::ThreadInfo *thread;
		const char *start;
	} cases[] = {
		{morvo::TimeFormat::absolute, &plain, "2023-11-14T22:13:20.123456789Z 3 4000 4321 nginx write X "},
		{morvo::TimeFormat::relative, &named, "+0.123456789 3 4000 4321 \"my worker\" write X "},
		{morvo::TimeFormat::raw, &plain, "1700000000123456789 3 4000 4321 nginx write X "},
	};
	for (const Case &c : cases) {
		morvo::LineContext ctx;
		ctx.time = c.time;
		// The event lies 123456789 ns after this start, which gives +0.123456789 in the relative
		// form. The other two forms do not depend on it.
		ctx.start_ns = 1700000000000000000ull;
		ctx.thread = c.thread;
		line.clear();
		morvo::format_event_text(line, 3, ev, {}, ctx);
		// rfind with position 0 tests for a prefix: it can match only at the start of the line.
		EXPECT_EQ(line.rfind(c.start, 0), 0u) << line;
	}
	morvo::LineContext before;
	before.time = morvo::TimeFormat::relative;
	// This start is later than the event: 1700000000123456789 - 1700000001000000000 = -876543211
	// ns. Both are unsigned 64-bit values, so a plain subtraction would wrap to a huge positive
	// time.
	before.start_ns = 1700000001000000000ull;
	line.clear();
	morvo::format_event_text(line, 3, ev, {}, before);
	EXPECT_EQ(line.rfind("-0.876543211 3 ", 0), 0u) << line;
}

TEST(Format, OnlyResultsInTheErrnoRangeAreNamed)
{
	/* A result outside -4095..-1 is a number, whatever its low bits say;
	 * the most negative one must not be negated on the way. */
	struct Case {
		// The case -(1ll << 32) - 2 has -2 in its low 32 bits: narrowed to an int before the range
		// check, it would wrongly show as ENOENT.
		s64 res;
		const char *shown;
	} cases[] = {
		{-1, " res=-1(EPERM) "},
		{-4095, " res=-4095 "}, /* in range, no name */
		{-4096, " res=-4096 "},
		{-(1ll << 32) - 2, " res=-4294967298 "},
		{INT64_MIN, " res=-9223372036854775808 "},
	};
	for (const Case &c : cases) {
		morvo::DecodedEvent ev;
		const std::vector<u8> rec = write_x(c.res, {});
		ASSERT_EQ(morvo::decode_event(rec, &ev), 0);
		std::string line;
		morvo::format_event_text(line, 0, ev);
		EXPECT_NE(line.find(c.shown), std::string::npos) << line;
	}
	EXPECT_EQ(morvo::errno_result_name(INT64_MIN), nullptr);
	// Takes the result as the call returned it, negative, whereas errno_name takes the positive
	// number.
	EXPECT_STREQ(morvo::errno_result_name(-2), "ENOENT");
}

TEST(Format, ABufferTheSnaplenCutIsMarked)
{
	morvo::DecodedEvent ev;
	std::string line;
	/* 80 bytes of 200 went into the record; all 5 of 5. */
	const std::vector<u8> cut = write_x(200, std::vector<u8>(80, 'a'));
	ASSERT_EQ(morvo::decode_event(cut, &ev), 0);
	morvo::format_event_text(line, 0, ev);
	// The dots stand outside the closing quote, so they cannot be taken for data. The size
	// parameter is 80 here too; only res, at 200, tells that bytes are absent.
	EXPECT_NE(line.find("data=\"" + std::string(80, 'a') + "\"... fd="), std::string::npos) << line;
	const std::vector<u8> whole = write_x(5, {'h', 'e', 'l', 'l', 'o'});
	ASSERT_EQ(morvo::decode_event(whole, &ev), 0);
	line.clear();
	morvo::format_event_text(line, 0, ev);
	EXPECT_NE(line.find("data=\"hello\" fd="), std::string::npos) << line;
}

TEST(Format, LossRecordsAddUpTheirCategories)
{
	morvo::LossRecord loss{1700000000000000005ull, 2, {}};
	// The buffer count includes the categories below it: of 300 drops 200 have a category, which
	// leaves 100 uncategorized. Preemptions are counted apart, so the total is 300 + 4 = 304, not
	// 504.
	loss.drops.v[morvo::DROP_BUFFER] = 300;
	loss.drops.v[morvo::DROP_FIRST_CATEGORY + 7] = 200; /* other exits */
	loss.drops.v[morvo::DROP_PREEMPTION] = 4;
	std::string text, json;
	morvo::format_loss_text(text, loss);
	EXPECT_EQ(text, "1700000000000000005 2 LOST 304 events: dr_buf_other_x=200 dr_buf_uncategorized=100 "
			"preemptions=4\n");
	morvo::format_loss_json(json, loss);
	EXPECT_EQ(json, "{\"ts\": 1700000000000000005, \"cpu\": 2, \"lost\": 304, \"drops\": {\"dr_buf_other_x\": "
			"200, \"dr_buf_uncategorized\": 100, \"preemptions\": 4}}\n");
	morvo::LineContext ctx;
	// Nanosecond times exceed 2^53, where JSON readers that store numbers as doubles lose the last
	// digits. As a string the time survives; cpu stays a number.
	ctx.ts_string = true;
	json.clear();
	morvo::format_loss_json(json, loss, ctx);
	EXPECT_EQ(json.rfind("{\"ts\": \"1700000000000000005\", \"cpu\": 2, ", 0), 0u) << json;
}

TEST(Format, JsonObjectParsesBackWithParamsInSchemaOrder)
{
	/* Every byte value, quotes and backslashes included, must survive. */
	std::vector<u8> payload;
	for (int b = 0; b < 256; b++)
		payload.push_back((u8)b);
	morvo::DecodedEvent ev;
	const std::vector<u8> rec = write_x(256, payload); /* the decoded views point into it */
	ASSERT_EQ(morvo::decode_event(rec, &ev), 0);
	std::string line;
	morvo::format_event_json(line, 1, ev);
	ASSERT_EQ(line.back(), '\n');
	// The payload contains byte 0x0a, so this also proves that it was escaped.
	EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per event";

	testjson::Value v;
	ASSERT_TRUE(testjson::parse(line, &v)) << line;
	ASSERT_EQ(v.kind, testjson::Value::object);
	std::vector<std::string> keys;
	for (const auto &m : v.members)
		keys.push_back(m.first);
	EXPECT_EQ(keys, (std::vector<std::string>{"ts", "cpu", "tid", "pid", "comm", "type", "name", "dir", "params"}));
	EXPECT_EQ(v.get("ts")->as_uint(), 1700000000123456789ull);
	EXPECT_EQ(v.get("cpu")->as_int(), 1);
	EXPECT_EQ(v.get("tid")->as_int(), 4321);
	EXPECT_EQ(v.get("pid")->kind, testjson::Value::null) << "thread unknown";
	EXPECT_EQ(v.get("comm")->kind, testjson::Value::null);
	EXPECT_EQ(v.get("type")->as_int(), 9);
	EXPECT_EQ(v.get("name")->utf8(), "write");
	EXPECT_EQ(v.get("dir")->utf8(), "X");

	const testjson::Value *params = v.get("params");
	ASSERT_NE(params, nullptr);
	ASSERT_EQ(params->members.size(), 4u);
	EXPECT_EQ(params->members[0].first, "res");
	EXPECT_EQ(params->members[0].second.as_int(), 256);
	EXPECT_EQ(params->members[1].first, "data");
	// Each byte is expected as the code point of the same number, so 0xff reads back as U+00FF. In
	// this rising run no neighbours form a valid UTF-8 sequence, so no two bytes merge into one
	// character.
	const std::u32string &data = params->members[1].second.str;
	ASSERT_EQ(data.size(), 256u);
	for (size_t i = 0; i < 256; i++)
		EXPECT_EQ((u32)data[i], i) << "byte " << i;
	EXPECT_EQ(params->members[2].first, "fd");
	EXPECT_EQ(params->members[3].second.as_int(), 256);
}

TEST(Format, ValuesOfEachKindInTextAndJson)
{
	// Multi-byte numbers are little-endian, ports included: 0x40, 0x9c is 0x9c40 = 40000. The
	// descriptor list is a 2-byte count, then 8 bytes of fd and 2 of flags per entry. Octal and
	// hex formats apply to text only: 0x1ed is 0755 there and 493 in JSON. In a path, JSON keeps
	// valid UTF-8 and escapes a stray 0xff, while text escapes both.
	struct Case {
		ParamInfo param;
		std::vector<u8> bytes;
		const char *text;
		const char *json;
	} cases[] = {
		{{"a", PARAM_SOCKADDR, FMT_NA}, {2, 127, 0, 0, 1, 0x50, 0}, "127.0.0.1:80",
		 "{\"family\": \"inet\", \"addr\": \"127.0.0.1\", \"port\": 80}"},
		{{"a", PARAM_SOCKADDR, FMT_NA}, {1, '/', 's', 0}, "unix:/s", "{\"family\": \"unix\", \"path\": \"/s\"}"},
		{{"t", PARAM_SOCKTUPLE, FMT_NA}, {2, 10, 0, 0, 1, 0x40, 0x9c, 10, 0, 0, 2, 53, 0},
		 "10.0.0.1:40000->10.0.0.2:53",
		 "{\"family\": \"inet\", \"src\": \"10.0.0.1\", \"sport\": 40000, \"dst\": \"10.0.0.2\", \"dport\": 53}"},
		{{"f", PARAM_FDLIST, FMT_NA}, {1, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5, 0}, "[3:POLLIN|POLLOUT]",
		 "[{\"fd\": 3, \"flags\": \"POLLIN|POLLOUT\"}]"},
		{{"m", PARAM_UINT32, FMT_OCT}, {0xed, 1, 0, 0}, "0755", "493"},
		{{"h", PARAM_UINT64, FMT_HEX}, {0xff, 0, 0, 0, 0, 0, 0, 0}, "0xff", "255"},
		{{"s", PARAM_SIGNAL, FMT_DEC}, {9}, "9(SIGKILL)", "9"},
		{{"p", PARAM_FSPATH, FMT_NA}, {'/', 0xc3, 0xa9, 0xff, 0}, "\"/\\xc3\\xa9\\xff\"", "\"/\xc3\xa9\\u00ff\""},
		{{"e", PARAM_STRING, FMT_NA}, {}, "NA", "null"},
		{{"i", PARAM_INT32, FMT_DEC}, {1, 2, 3}, "<malformed: length differs from the type's width, 3 bytes>",
		 "{\"malformed\": \"length differs from the type's width\", \"raw\": \"\\u0001\\u0002\\u0003\"}"},
	};
	for (const Case &c : cases) {
		const morvo::Value v = morvo::decode_param(c.param, c.bytes);
		std::string text, json;
		morvo::format_value_text(text, v);
		morvo::format_value_json(json, v);
		EXPECT_EQ(text, c.text);
		EXPECT_EQ(json, c.json);
		testjson::Value parsed;
		// Malformed values must give valid JSON as well, since one bad parameter would otherwise
		// spoil the whole line.
		EXPECT_TRUE(testjson::parse(json, &parsed)) << json;
	}
	/* Flags through a schema parameter with its table. */
	const ParamInfo flags{"flags", PARAM_FLAGS32, FMT_HEX, file_flags};
	const morvo::Value v = morvo::decode_param(flags, le(0x1001, 4));
	std::string text, json;
	morvo::format_value_text(text, v);
	morvo::format_value_json(json, v);
	// The names from the table take the place of the hex format that the parameter asks for.
	EXPECT_EQ(text, "O_RDONLY|O_CLOEXEC");
	EXPECT_EQ(json, "\"O_RDONLY|O_CLOEXEC\"");
}

} // namespace
