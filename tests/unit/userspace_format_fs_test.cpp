// Relative paths resolved against their directory descriptors for display:
// what a stream of events teaches about descriptors and the working
// directory, what makes that knowledge stale, and paths left as recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "decoder.h"
#include "morvo_abi.h"
#include "format.h"
#include "format_fs.h"
#include "tables/event_types.h"

namespace {

/* A parameter value for the record builder: an integer (written at the
 * schema's width) or a string (written with its NUL). */
using V = std::variant<long long, std::string>;

/* One record of `type` for thread `tid` with the given parameters. */
std::vector<u8> record(u16 type, s64 tid, const std::vector<V> &vals)
{
	const EventInfo &info = g_event_info[type];
	EXPECT_EQ(vals.size(), info.nparams) << info.name;
	std::vector<std::vector<u8>> data;
	for (size_t i = 0; i < vals.size(); i++) {
		std::vector<u8> b;
		if (const std::string *s = std::get_if<std::string>(&vals[i])) {
			b.assign(s->begin(), s->end());
			b.push_back(0);
		} else {
			const u64 v = (u64)std::get<long long>(vals[i]);
			b.resize(param_fixed_width(info.params[i].type));
			std::memcpy(b.data(), &v, b.size());
		}
		data.push_back(b);
	}
	std::vector<u8> rec(MORVO_EVENT_HEADER_LEN + 2 * data.size());
	for (size_t i = 0; i < data.size(); i++) {
		const u16 l = (u16)data[i].size();
		std::memcpy(rec.data() + MORVO_EVENT_HEADER_LEN + 2 * i, &l, 2);
		rec.insert(rec.end(), data[i].begin(), data[i].end());
	}
	const u64 ts = 1;
	const u32 len = (u32)rec.size(), nparams = (u32)data.size();
	std::memcpy(rec.data(), &ts, 8);
	std::memcpy(rec.data() + 8, &tid, 8);
	std::memcpy(rec.data() + 16, &len, 4);
	std::memcpy(rec.data() + 20, &type, 2);
	std::memcpy(rec.data() + 22, &nparams, 4);
	return rec;
}

struct PathsTest : testing::Test {
	morvo::PathResolver paths;
	std::vector<u8> rec; /* the last event's record: its values point here */
	morvo::DecodedEvent ev;

	/* Feeds one event; returns its text line. */
	std::string feed(u16 type, const std::vector<V> &vals, s64 tid = 7)
	{
		rec = record(type, tid, vals);
		EXPECT_EQ(morvo::decode_event(rec, &ev), 0);
		paths.apply(ev);
		std::string line;
		morvo::format_event_text(line, 0, ev);
		return line;
	}

	std::string text(const char *name) const
	{
		for (const morvo::Value &v : ev.params)
			if (v.name() == name)
				return std::string(v.text);
		return "<no " + std::string(name) + ">";
	}

