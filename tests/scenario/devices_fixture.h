/*
 * Scenario fixture for the device interface: a simulated kernel with the
 * module loaded (16 KiB rings unless a test asks otherwise), one client
 * process current on CPU 0, and helpers that act as a client does: open
 * devices, issue commands, map a ring and read it through the mapping.
 */
#ifndef MORVO_TESTS_DEVICES_FIXTURE_H
#define MORVO_TESTS_DEVICES_FIXTURE_H

#include "engine_fixture.h"
#include "main/consumer.h"
#include "morvo_abi.h"
#include "morvo_ioctl.h"
#include "platform/sim/devices.h"

#include <cerrno>
#include <string>
#include <vector>

constexpr u64 DIM = 16384;

struct DeviceTest : SimTest {
	virtual const char *module_params() const { return "g_buffer_bytes_dim=16384"; }

	void SetUp() override
	{
		SimTest::SetUp();
		ASSERT_EQ(sim::load_module(module_params()), 0);
	}
	void TearDown() override { sim::devices_teardown(); }

	static sim::File *open_dev(u32 minor)
	{
		int err = 0;
		sim::File *f = sim::dev_open(minor, &err);
		EXPECT_EQ(err, 0) << "open of minor " << minor;
		return f;
	}
	/* The error of an open that must fail. */
	static int open_error(u32 minor)
	{
		int err = 0;
		sim::File *f = sim::dev_open(minor, &err);
		EXPECT_EQ(f, nullptr) << "open of minor " << minor << " should fail";
		return err;
	}

	/* The live consumer of a task, looked up as the driver does. */
	static Consumer *consumer_of(const sim::Task *t)
	{
		plat_consumer_mutex_lock();
		Consumer *c = find_consumer(t);
		plat_consumer_mutex_unlock();
		return c;
	}
	static u32 live_consumers()
	{
		plat_consumer_mutex_lock();
		const u32 n = consumer_count();
		plat_consumer_mutex_unlock();
		return n;
	}

	/* A client capturing close(2) exits on every CPU ring of `f`'s consumer. */
	static void capture_close(sim::File *f)
	{
		ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_ENABLE_TP, TP_SYS_EXIT), 0);
		ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_ENABLE_SYSCALL, 57), 0);
	}
	static void close_syscall(u64 fd = 3) { sim::syscall(57, {fd}, 0); }

	/* User memory of the current task for query results. */
	static constexpr u64 USER_BUF = 0x10000000;
	void map_buf(u64 len) { sim::map_user(proc, USER_BUF, len); }
	std::vector<u8> read_buf(u64 len) { return sim::read_user(proc, USER_BUF, len); }
	u64 read_u64(u64 addr)
	{
		const std::vector<u8> b = sim::read_user(proc, addr, 8);
		u64 v;
		std::memcpy(&v, b.data(), 8);
		return v;
	}
};

/* A ring seen through its two mappings, read as a client reads it: the
 * data mapping shows the ring twice, so every event is one span. */
struct MappedRing {
	s64 info_addr = 0;
	s64 data_addr = 0;
	u64 dim = 0;

	RingInfo *info() const { return reinterpret_cast<RingInfo *>(info_addr); }
	const u8 *data() const { return reinterpret_cast<const u8 *>(data_addr); }

	static MappedRing map(sim::File *f, u64 dim)
	{
		MappedRing r;
		r.dim = dim;
		r.info_addr = sim::dev_mmap(f, 0, PLAT_PAGE_SIZE, sim::PROT_R | sim::PROT_W);
		r.data_addr = sim::dev_mmap(f, 0, 2 * dim, sim::PROT_R);
		EXPECT_GT(r.info_addr, 0);
		EXPECT_GT(r.data_addr, 0);
		return r;
	}

	std::vector<Event> drain() const
	{
		std::vector<Event> out;
		u32 tail = __atomic_load_n(&info()->tail, __ATOMIC_RELAXED);
		const u32 head = __atomic_load_n(&info()->head, __ATOMIC_ACQUIRE);
		while (tail != head) {
			out.push_back(parse_event(data() + tail));
			tail = (u32)((tail + out.back().len) % dim);
		}
		__atomic_store_n(&info()->tail, tail, __ATOMIC_RELEASE);
		return out;
	}
};

#endif
