/*
 * Ring readers into capture files, per event (reader_bench.h).
 */
#include "reader_bench.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "block_recorder.h"
#include "capture_file.h"
#include "decoder.h"
#include "instruction_count.h"
#include "ring_stream.h"

namespace bench {

namespace {

constexpr uint32_t RING_BYTES = 1u << 20;

/* A ring mapped twice back to back for the reader, once more for the
 * producer, as the driver maps one. */
class MappedRing {
public:
	MappedRing()
	{
		m_fd = memfd_create("bench-ring", MFD_CLOEXEC);
		if (m_fd < 0 || ftruncate(m_fd, RING_BYTES) != 0)
			return;
		m_view = (uint8_t *)mmap(nullptr, 2ull * RING_BYTES, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		mmap(m_view, RING_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0);
		mmap(m_view + RING_BYTES, RING_BYTES, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0);
		std::memset(&m_info, 0, sizeof(m_info));
	}
	~MappedRing()
	{
		if (m_view)
			munmap(m_view, 2ull * RING_BYTES);
		if (m_fd >= 0)
			close(m_fd);
	}
	morvo::RingView view() { return morvo::RingView{&m_info, m_view, RING_BYTES, 0}; }
	/* Publishes one record (the reader keeps the ring far from full). */
	void produce(const uint8_t *rec, uint32_t len)
	{
		std::memcpy(m_view + m_info.head, rec, len);
		__atomic_store_n(&m_info.head, (uint32_t)((m_info.head + len) % RING_BYTES), __ATOMIC_RELEASE);
	}

private:
	int m_fd = -1;
	uint8_t *m_view = nullptr;
	RingInfo m_info;
};

/* Feeds `events` records of the buffer, READER_PASS_EVENTS between calls
 * of `pass`. */
template <typename Pass> void feed(MappedRing &ring, const RecordBuffer &buf, uint64_t events, Pass pass)
{
	size_t next = 0;
	for (uint64_t i = 0; i < events; i++) {
		const size_t off = buf.offsets[next];
		const size_t end = next + 1 < buf.offsets.size() ? buf.offsets[next + 1] : buf.bytes.size();
		ring.produce(buf.bytes.data() + off, (uint32_t)(end - off));
		next = (next + 1) % buf.offsets.size();
		if ((i + 1) % READER_PASS_EVENTS == 0)
			pass();
	}
	pass();
}

morvo::CaptureHeader header(uint32_t version)
{
	morvo::CaptureHeader h;
	h.format_version = version;
	h.cpu_count = 1;
	return h;
}

void blocks(const RecordBuffer &buf, uint64_t events)
{
	MappedRing ring;
	morvo::RingReader reader({ring.view()});
	morvo::CaptureWriter file;
	if (file.open("/dev/null", header(morvo::CAPTURE_FORMAT_VERSION)) != 0)
		return;
	uint64_t now = 0;
	morvo::BlockRecorder rec(
		reader, file, [&now] { return now += 1000; },
		[](int64_t, morvo::ThreadInfo *) { return -ESRCH; });
	feed(ring, buf, events, [&] {
		uint64_t n;
		(void)rec.pass(&n);
	});
	(void)file.close();
}

/* What -w did per event before blocks: copy out, merge, decode (for the
 * thread table and the filters), write a frame. */
void frames(const RecordBuffer &buf, uint64_t events)
{
	MappedRing ring;
	morvo::RingReader reader({ring.view()});
	morvo::CaptureWriter file;
	if (file.open("/dev/null", header(morvo::CAPTURE_FORMAT_FRAMES)) != 0)
		return;
	uint64_t now = 0;
	morvo::RingStream stream(reader, [&now] { return now += 1000; }, 0);
	morvo::DecodedEvent ev;
	auto drain = [&] {
		morvo::StreamItem it;
		while (stream.next(&it))
			if (it.kind == morvo::StreamItem::Kind::event && morvo::decode_event(it.record, &ev) == 0)
				(void)file.write(it.cpu, it.record);
	};
	feed(ring, buf, events, [&] {
		stream.poll();
		drain();
	});
	stream.finish();
	drain();
	(void)file.close();
}

/* The producer alone, the ring handed back untouched each pass: what the
 * two regions share. */
void producer(const RecordBuffer &buf, uint64_t events)
{
	MappedRing ring;
	morvo::RingView v = ring.view();
	feed(ring, buf, events, [&] { __atomic_store_n(&v.info->tail, v.info->head, __ATOMIC_RELEASE); });
}

} // namespace

void count_reader_workloads(const RecordBuffer &buf)
{
	counted_region("reader producer warm-up", [&] { producer(buf, READER_PASS_EVENTS * 4); });
	counted_region("reader producer", [&] { producer(buf, READER_EVENTS); });
	counted_region("reader blocks warm-up", [&] { blocks(buf, READER_PASS_EVENTS * 4); });
	counted_region("reader blocks", [&] { blocks(buf, READER_EVENTS); });
	counted_region("reader frames warm-up", [&] { frames(buf, READER_PASS_EVENTS * 4); });
	counted_region("reader frames", [&] { frames(buf, READER_EVENTS); });
}

} // namespace bench
