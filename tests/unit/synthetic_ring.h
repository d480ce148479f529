// A ring built the way the driver maps one, for the user-space readers'
// tests: a memfd of S bytes mapped twice back to back (read-only) for the
// reader, once more (doubly, read-write) for the test's producer, and a
// RingInfo. The producer follows the driver's commit rule (write in one
// piece through the double view, publish head with release ordering after
// the bytes). And a schema-valid event to put in it.
#ifndef MORVO_TEST_SYNTHETIC_RING_H
#define MORVO_TEST_SYNTHETIC_RING_H

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "ring_reader.h"
#include "tables/event_info.h"
#include "tables/event_types.h"

class SyntheticRing {
public:
	explicit SyntheticRing(u32 size, u32 cpu = 0) : m_size(size)
	{
		m_fd = memfd_create("ring", MFD_CLOEXEC);
		EXPECT_GE(m_fd, 0);
		EXPECT_EQ(ftruncate(m_fd, size), 0);
		m_view = (u8 *)mmap(nullptr, 2ull * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(m_view, MAP_FAILED);
		EXPECT_NE(mmap(m_view, size, PROT_READ, MAP_SHARED | MAP_FIXED, m_fd, 0), MAP_FAILED);
		EXPECT_NE(mmap(m_view + size, size, PROT_READ, MAP_SHARED | MAP_FIXED, m_fd, 0), MAP_FAILED);
		/* The producer's view is double too, so it writes wrapped events in one go. */
		m_prod = (u8 *)mmap(nullptr, 2ull * size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(mmap(m_prod, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0), MAP_FAILED);
		EXPECT_NE(mmap(m_prod + size, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, m_fd, 0),
			  MAP_FAILED);
		std::memset(&info, 0, sizeof(info));
		m_cpu = cpu;
	}
	~SyntheticRing()
	{
		munmap(m_view, 2ull * m_size);
		munmap(m_prod, 2ull * m_size);
		close(m_fd);
	}

	morvo::RingView view() { return morvo::RingView{&info, m_view, m_size, m_cpu}; }

	u32 free_space() const
	{
		const u32 tail = __atomic_load_n(&info.tail, __ATOMIC_ACQUIRE);
		return m_head < tail ? tail - m_head - 1 : m_size - 1 + tail - m_head;
	}

	/* Appends one record if it fits; false when the ring is too full. */
	bool produce(const std::vector<u8> &rec)
	{
		if (rec.size() > free_space())
			return false;
		std::memcpy(m_prod + m_head, rec.data(), rec.size());
		m_head = (u32)((m_head + rec.size()) % m_size);
		__atomic_store_n(&info.head, m_head, __ATOMIC_RELEASE);
		return true;
	}

	/* Writes raw bytes at head and publishes them, whatever they are. */
	void publish_raw(const std::vector<u8> &bytes)
	{
		std::memcpy(m_prod + m_head, bytes.data(), bytes.size());
		m_head = (u32)((m_head + bytes.size()) % m_size);
		__atomic_store_n(&info.head, m_head, __ATOMIC_RELEASE);
	}

	RingInfo info;

private:
	u32 m_size;
	u32 m_cpu;
	int m_fd = -1;
	u8 *m_view = nullptr;
	u8 *m_prod = nullptr;
	u32 m_head = 0;
};

inline void put(std::vector<u8> &v, size_t off, const void *p, size_t n) { std::memcpy(v.data() + off, p, n); }

/* A schema-valid write exit whose payload of `n` bytes repeats `seq`. */
inline std::vector<u8> write_event(u64 ts, u64 seq, u16 n)
{
	const u32 nparams = 4;
	const u32 len = MORVO_EVENT_HEADER_LEN + 2 * nparams + 8 + n + 8 + 4;
	std::vector<u8> v(len);
	const u16 type = PPME_WRITE_X;
	put(v, MORVO_EVENT_TS_OFFSET, &ts, 8);
	put(v, MORVO_EVENT_TID_OFFSET, &seq, 8);
	put(v, MORVO_EVENT_LEN_OFFSET, &len, 4);
	put(v, MORVO_EVENT_TYPE_OFFSET, &type, 2);
	put(v, MORVO_EVENT_NPARAMS_OFFSET, &nparams, 4);
	const u16 lens[4] = {8, n, 8, 4};
	put(v, MORVO_EVENT_HEADER_LEN, lens, sizeof(lens));
	size_t off = MORVO_EVENT_HEADER_LEN + sizeof(lens);
	const s64 res = n;
	put(v, off, &res, 8);
	off += 8;
	for (u16 i = 0; i < n; i++)
		v[off + i] = (u8)(seq + i);
	off += n;
	const s64 fd = 1;
	put(v, off, &fd, 8);
	const u32 size = n;
	put(v, off + 8, &size, 4);
	return v;
}

#endif