	/* openat exit: fd, dirfd, name, flags, mode, dev, ino */
	std::string openat(long long fd, long long dirfd, const std::string &name, s64 tid = 7)
	{
		feed(PPME_OPENAT_2_X, {fd, dirfd, name, 1, 0, 0x801, 42}, tid);
		return text("name");
	}
};

TEST_F(PathsTest, RelativePathsResolveAgainstWhatTheirDescriptorOpened)
{
	EXPECT_EQ(openat(3, -100, "/srv/data"), "/srv/data");
	EXPECT_EQ(openat(4, 3, "logs/today"), "/srv/data/logs/today");
	/* The resolved path of 4 is what 4 names now. */
	EXPECT_EQ(openat(5, 4, "x"), "/srv/data/logs/today/x");
	/* An empty path stays empty (whether it stands for the descriptor
	 * itself depends on flags), and nothing is normalised. */
	EXPECT_EQ(openat(6, 3, ""), "");
	EXPECT_EQ(openat(-2, 3, "../etc"), "/srv/data/../etc");

	/* Each path shows once, in place, in text and JSON. */
	const std::string line = feed(PPME_UNLINKAT_2_X, {0, 3, "old", 0});
	EXPECT_NE(line.find(" dirfd=3 name=\"/srv/data/old\" "), std::string::npos) << line;
	EXPECT_EQ(line.find("old", line.find("old") + 1), std::string::npos) << line;
	std::string json;
	morvo::format_event_json(json, 0, ev);
	EXPECT_NE(json.find("\"name\": \"/srv/data/old\""), std::string::npos) << json;

	/* Both paths of a rename, each against its own descriptor. */
	feed(PPME_RENAMEAT_X, {0, 3, "a", -100, "b"});
	EXPECT_EQ(text("oldpath"), "/srv/data/a");
	EXPECT_EQ(text("newpath"), "b") << "no working directory known yet";
}

TEST_F(PathsTest, UnknownOrStaleDescriptorsLeaveThePathAsRecorded)
{
	openat(3, -100, "/srv");
	EXPECT_EQ(openat(-13, 9, "x"), "x") << "never seen";
	EXPECT_EQ(openat(4, -100, "rel"), "rel") << "no working directory";
	EXPECT_EQ(openat(5, 4, "y"), "y") << "4 opened a path that was not resolved";

	/* Closed, then reused by a pipe and a dup. */
	feed(PPME_CLOSE_X, {0, 3});
	EXPECT_EQ(openat(6, 3, "z"), "z");
	openat(3, -100, "/srv");
	feed(PPME_PIPE2_X, {0, 3, 8, 1234, 0});
	EXPECT_EQ(openat(6, 3, "z"), "z");
	openat(3, -100, "/srv");
	feed(PPME_DUP2_X, {3, 1, 3});
	EXPECT_EQ(openat(6, 3, "z"), "z");

	/* A failed close changes nothing. */
	openat(3, -100, "/srv");
	feed(PPME_CLOSE_X, {-9, 3});
	EXPECT_EQ(openat(6, 3, "z"), "/srv/z");

	/* Descriptors are per thread as far as the stream shows. */
	EXPECT_EQ(openat(6, 3, "z", 8), "z");
	/* A thread that exited takes what it knew with it (tids are reused). */
	feed(PPME_PROCEXIT_E, {});
	EXPECT_EQ(openat(6, 3, "z"), "z");

	/* Sampling left calls out: nothing learned before the gap holds. */
	openat(3, -100, "/srv");
	feed(PPME_GETCWD_X, {5, "/home"});
	feed(PPME_DROP_E, {2});
	EXPECT_EQ(openat(6, 3, "z"), "z");
	EXPECT_EQ(openat(7, -100, "w"), "w");
}

/* Every parameter of `type` at a neutral value (0 or an empty string),
 * then the named ones as given. */
std::vector<V> values(u16 type, const std::vector<std::pair<const char *, V>> &set)
{
	const EventInfo &info = g_event_info[type];
	std::vector<V> vals;
	for (u32 i = 0; i < info.nparams; i++) {
		const ParamWireClass c = param_wire_class(info.params[i].type);
		vals.push_back(param_fixed_width(info.params[i].type) || c == WIRE_DYNAMIC ? V(0LL)
											 : V(std::string()));
		for (const auto &[name, v] : set)
			if (std::strcmp(name, info.params[i].name) == 0)
				vals.back() = v;
	}
	return vals;
}

TEST_F(PathsTest, WhatAnotherThreadOrALostEventMayHaveChangedIsForgotten)
{
	/* Threads of one process share descriptors: a close or a reuse in
	 * one of them leaves no stale name in another. */
	openat(3, -100, "/srv", 7);
	feed(PPME_CLOSE_X, {0, 3}, 8);
	EXPECT_EQ(openat(6, 3, "z", 7), "z");
	openat(3, -100, "/srv", 7);
	feed(PPME_DUP2_X, {3, 1, 3}, 8);
	EXPECT_EQ(openat(6, 3, "z", 7), "z");

	/* close_range closes a span of them. */
	openat(3, -100, "/a", 7);
	openat(9, -100, "/b", 8);
	openat(20, -100, "/c", 7);
	feed(PPME_CLOSE_RANGE_X, {0, 2, 10, 0}, 8);
	EXPECT_EQ(openat(6, 3, "z", 7), "z");
	EXPECT_EQ(openat(6, 9, "z", 8), "z");
	EXPECT_EQ(openat(6, 20, "z", 7), "/c/z");

	/* A new program closed its close-on-exec descriptors, unknown which. */
	openat(3, -100, "/srv", 7);
	feed(PPME_EXECVE_8_X, values(PPME_EXECVE_8_X, {{"res", 0LL}}), 7);
	EXPECT_EQ(openat(6, 3, "z", 7), "z");

	/* A chdir in one thread may have moved its siblings too. */
	feed(PPME_GETCWD_X, {5, "/home"}, 7);
	feed(PPME_CHDIR_X, {0, "/tmp"}, 8);
	EXPECT_EQ(openat(4, -100, "u", 7), "u");
	EXPECT_EQ(openat(4, -100, "u", 8), "/tmp/u");

	/* Lost events may have closed anything. */
	openat(3, -100, "/srv", 7);
	paths.forget_all();
	EXPECT_EQ(openat(6, 3, "z", 7), "z");
}

TEST_F(PathsTest, WorkingDirectoryFromGetcwdChdirAndFchdir)
{
	feed(PPME_GETCWD_X, {5, "/home"});
	EXPECT_EQ(openat(3, -100, "u"), "/home/u");
	feed(PPME_CHDIR_X, {0, "u/src"});
	EXPECT_EQ(openat(4, -100, "main.c"), "/home/u/src/main.c");
	feed(PPME_CHDIR_X, {-2, "/nowhere"});
	EXPECT_EQ(openat(5, -100, "a"), "/home/u/src/a") << "a failed chdir moves nothing";
	feed(PPME_FCHDIR_X, {0, 3});
	EXPECT_EQ(openat(6, -100, "b"), "/home/u/b");
	feed(PPME_FCHDIR_X, {0, 99});
	EXPECT_EQ(openat(7, -100, "c"), "c") << "into a directory never seen";
	feed(PPME_GETCWD_X, {20, "(unreachable)/x"});
	EXPECT_EQ(openat(8, -100, "d"), "d");

	/* open and creat take paths relative to the working directory. */
	feed(PPME_GETCWD_X, {5, "/tmp"});
	feed(PPME_OPEN_X, {9, "dir", 1, 0, 0x801, 1});
	EXPECT_EQ(openat(10, 9, "f"), "/tmp/dir/f");
}

} // namespace
