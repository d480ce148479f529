/*
 * A ring reset under load in the real kernel: closing and reopening a
 * device resets its ring while its CPU keeps recording context switches,
 * and every event found after the reopen is a whole one, framed from
 * offset 0.
 */
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <atomic>
#include <thread>

#include "vmcapture.h"

namespace {

constexpr size_t kDim = 65536;

struct MappedRing {
	int fd = -1;
	RingInfo *info = nullptr;
	const uint8_t *data = nullptr;
};

/* Opens /dev/morvo<cpu> and maps its ring; the calling thread must be the
 * consumer's opener. */
MappedRing open_ring(int cpu)
{
	MappedRing r;
	r.fd = open(("/dev/morvo" + std::to_string(cpu)).c_str(), O_RDWR | O_CLOEXEC);
	CHECK_MSG(r.fd >= 0, strerror(errno));
	void *info = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0);
	void *data = mmap(nullptr, 2 * kDim, PROT_READ, MAP_SHARED, r.fd, 0);
	CHECK(info != MAP_FAILED && data != MAP_FAILED);
	r.info = (RingInfo *)info;
	r.data = (const uint8_t *)data;
	return r;
}

void close_ring(MappedRing &r)
{
	/* The mappings hold the file: the ring is released only without them. */
	munmap(r.info, 4096);
	munmap((void *)r.data, 2 * kDim);
	close(r.fd);
	r = MappedRing{};
}

/* Walks the ring from offset 0 up to the head it publishes, checking every
 * event against the schema; returns how many it read. */
uint64_t walk_from_zero(const MappedRing &r, const std::string &round)
{
	const uint32_t head = __atomic_load_n(&r.info->head, __ATOMIC_ACQUIRE);
	CHECK_MSG(head < kDim, round + ": head " + std::to_string(head));
	uint32_t at = 0;
	uint64_t n = 0;
	while (at != head) {
		const uint64_t avail = head >= at ? head - at : kDim - at + head;
		const char *why = morvo::check_event_header(r.data + at, avail);
		CHECK_MSG(!why, round + ": event at " + std::to_string(at) + ": " + why);
		uint32_t len;
		memcpy(&len, r.data + at + 16, sizeof(len));
		/* The double mapping makes a wrapping event one span. */
		const vmt::Event e{0, std::vector<uint8_t>(r.data + at, r.data + at + len)};
		CHECK_MSG(e.type() == 152, round + ": type " + std::to_string(e.type()));
		(void)e.decode();
		at = (uint32_t)((at + e.len()) % kDim);
		n++;
	}
	return n;
}

} // namespace

VM_TEST(reopen_under_load_frames_every_event_from_offset_0)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=" + std::to_string(kDim)), 0);
	CHECK(vmt::possible_cpus() >= 2);
	CHECK_EQ(vmt::pin_to_cpu(1), 0);
	/* Ring 1 stays open throughout, so the consumer (and its tracepoints,
	 * which a reopen keeps) lives across the reopens of ring 0. */
	MappedRing keep = open_ring(1);
	MappedRing r = open_ring(0);
	CHECK_EQ(ioctl(r.fd, PPM_IOCTL_ENABLE_TP, vmt::TP_SWITCH), 0);

	/* Two threads on CPU 0 hand the CPU to each other without pause. */
	std::atomic<bool> stop{false};
	std::vector<std::thread> load;
	for (int i = 0; i < 2; i++)
		load.emplace_back([&] {
			if (vmt::pin_to_cpu(0) != 0)
				return;
			while (!stop.load(std::memory_order_relaxed))
				sched_yield();
		});

	uint64_t events = 0, rounds_with_events = 0;
	const int rounds = 200;
	for (int round = 0; round < rounds; round++) {
		const std::string what = "round " + std::to_string(round);
		usleep(2000);
		close_ring(r);
		r = open_ring(0);
		/* Whatever CPU 0 records after the reset starts at offset 0. */
		usleep(1000 + 100 * (round % 20));
		const uint64_t n = walk_from_zero(r, what);
		events += n;
		rounds_with_events += n > 0;
	}
	stop = true;
	for (std::thread &t : load)
		t.join();
	/* The load really ran into the resets: events came in most rounds. */
	CHECK_MSG(rounds_with_events > rounds / 2, std::to_string(rounds_with_events) + " rounds of " +
							   std::to_string(rounds) + ", " + std::to_string(events) +
							   " events");
	close_ring(r);
	close_ring(keep);
}

VM_TEST_MAIN()
