// The readable forms of the process events: the argument list as shell
// words, the environment and cgroups only on request, in text lines; JSON
// keeps the exact schema form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoder.h"
#include "format.h"
#include "tables/event_info.h"
#include "tables/event_types.h"
#include "userspace_json.h"

namespace {

using Bytes = std::vector<u8>;

// Gives the low n bytes of v, lowest first on a little-endian host: le(26, 4) is 1a 00 00 00. n
// must not exceed 8, since the copy reads from a u64.
Bytes le(u64 v, size_t n)
{
	Bytes b(n);
	std::memcpy(b.data(), &v, n);
	return b;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

/* A record of event `type` with the given parameters' bytes; every
 * parameter not given is empty. */
Bytes record(u16 type, const std::vector<std::pair<const char *, Bytes>> &given)
{
	const EventInfo &info = g_event_info[type];
	std::vector<Bytes> params(info.nparams);
	for (u32 i = 0; i < info.nparams; i++) {
		for (const auto &g : given)
			if (std::strcmp(g.first, info.params[i].name) == 0)
				params[i] = g.second;
	}
	Bytes rec = le(1, 8);
	const Bytes tid = le(77, 8);
	rec.insert(rec.end(), tid.begin(), tid.end());
	// The header takes 26 bytes: 8 for the time, 8 for the tid, 4 for the length, 2 for the type
	// and 4 for the parameter count. A 2-byte length per parameter follows. The total also covers
	// the payloads, so it has to be summed before the length field is written.
	u32 len = 26 + 2 * info.nparams;
	for (const Bytes &p : params)
		len += (u32)p.size();
	for (const Bytes &b : {le(len, 4), le(type, 2), le(info.nparams, 4)})
		rec.insert(rec.end(), b.begin(), b.end());
	// All lengths stand in one block ahead of the payloads, hence two passes over params in the
	// same order.
	for (const Bytes &p : params) {
		const Bytes l = le(p.size(), 2);
		rec.insert(rec.end(), l.begin(), l.end());
	}
	for (const Bytes &p : params)
		rec.insert(rec.end(), p.begin(), p.end());
	return rec;
}

// The explicit sizes are needed because a string built from the bare literal would end at its
// first NUL. These 24 bytes hold four arguments, the third of them empty.
const std::string ARGS_BYTES("-c\0echo 'hi' there\0\0x\x01y\0", 24);
const std::string ENV_BYTES("SECRET=1\0A=b c\0", 15);
const std::string CGROUPS_BYTES("cpuset=/\0pids=/svc/a\0", 21);

Bytes exec_record()
{
	return record(PPME_EXECVE_8_X, {{"res", le(0, 8)},
					{"exe", text(std::string("sh\0", 3))},
					{"args", text(ARGS_BYTES)},
					{"cgroups", text(CGROUPS_BYTES)},
					{"env", text(ENV_BYTES)}});
}

TEST(FormatProc, ShellWords)
{
	// Harmless characters stay bare; a space, a quote, a dollar sign or an empty word brings
	// single quotes; a control byte brings the $'...' form, where a quote is escaped in place
	// instead of closing and reopening the word.
	struct Case {
		std::string word, shell;
	} cases[] = {
		{"plain-word_1.2/x=y:z,@%+", "plain-word_1.2/x=y:z,@%+"},
		{"", "''"},
		{"two words", "'two words'"},
		{"it's", "'it'\\''s'"},
		{"$HOME", "'$HOME'"},
		{std::string("a\nb\x7f", 4), "$'a\\x0ab\\x7f'"},
		{"tab\there'", "$'tab\\x09here\\''"},
	};
	for (const Case &k : cases) {
		std::string out;
		morvo::shell_word(out, k.word);
		EXPECT_EQ(out, k.shell) << k.word;
	}
	/* A cut buffer whose last string lost its NUL still counts it. */
	const std::string cut("a\0bc", 4);
	const auto parts = morvo::split_nul_strings(std::span<const u8>((const u8 *)cut.data(), cut.size()));
	ASSERT_EQ(parts.size(), 2u);
	EXPECT_EQ(parts[1], "bc");
}

TEST(FormatProc, TextShowsTheCommandLineAndHidesEnvironmentAndCgroups)
{
	// Kept in a variable because the decoded values point into these bytes.
	const Bytes rec = exec_record();
	morvo::DecodedEvent ev;
	ASSERT_EQ(morvo::decode_event(rec, &ev), 0);
	std::string line;
	morvo::format_event_text(line, 0, ev);
	// The empty argument must still appear as '', or the command line would seem to have one word
	// fewer.
	EXPECT_NE(line.find(" exe=\"sh\" args=-c 'echo '\\''hi'\\'' there' '' $'x\\x01y' tid="), std::string::npos) << line;
	EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
	EXPECT_EQ(line.find("cgroups="), std::string::npos) << line;
	EXPECT_EQ(line.find("env="), std::string::npos) << line;

	line.clear();
	morvo::format_event_text(line, 0, ev, {.env = true, .cgroups = true});
	EXPECT_NE(line.find(" cgroups=cpuset=/ pids=/svc/a env=SECRET=1 'A=b c' tty="), std::string::npos) << line;

	/* Other events keep the generic form of their byte buffers. */
	const Bytes w = record(PPME_WRITE_X, {{"res", le(1, 8)}, {"data", text(std::string("a\0b", 3))}});
	ASSERT_EQ(morvo::decode_event(w, &ev), 0);
	line.clear();
	morvo::format_event_text(line, 0, ev, {.env = true, .cgroups = true});
	EXPECT_NE(line.find("data=\"a\\x00b\""), std::string::npos) << line;
}

TEST(FormatProc, JsonKeepsTheExactSchemaForm)
{
	const Bytes rec = exec_record();
	morvo::DecodedEvent ev;
	ASSERT_EQ(morvo::decode_event(rec, &ev), 0);
	std::string line;
	morvo::format_event_json(line, 0, ev);
	testjson::Value v;
	ASSERT_TRUE(testjson::parse(line, &v)) << line;
	const testjson::Value *params = v.get("params");
	ASSERT_TRUE(params);
	for (const char *name : {"args", "env", "cgroups"}) {
		const testjson::Value *p = params->get(name);
		ASSERT_TRUE(p && p->kind == testjson::Value::string) << name << ": " << line;
	}
	// These bytes are all below 0x80, so the UTF-8 form of the parsed string equals them byte for
	// byte, NUL separators included.
	EXPECT_EQ(params->get("args")->utf8(), ARGS_BYTES);
	EXPECT_EQ(params->get("env")->utf8(), ENV_BYTES);
}

} // namespace
