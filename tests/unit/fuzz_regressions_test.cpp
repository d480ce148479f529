// The readers over the inputs the fuzzers found (tests/fuzz/regressions/
// <reader>/, one file an input) and over every record of the committed
// captures (tests/fuzz/captures/), through the very functions the fuzzers
// run (tests/fuzz/fuzz_inputs.h). Under the address build (asan-check) a
// crash input that crashes again fails here; in every build the outputs
// must hold together: the JSON line of a decoded record parses, and every
// event the ring stream hands out decodes. The capture-file inputs go to
// the morvo-capture binary (-r), which must end with status 0 or 1.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "capture_file.h"
#include "fuzz/fuzz_inputs.h"
#include "userspace_json.h"

namespace {

std::string fuzz_dir() { return std::string(MORVO_SOURCE_DIR) + "/tests/fuzz"; }

std::vector<std::string> files_in(const std::string &dir)
{
	std::vector<std::string> out;
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d))
			if (e->d_name[0] != '.')
				out.push_back(dir + "/" + e->d_name);
		closedir(d);
	}
	return out;
}

std::vector<uint8_t> bytes_of(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void check_record(const std::vector<uint8_t> &rec, const std::string &what)
{
	const morvo_fuzz::RecordOutcome o = morvo_fuzz::fuzz_record(rec);
	if (!o.decoded)
		return;
	EXPECT_GT(o.text_bytes, 0u) << what;
	ASSERT_FALSE(o.json.empty()) << what;
	testjson::Value v;
	EXPECT_TRUE(testjson::parse(std::string_view(o.json).substr(0, o.json.size() - 1), &v))
		<< what << ": " << o.json;
}

TEST(FuzzRegressions, RecordInputs)
{
	for (const std::string &f : files_in(fuzz_dir() + "/regressions/record"))
		check_record(bytes_of(f), f);
}

TEST(FuzzRegressions, RingInputsHandOutOnlyDecodableEvents)
{
	for (const std::string &f : files_in(fuzz_dir() + "/regressions/ring")) {
		const morvo_fuzz::RingOutcome o = morvo_fuzz::fuzz_ring(bytes_of(f));
		EXPECT_EQ(o.decoded, o.events) << f;
	}
}

TEST(FuzzRegressions, EveryRecordOfTheSeedCaptures)
{
	const std::vector<std::string> captures = files_in(fuzz_dir() + "/captures");
	ASSERT_FALSE(captures.empty());
	for (const std::string &f : captures) {
		morvo::CaptureReader r;
		ASSERT_EQ(r.open(f), 0) << f << ": " << r.error();
		size_t records = 0;
		morvo::CaptureFrame frame;
		int n;
		while ((n = r.next(&frame)) == 1)
			if (frame.kind == morvo::CAPTURE_FRAME_EVENT) {
				check_record({frame.record.begin(), frame.record.end()}, f);
				records++;
			}
		EXPECT_EQ(n, 0) << f << ": " << r.error();
		EXPECT_GT(records, 0u) << f;
	}
}

TEST(FuzzRegressions, CaptureFileInputsEndWithAStatus)
{
	char self[4096];
	const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
	ASSERT_GT(len, 0);
	std::string tool(self, (size_t)len);
	tool = tool.substr(0, tool.rfind('/')) + "/morvo-capture";
	for (const std::string &f : files_in(fuzz_dir() + "/regressions/capture_file")) {
		for (const char *form : {"--json", "-q"}) {
			const std::string cmd = "'" + tool + "' -r '" + f + "' " + form + " >/dev/null 2>&1";
			const int st = std::system(cmd.c_str());
			ASSERT_TRUE(WIFEXITED(st)) << f;
			EXPECT_TRUE(WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 1) << f << ": " << WEXITSTATUS(st);
		}
	}
}

} // namespace
