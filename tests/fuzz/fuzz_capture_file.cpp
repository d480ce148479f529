/*
 * libFuzzer entry point: the input as a capture file read by the tool's own
 * `-r` path (capture::run_read: the file reader, the decoder, the thread and
 * path tables, the version-1 merge, text and JSON output). The bytes go to
 * a memfd that the reader opens by path, as it opens any file, so whatever
 * format the reader understands is reached through its public entry point.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "capture.h"
#include "options.h"

namespace {

struct Input {
	int fd = -1;
	std::string path;
	FILE *sink = nullptr;
};

Input &input()
{
	static Input in;
	if (in.fd < 0) {
		in.fd = memfd_create("fuzz-capture", MFD_CLOEXEC);
		in.sink = std::fopen("/dev/null", "w");
		if (in.fd < 0 || !in.sink)
			std::abort();
		in.path = "/proc/self/fd/" + std::to_string(in.fd);
	}
	return in;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Input &in = input();
	if (ftruncate(in.fd, 0) != 0 || (size && pwrite(in.fd, data, size, 0) != (ssize_t)size))
		std::abort();
	for (const bool json : {false, true}) {
		capture::Options o;
		o.mode = capture::Mode::read;
		o.read_path = in.path;
		o.json = json;
		o.quiet = true;
		o.proc_format = {true, true};
		const int status = capture::run_read(o, in.sink);
		if (status != capture::EXIT_OK && status != capture::EXIT_RUNTIME)
			std::abort();
	}
	return 0;
}
