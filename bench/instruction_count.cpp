/*
 * Running under callgrind and reading its dumps (see the header).
 *
 * The dump format: "fl=" names the source file of the "fn=" blocks that
 * follow; within a block, "cfn=" names a callee (with its own "cfi=" file when
 * it differs) and the "calls=" line is followed by one cost line holding the
 * call's inclusive cost. Names are compressed: "(id) name" the first time,
 * "(id)" afterwards. The file of a function is taken from the "fl=" in effect
 * at its "fn=" block, which every function with any cost of its own has.
 */
#include "instruction_count.h"

#include <valgrind/callgrind.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char **environ;

namespace bench {

void counted_region(const char *name, const std::function<void()> &body)
{
	CALLGRIND_ZERO_STATS;
	CALLGRIND_TOGGLE_COLLECT;
	body();
	CALLGRIND_TOGGLE_COLLECT;
	CALLGRIND_DUMP_STATS_AT(name);
}

namespace {

constexpr const char *SIM_DIR = "/platform/sim/";

/* "(12) name" or "(12)": the id, and the name when given. */
bool split_compressed(const std::string &v, int *id, std::string *name)
{
	if (v.empty() || v[0] != '(')
		return false;
	const size_t close = v.find(')');
	if (close == std::string::npos)
		return false;
	*id = std::atoi(v.c_str() + 1);
	*name = close + 1 < v.size() ? v.substr(close + 2) : std::string();
	return true;
}

struct Call {
	int caller_file, callee;
	uint64_t count, inclusive;
};

uint64_t cost_of(const std::string &line)
{
	std::istringstream in(line);
	std::string pos;
	uint64_t ir = 0;
	in >> pos >> ir;
	return ir;
}

bool parse_callgrind_dump(const std::string &text, std::string *region, InstrCount *out)
{
	std::map<int, std::string> files;
	std::map<int, int> file_of_fn;
	std::vector<Call> calls;
	int cur_file = -1, cur_fn_file = -1, callee = -1, callee_file = -1;
	bool have_total = false, want_call_cost = false;
	uint64_t call_count = 0;
	*out = {};

	std::istringstream in(text);
	std::string line;
	while (std::getline(in, line)) {
		const size_t eq = line.find('=');
		const std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
		const std::string val = eq == std::string::npos ? std::string() : line.substr(eq + 1);
		int id = 0;
		std::string name;
		if (want_call_cost) {
			calls.push_back({cur_fn_file, callee, call_count, cost_of(line)});
			want_call_cost = false;
		} else if (line.rfind("desc: Trigger: Client Request: ", 0) == 0) {
			*region = line.substr(31);
		} else if (line.rfind("summary: ", 0) == 0) {
			out->total = std::strtoull(line.c_str() + 9, nullptr, 10);
			have_total = true;
		} else if (key == "fl" || key == "fi" || key == "fe" || key == "cfi" || key == "cfl") {
			if (!split_compressed(val, &id, &name))
				return false;
			if (!name.empty())
				files[id] = name;
			if (key == "fl")
				cur_file = id;
			if (key == "cfi" || key == "cfl")
				callee_file = id;
		} else if (key == "fn") {
			if (!split_compressed(val, &id, &name))
				return false;
			file_of_fn.emplace(id, cur_file);
			cur_fn_file = cur_file;
			callee_file = -1;
		} else if (key == "cfn") {
			if (!split_compressed(val, &id, &name))
				return false;
			callee = id;
			if (callee_file >= 0)
				file_of_fn.emplace(id, callee_file);
			callee_file = -1;
		} else if (key == "calls") {
			call_count = std::strtoull(val.c_str(), nullptr, 10);
			want_call_cost = true;
		}
	}
	auto in_sim = [&](int file) {
		auto f = files.find(file);
		return f != files.end() && f->second.find(SIM_DIR) != std::string::npos;
	};
	for (const Call &c : calls) {
		auto f = file_of_fn.find(c.callee);
		if (f == file_of_fn.end() || in_sim(c.caller_file) || !in_sim(f->second))
			continue;
		out->platform += c.inclusive;
		out->platform_calls += c.count;
	}
	return have_total && !region->empty();
}

} // namespace

bool count_instructions(std::map<std::string, InstrCount> *out)
{
	namespace fs = std::filesystem;
	char tmpl[] = "/tmp/morvo-bench-cg.XXXXXX";
	if (!mkdtemp(tmpl)) {
		std::perror("morvo_bench: mkdtemp");
		return false;
	}
	const fs::path dir(tmpl);
	const std::string outfile = "--callgrind-out-file=" + (dir / "cg.out").string();
	const std::string self = fs::read_symlink("/proc/self/exe").string();
	std::vector<std::string> argv_s = {"valgrind", "-q", "--tool=callgrind", "--collect-atstart=no",
					   outfile, self, COUNT_FLAG};
	std::vector<char *> argv;
	for (auto &a : argv_s)
		argv.push_back(a.data());
	argv.push_back(nullptr);

	pid_t pid = 0;
	int status = 0;
	bool ok = posix_spawnp(&pid, "valgrind", nullptr, nullptr, argv.data(), environ) == 0 &&
		  waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
	if (!ok)
		std::fprintf(stderr, "morvo_bench: the run under callgrind failed (is valgrind installed?)\n");
	for (const auto &e : fs::directory_iterator(dir)) {
		if (!ok || e.path().filename() == "cg.out")
			continue;
		std::ifstream f(e.path());
		std::stringstream text;
		text << f.rdbuf();
		std::string region;
		InstrCount c;
		if (!parse_callgrind_dump(text.str(), &region, &c)) {
			std::fprintf(stderr, "morvo_bench: cannot read %s\n", e.path().c_str());
			ok = false;
			continue;
		}
		(*out)[region] = c;
	}
	fs::remove_all(dir);
	return ok;
}

} // namespace bench
