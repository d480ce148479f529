/*
 * Scenario fixture for the capture engine: a simulated kernel with the
 * tracepoints found, consumers built the way a device open builds them, and
 * a reader that walks a ring from tail to head and hands back whole events.
 */
#ifndef MORVO_TESTS_ENGINE_FIXTURE_H
#define MORVO_TESTS_ENGINE_FIXTURE_H

#include "sim_fixture.h"
#include "main/consumer.h"
#include "main/params.h"
#include "main/probes.h"
#include "main/recorder.h"
#include "main/ring.h"
#include "main/sessions.h"
#include "main/tracepoints.h"
#include "tables/syscall_table.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

/* One decoded record as it sits in the ring. */
struct Event {
	u64 ts = 0;
	s64 tid = 0;
	u32 len = 0;
	u16 type = 0;
	u32 nparams = 0;
	std::vector<std::vector<u8>> params;

	u64 u(u32 i) const
	{
		u64 v = 0;
		std::memcpy(&v, params.at(i).data(), params.at(i).size() < 8 ? params.at(i).size() : 8);
		return v;
	}
	s64 s(u32 i) const { return (s64)u(i); }
};

/* Parses one record; checks the framing every record must satisfy. */
inline Event parse_event(const u8 *p)
{
	Event e;
	std::memcpy(&e.ts, p + MORVO_EVENT_TS_OFFSET, 8);
	std::memcpy(&e.tid, p + MORVO_EVENT_TID_OFFSET, 8);
	std::memcpy(&e.len, p + MORVO_EVENT_LEN_OFFSET, 4);
	std::memcpy(&e.type, p + MORVO_EVENT_TYPE_OFFSET, 2);
	std::memcpy(&e.nparams, p + MORVO_EVENT_NPARAMS_OFFSET, 4);
	u32 off = MORVO_EVENT_HEADER_LEN + 2 * e.nparams;
	for (u32 i = 0; i < e.nparams; i++) {
		const u16 l = get_le16(p + MORVO_EVENT_HEADER_LEN + 2 * i);
		e.params.emplace_back(p + off, p + off + l);
		off += l;
	}
	EXPECT_EQ(off, e.len) << "len = header + 2 x nparams + the lengths, event " << e.type;
	EXPECT_LT(e.type, PPM_EVENT_MAX);
	if (e.type < PPM_EVENT_MAX) {
		EXPECT_EQ(e.nparams, g_event_info[e.type].nparams) << "event " << e.type;
	}
	return e;
}

struct EngineTest : SimTest {
	std::vector<Consumer *> consumers;
	std::vector<std::unique_ptr<char>> owner_keys;

	void SetUp() override
	{
		SimTest::SetUp();
		tracepoints_clear();
		ASSERT_EQ(tracepoint_hits_alloc(), 0);
		ASSERT_TRUE(find_tracepoints());
	}
	void TearDown() override
	{
		while (!consumers.empty())
			destroy_consumer(consumers.back());
		tracepoint_hits_free();
		tracepoints_clear();
	}

	/* A consumer with rings on every online CPU, settings at defaults, the
	 * given tracepoints attached and every syscall enabled: created the way
	 * a device open creates one, under the key of a token of its own. */
	Consumer *make_consumer(u32 tp_set = (1u << TP_SYS_ENTER) | (1u << TP_SYS_EXIT), u64 size = 16384)
	{
		owner_keys.push_back(std::make_unique<char>());
		Consumer *c = nullptr;
		plat_consumer_mutex_lock();
		EXPECT_EQ(create_consumer(owner_keys.back().get(), size, &c), 0);
		if (c) {
			consumer_reset_settings(c);
			for (u32 i = 0; i < SYSCALL_TABLE_SIZE / 64; i++)
				c->syscall_mask[i] = ~0ull;
			consumer_interest_update();
			set_consumer_tracepoints(c, tp_set);
		}
		plat_consumer_mutex_unlock();
		if (c)
			consumers.push_back(c);
		return c;
	}

	/* Removed as the release of its last ring removes it. */
	void destroy_consumer(Consumer *c)
	{
		plat_consumer_mutex_lock();
		check_remove_consumer(c, true);
		plat_consumer_mutex_unlock();
		std::erase(consumers, c);
	}

	void set_tp(Consumer *c, u32 tp_set)
	{
		plat_consumer_mutex_lock();
		set_consumer_tracepoints(c, tp_set);
		plat_consumer_mutex_unlock();
	}

	/* Consumes every published event of one ring, as user space would. */
	static std::vector<Event> drain(Consumer *c, u32 cpu = 0)
	{
		CpuRing *r = consumer_ring(c, cpu);
		const u32 size = (u32)c->buffer_bytes_dim;
		std::vector<Event> out;
		u32 tail = r->info->tail;
		const u32 head = __atomic_load_n(&r->info->head, __ATOMIC_ACQUIRE);
		while (tail != head) {
			u8 hdr[MORVO_EVENT_HEADER_LEN];
			for (u32 i = 0; i < MORVO_EVENT_HEADER_LEN; i++)
				hdr[i] = r->data[(tail + i) % size];
			u32 len;
			std::memcpy(&len, hdr + MORVO_EVENT_LEN_OFFSET, 4);
			std::vector<u8> bytes(len);
			for (u32 i = 0; i < len; i++)
				bytes[i] = r->data[(tail + i) % size];
			out.push_back(parse_event(bytes.data()));
			tail = (tail + len) % size;
		}
		__atomic_store_n(&r->info->tail, tail, __ATOMIC_RELEASE);
		return out;
	}

	static RingInfo &info(Consumer *c, u32 cpu = 0) { return *consumer_ring(c, cpu)->info; }
};

/*
 * The fixture of the ring, sampling, scheduler and filler tests: one
 * consumer `c`, made at set-up with the tracepoints of tracepoints() (the
 * syscall pair unless a test overrides it); the verbose flag a test sets is
 * put back at tear-down.
 */
struct ConsumerTest : EngineTest {
	Consumer *c = nullptr;

	virtual u32 tracepoints() const { return (1u << TP_SYS_ENTER) | (1u << TP_SYS_EXIT); }
	void SetUp() override
	{
		EngineTest::SetUp();
		c = make_consumer(tracepoints());
	}
	void TearDown() override
	{
		verbose = false;
		EngineTest::TearDown();
	}

	/* The only event in the ring. */
	Event only_event()
	{
		auto ev = drain(c);
		EXPECT_EQ(ev.size(), 1u);
		return ev.size() == 1 ? ev[0] : Event{};
	}
};

#endif
