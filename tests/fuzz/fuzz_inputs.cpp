/*
 * The readers under untrusted bytes (fuzz_inputs.h). The rings are laid out
 * as the driver maps them: a memfd of FUZZ_RING_SIZE bytes mapped twice back
 * to back, read-only for the reader, so a record that wraps is read through
 * the mirror exactly as from the device. The mappings are made once and
 * reused for every input.
 */
#include "fuzz_inputs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "decoder.h"
#include "format.h"
#include "ring_reader.h"
#include "ring_stream.h"

namespace morvo_fuzz {
namespace {

constexpr size_t FUZZ_RINGS = 2;

/* Every view a consumer takes of a value, so that each is reached. */
void touch_values(const morvo::DecodedEvent &ev, RecordOutcome *o)
{
	for (const morvo::Value &v : ev.params) {
		if (v.kind == morvo::ValueKind::malformed)
			o->malformed++;
		(void)v.addr();
		(void)v.tuple();
		for (uint16_t i = 0; i < v.fd_count; i++)
			(void)v.fd_entry(i);
	}
}

struct FuzzRing {
	int fd = -1;
	uint8_t *reader_view = nullptr;   /* 2 x size, read-only */
	uint8_t *producer_view = nullptr; /* size, read-write */
	RingInfo info{};
};

FuzzRing *rings()
{
	static FuzzRing r[FUZZ_RINGS];
	static bool ready = false;
	if (ready)
		return r;
	for (FuzzRing &ring : r) {
		ring.fd = memfd_create("fuzz-ring", MFD_CLOEXEC);
		if (ring.fd < 0 || ftruncate(ring.fd, FUZZ_RING_SIZE) != 0)
			std::abort();
		void *area = mmap(nullptr, 2ull * FUZZ_RING_SIZE, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (area == MAP_FAILED)
			std::abort();
		ring.reader_view = static_cast<uint8_t *>(area);
		for (int copy = 0; copy < 2; copy++)
			if (mmap(ring.reader_view + copy * FUZZ_RING_SIZE, FUZZ_RING_SIZE, PROT_READ, MAP_SHARED | MAP_FIXED,
				 ring.fd, 0) == MAP_FAILED)
				std::abort();
		void *rw = mmap(nullptr, FUZZ_RING_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, ring.fd, 0);
		if (rw == MAP_FAILED)
			std::abort();
		ring.producer_view = static_cast<uint8_t *>(rw);
	}
	ready = true;
	return r;
}

} // namespace

RecordOutcome fuzz_record(std::span<const uint8_t> data)
{
	RecordOutcome o;
	morvo::DecodedEvent ev;
	if (morvo::decode_event(data, &ev) != 0)
		return o;
	o.decoded = true;
	o.partial = ev.error != nullptr;
	touch_values(ev, &o);
	std::string line;
	morvo::ThreadInfo thread;
	thread.tgid = 1;
	thread.comm = "fuzz";
	morvo::LineContext ctx;
	ctx.time = morvo::TimeFormat::absolute;
	ctx.thread = &thread;
	morvo::format_event_text(line, 0, ev, morvo::ProcFormat{true, true}, ctx);
	o.text_bytes = line.size();
	morvo::format_event_json(o.json, 0, ev, ctx);
	return o;
}

RingOutcome fuzz_ring(std::span<const uint8_t> data)
{
	FuzzRing *r = rings();
	size_t at = 0;
	std::vector<morvo::RingView> views;
	for (size_t i = 0; i < FUZZ_RINGS; i++) {
		std::memset(&r[i].info, 0, sizeof(r[i].info));
		const size_t n = std::min(FUZZ_RING_INFO_BYTES, data.size() - std::min(at, data.size()));
		std::memcpy(&r[i].info, data.data() + at, n);
		at += FUZZ_RING_INFO_BYTES;
	}
	for (size_t i = 0; i < FUZZ_RINGS; i++) {
		std::memset(r[i].producer_view, 0, FUZZ_RING_SIZE);
		const size_t left = data.size() - std::min(at, data.size());
		const size_t n = std::min<size_t>(FUZZ_RING_SIZE, left);
		if (n)
			std::memcpy(r[i].producer_view, data.data() + at, n);
		at += n;
		views.push_back(morvo::RingView{&r[i].info, r[i].reader_view, FUZZ_RING_SIZE, (uint32_t)i});
	}

	RingOutcome o;
	morvo::RingReader reader(views);
	uint64_t now = 0;
	morvo::RingStream stream(reader, [&now] { return now; });
	auto drain = [&] {
		morvo::StreamItem it;
		while (stream.next(&it)) {
			if (it.kind == morvo::StreamItem::Kind::loss) {
				o.losses++;
				continue;
			}
			o.events++;
			if (fuzz_record(it.record).decoded)
				o.decoded++;
		}
		o.faults += stream.take_faults().size();
	};
	stream.poll();
	drain();
	/* The producer's head moves on (or is scribbled on) and the counters
	 * with it; the stream reads what the new head publishes. */
	for (size_t i = 0; i < FUZZ_RINGS; i++)
		__atomic_store_n(&r[i].info.head, (uint32_t)r[i].info.n_events, __ATOMIC_RELEASE);
	now = morvo::REORDER_WINDOW_NS;
	stream.poll();
	drain();
	stream.finish();
	drain();
	return o;
}

} // namespace morvo_fuzz
