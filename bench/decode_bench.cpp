/*
 * Decoder throughput (see the header).
 */
#include "decode_bench.h"

#include "bench_world.h"
#include "decoder.h"
#include "ring_reader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>

namespace bench {

namespace {

// The round uses four pages from here: payload text in the first, the stat buffer at 8192 and the
// futex word at 12288.
constexpr u64 BUF_ADDR = 0x100000;      /* payloads, a stat buffer, futex words */
constexpr u64 PATH_ADDR = 0x120000;
constexpr size_t TARGET_BYTES = 1 << 20;

struct Call {
	long nr;
	sim::SyscallArgs args;
	long ret;
};

/* One round of a service handling a request: arm64 numbers. */
const Call ROUND_TYPES[] = {
	{56, {(u64)-100, PATH_ADDR, 0x80000, 0}, 5},        /* openat */
	{80, {5, BUF_ADDR + 8192}, 0},                     /* fstat */
	{63, {5, BUF_ADDR, 4096}, 832},                    /* read, cut at the snaplen */
	{222, {0, 8192, 1, 2, 5, 0}, 0x7f0000000000},  /* mmap */
	{57, {5}, 0},                                  /* close */
	{98, {BUF_ADDR + 12288, 128, 0, 0, 0, 0}, 0},      /* futex wait */
	{98, {BUF_ADDR + 12288, 129, 1, 0, 0, 0}, 1},      /* futex wake */
	{64, {1, BUF_ADDR, 100}, 100},                     /* write */
	{63, {7, BUF_ADDR, 16}, 16},                       /* read */
	{62, {5, 0, 1}, 4096},                         /* lseek */
	{25, {5, 1}, 1},                               /* fcntl F_GETFD */
	{173, {}, 1},                                  /* getppid */
	{215, {0x7f0000000000, 8192}, 0},              /* munmap */
	{57, {9}, -9},                                 /* close, failing */
};

} // namespace

RecordBuffer make_record_buffer()
{
	std::vector<long> syscalls;
	for (const Call &c : ROUND_TYPES)
		syscalls.push_back(c.nr);
	// Numbers 57, 63 and 98 occur twice in the round, so enabling one again must succeed, or the
	// set-up ends the program.
	SimCapture capture({.tracepoints = {TP_SYS_ENTER, TP_SYS_EXIT, TP_SCHED_SWITCH}, .syscalls = syscalls});
	sim::set_time_step(1000);
	sim::Task *traced = sim::create_process(100, "service");
	sim::Task *other = sim::create_process(101, "worker");

	std::string text;
	while (text.size() < 4096)
		text += "GET /index.html HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\n";
	sim::put_user_bytes(traced, BUF_ADDR, text.substr(0, 4096));
	sim::map_user(traced, BUF_ADDR + 4096, 3 * 4096);
	// The explicit terminator is needed because the std::string built from the literal leaves it
	// out.
	sim::put_user_bytes(traced, PATH_ADDR, std::string("/usr/share/service/templates/index.html") + '\0');

	morvo::RingReader reader(capture.devices().rings());
	RecordBuffer buf;
	std::set<uint16_t> types;
	// The size is tested only between rounds, so the buffer ends with a whole round and usually
	// runs a little past 1 MiB.
	while (buf.bytes.size() < TARGET_BYTES) {
		{
			sim::CurrentScope as(traced);
			for (const Call &c : ROUND_TYPES)
				(void)sim::syscall(c.nr, c.args, c.ret);
		}
		sim::fire_sched_switch(traced, other);
		sim::fire_sched_switch(other, traced);
		morvo::EventRef ev;
		int rc;
		// Draining after each round keeps the ring from filling. The bytes are copied out before
		// consume(), which gives their space back to the recorder.
		while ((rc = reader.next(&ev)) == 0) {
			buf.offsets.push_back(buf.bytes.size());
			buf.bytes.insert(buf.bytes.end(), ev.bytes.begin(), ev.bytes.end());
			types.insert(ev.type());
			reader.consume();
		}
		// -EAGAIN means the ring is empty, the normal end of a round; another code ends the
		// program.
		if (rc != -EAGAIN)
			fail("reading the ring", rc);
	}
	buf.event_types = types.size();
	return buf;
}

long decode_all(const RecordBuffer &buf)
{
	morvo::DecodedEvent d;
	long n = 0;
	for (size_t i = 0; i < buf.offsets.size(); i++) {
		// A record ends where the next one starts, and the last at the end of the bytes: offsets
		// 0, 34 and 152 in 200 bytes give lengths 34, 118 and 48.
		const size_t end = i + 1 < buf.offsets.size() ? buf.offsets[i + 1] : buf.bytes.size();
		const std::span<const uint8_t> rec(buf.bytes.data() + buf.offsets[i], end - buf.offsets[i]);
		if (morvo::decode_event(rec, &d) != 0 || d.error)
			return -1;
		n++;
	}
	return n;
}

double decode_bytes_per_second(const RecordBuffer &buf)
{
	using clock = std::chrono::steady_clock;
	/* Passes of about 50 ms each, so that timer resolution and one
	 * scheduling hiccup weigh little; the median of seven. */
	const auto t0 = clock::now();
	(void)decode_all(buf);
	const double one = std::chrono::duration<double>(clock::now() - t0).count();
	// A first pass of 4 ms gives 12 repetitions, and one over 50 ms gives 1. The 1e-6 floor avoids
	// dividing by zero and caps the count near 50,000.
	const int reps = std::max(1, (int)(0.05 / std::max(one, 1e-6)));
	std::vector<double> rates;
	for (int pass = 0; pass < 7; pass++) {
		const auto s = clock::now();
		for (int r = 0; r < reps; r++)
			(void)decode_all(buf);
		const double secs = std::chrono::duration<double>(clock::now() - s).count();
		rates.push_back((double)buf.bytes.size() * reps / secs);
	}
	std::sort(rates.begin(), rates.end());
	// With seven sorted rates this is index 3, so up to three disturbed passes on one side cannot
	// push the result outside the undisturbed ones.
	return rates[rates.size() / 2];
}

} // namespace bench
