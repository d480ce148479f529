// Ring mapping: the info page, the double-mapped data area read while the
// producer writes and wraps, the refused requests, and the lifetime of a
// mapping against its file.
#include "devices_fixture.h"

namespace {

// Maps a CPU's ring through the device file and compares what user space sees with the driver's
// own copy. The length of the request selects what is mapped: one page is the info page with head,
// tail and counters, and twice the ring size is the data area, laid out twice in a row. SetUp
// opens device 0 as proc, which creates the consumer whose ring is mapped. MappedRing wraps both
// mappings and drains events; the plain dev_mmap calls serve the tests of refusals, protections
// and lifetime.
struct MmapTest : DeviceTest {
	sim::File *f = nullptr;
	void SetUp() override
	{
		DeviceTest::SetUp();
		f = open_dev(0);
	}
	// The driver's view of the ring, for comparison with the mapped one. It needs a live consumer,
	// so it is of no use after the last file and mapping are gone.
	CpuRing *kernel_ring(u32 cpu = 0) { return consumer_ring(consumer_of(proc), cpu); }
};

TEST_F(MmapTest, InfoPageIsSharedBothWays)
{
	const s64 addr = sim::dev_mmap(f, 0, PLAT_PAGE_SIZE, sim::PROT_R | sim::PROT_W);
	ASSERT_GT(addr, 0);
	RingInfo *info = reinterpret_cast<RingInfo *>(addr);
	EXPECT_EQ(info->head, 0u);
	EXPECT_EQ(info->n_events, 0u);

	/* The rest of the page shows nothing the kernel had there before. */
	const u8 *page = reinterpret_cast<const u8 *>(addr);
	// The check starts right behind the structure, since the fields themselves may change.
	for (u32 i = sizeof(RingInfo); i < PLAT_PAGE_SIZE; i++)
		ASSERT_EQ(page[i], 0) << "byte " << i;

	__atomic_store_n(&info->tail, 40u, __ATOMIC_RELEASE);
	EXPECT_EQ(kernel_ring()->info->tail, 40u) << "a tail written by user space reaches the ring";
	// The tail goes back to 0 before an event is produced. With head at 0, a tail of 40 would
	// describe a ring that is partly filled, although nothing was written.
	__atomic_store_n(&info->tail, 0u, __ATOMIC_RELEASE);

	capture_close(f);
	close_syscall();
	EXPECT_EQ(info->n_events, 1u);
	EXPECT_EQ(info->head, kernel_ring()->info->head);
	EXPECT_GT(info->head, 0u);
}

// The data area is the driver's alone: a read-only mapping of it cannot be
// turned writable afterwards, while the info page stays writable. Neither
// can be made executable.
TEST_F(MmapTest, DataMappingCannotBeMadeWritableNorEitherExecutable)
{
	const s64 data = sim::dev_mmap(f, 0, 2 * DIM, sim::PROT_R);
	ASSERT_GT(data, 0);
	// Without this refusal, a process could map the data read-only, as required, and gain write
	// access in a second step.
	EXPECT_EQ(sim::dev_mprotect(data, 2 * DIM, sim::PROT_R | sim::PROT_W), -EACCES);
	EXPECT_EQ(sim::dev_mprotect(data, 2 * DIM, sim::PROT_R | sim::PROT_X), -EACCES);
	// A change that asks for no new right is still allowed.
	EXPECT_EQ(sim::dev_mprotect(data, 2 * DIM, sim::PROT_R), 0);

	const s64 info = sim::dev_mmap(f, 0, PLAT_PAGE_SIZE, sim::PROT_R);
	ASSERT_GT(info, 0);
	EXPECT_EQ(sim::dev_mprotect(info, PLAT_PAGE_SIZE, sim::PROT_R | sim::PROT_X), -EACCES);
	// The info page must be able to become writable, because the reader reports its progress by
	// writing the tail there.
	EXPECT_EQ(sim::dev_mprotect(info, PLAT_PAGE_SIZE, sim::PROT_R | sim::PROT_W), 0);
	EXPECT_EQ(sim::dev_munmap(info, PLAT_PAGE_SIZE), 0);
	EXPECT_EQ(sim::dev_munmap(data, 2 * DIM), 0);
}

TEST_F(MmapTest, DataIsMappedTwiceAndFollowsTheProducer)
{
	// Close has to be selected before the rounds start, or close_syscall() would leave no event to
	// drain.
	capture_close(f);
	const MappedRing ring = MappedRing::map(f, DIM);
	const u8 *d = ring.data();
	EXPECT_EQ(std::memcmp(d, d + DIM, DIM), 0);
	for (u64 i = 0; i < DIM; i++)
		ASSERT_EQ(d[i], 0) << "a new ring shows zeros, byte " << i;

	/* Fill and drain the ring past its end a few times; every event is
	 * read in one span, also the ones that wrap. */
	u64 events = 0, wrapped = 0;
	// The head only moves forward inside the ring, so a value below the previous one means that it
	// passed the end and started again.
	u32 last_head = 0;
	for (int round = 0; round < 1200; round++) {
		close_syscall((u64)round);
		const u32 head = ring.info()->head;
		if (head < last_head)
			wrapped++;
		last_head = head;
		// Draining in each round keeps the ring nearly empty, so no event is dropped while the
		// head travels round the 16384 bytes.
		const std::vector<Event> got = ring.drain();
		ASSERT_EQ(got.size(), 1u);
		EXPECT_EQ(got[0].tid, 100);
		events++;
		ASSERT_EQ(std::memcmp(d, d + DIM, DIM), 0) << "both copies show the same bytes, round " << round;
	}
	// Without this the test could pass with events that never crossed the end, the very case the
	// second copy is there for.
	EXPECT_GE(wrapped, 2u);
	EXPECT_EQ(ring.info()->n_drops_buffer, 0u);
	EXPECT_EQ(std::memcmp(d, kernel_ring()->data, DIM), 0) << "user offset x shows ring byte x";
}

TEST_F(MmapTest, RefusedRequests)
{
	static constexpr const char *kPrivateLine = "morvo: mmap: the rings need a shared mapping (MAP_SHARED)\n";
	static constexpr const char *kExecLine = "morvo: mmap: the rings cannot be mapped executable\n";
	const std::string flags_line = "morvo: invalid mmap flags 0x";
	struct Case {
		const char *name;
		u64 offset;
		u64 len;
		int prot;
		s64 result;
		const char *line;
		// Defaults to a shared mapping, so only the two private cases spell it out.
		bool shared = true;
	} cases[] = {
		{"data with write access", 0, 2 * DIM, sim::PROT_R | sim::PROT_W, -EIO, "morvo: invalid mmap flags 0x"},
		{"data once", 0, DIM, sim::PROT_R, -EIO, "morvo: Invalid mmap size 16384\n"},
		{"two pages", 0, 8192, sim::PROT_R, -EIO, "morvo: Invalid mmap size 8192\n"},
		{"data plus a page", 0, 2 * DIM + 4096, sim::PROT_R, -EIO, "morvo: Invalid mmap size 36864\n"},
		{"info at an offset", 4096, 4096, sim::PROT_R | sim::PROT_W, -EIO, "morvo: invalid pgoff 1, must be 0\n"},
		{"data at an offset", 8192, 2 * DIM, sim::PROT_R, -EIO, "morvo: invalid pgoff 2, must be 0\n"},
		{"private info page", 0, 4096, sim::PROT_R | sim::PROT_W, -EINVAL, kPrivateLine, false},
		{"private data", 0, 2 * DIM, sim::PROT_R, -EINVAL, kPrivateLine, false},
		{"executable info page", 0, 4096, sim::PROT_R | sim::PROT_W | sim::PROT_X, -EPERM, kExecLine},
		{"executable data", 0, 2 * DIM, sim::PROT_R | sim::PROT_X, -EPERM, kExecLine},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// Several cases expect the same line, so an old one must not satisfy the next check.
		sim::clear_log();
		EXPECT_EQ(sim::dev_mmap(f, c.offset, c.len, c.prot, c.shared), c.result);
		EXPECT_TRUE(sim::log_contains(c.line));
	}
	/* The flags line shows the whole word: shared, readable, writable, and
	 * the may-bits the kernel sets (execute included, cleared only later). */
	sim::clear_log();
	sim::dev_mmap(f, 0, 2 * DIM, sim::PROT_R | sim::PROT_W);
	// 0xf0 are the four may-bits, and 0x0b is read (1), write (2) and shared (8); the execute bit
	// (4) was not asked for.
	EXPECT_TRUE(sim::log_contains("morvo: invalid mmap flags 0xfb\n"));
	EXPECT_EQ(sim::live_mappings(), 0u);
	// A refused request must not drop the reference that the open file f holds on the module.
	EXPECT_EQ(sim::unload_module(), -EBUSY);
}

TEST_F(MmapTest, AFailedPageFailsTheWholeMapping)
{
	// The data area takes eight pages, 2 * 16384 / 4096, so the fifth call fails when four are
	// already in place. The error is passed on unchanged and none of the four may stay mapped.
	sim::fail_dev_op(sim::DevOp::remap_pfn_range, 5, -EAGAIN);
	EXPECT_EQ(sim::dev_mmap(f, 0, 2 * DIM, sim::PROT_R), -EAGAIN);
	EXPECT_TRUE(sim::log_contains("morvo: remap_pfn_range failed (1)\n"));
	EXPECT_EQ(sim::live_mappings(), 0u);

	// The info page needs a single call, so the first one has to fail.
	sim::fail_dev_op(sim::DevOp::remap_pfn_range, 1, -ENOMEM);
	EXPECT_EQ(sim::dev_mmap(f, 0, PLAT_PAGE_SIZE, sim::PROT_R), -ENOMEM);
	/* Nothing in the driver changed: the next requests succeed. */
	EXPECT_GT(sim::dev_mmap(f, 0, 2 * DIM, sim::PROT_R), 0);
}

TEST_F(MmapTest, VerboseLines)
{
	// The module loaded by SetUp is not verbose, and that parameter cannot be written at run time,
	// so the test starts over with a new load.
	sim::reset();
	ASSERT_EQ(sim::load_module("verbose=1 g_buffer_bytes_dim=16384"), 0);
	// The fresh machine needs proc as its current task again: the consumer, and the pointer in the
	// log line, belong to the caller.
	sim::set_current(proc);
	sim::File *g = open_dev(1);
	const s64 addr = sim::dev_mmap(g, 0, PLAT_PAGE_SIZE, sim::PROT_R);
	ASSERT_GT(addr, 0);
	EXPECT_TRUE(sim::log_contains("morvo: mmap for consumer " + sim::ptr_text(proc) + ", CPU 1, start=" +
				      std::to_string(addr) + " len=4096 page_size=4096\n"));
	EXPECT_TRUE(sim::log_contains("morvo: mapping the ring info\n"));
	ASSERT_GT(sim::dev_mmap(g, 0, 2 * DIM, sim::PROT_R), 0);
	EXPECT_TRUE(sim::log_contains("morvo: mapping the data buffer\n"));
}

TEST_F(MmapTest, AMappingOutlivesItsDescriptor)
{
	capture_close(f);
	const MappedRing ring = MappedRing::map(f, DIM);
	// Only the descriptor goes away; the info and data mappings each keep a reference to the file.
	EXPECT_EQ(sim::dev_release(f), 0);
	EXPECT_NE(consumer_of(proc), nullptr) << "the mappings hold the file, and the file its consumer";

	close_syscall();
	EXPECT_EQ(ring.drain().size(), 1u) << "events still arrive through the mapping";

	// One mapping is left after this, and it alone keeps the consumer alive.
	EXPECT_EQ(sim::dev_munmap(ring.data_addr, 2 * DIM), 0);
	EXPECT_NE(consumer_of(proc), nullptr);
	EXPECT_EQ(sim::dev_munmap(ring.info_addr, PLAT_PAGE_SIZE), 0);
	EXPECT_EQ(consumer_of(proc), nullptr) << "the last reference ran the release";
	EXPECT_TRUE(sim::log_contains("deallocating consumer"));
}

TEST_F(MmapTest, ALiveConsumerKeepsItsRingSize)
{
	// The write changes the size for consumers created later. The consumer of proc took its size,
	// 16384, when it was created.
	ASSERT_EQ(sim::write_param("g_buffer_bytes_dim", "32768\n"), 0);
	EXPECT_GT(sim::dev_mmap(f, 0, 2 * DIM, sim::PROT_R), 0) << "sized by the consumer's own copy";
	EXPECT_EQ(sim::dev_mmap(f, 0, 2 * 32768, sim::PROT_R), -EIO);

	sim::Task *next = sim::create_process(500);
	// A different process gets a new consumer, which picks up the 32768 just written; another open
	// by proc would still use the old size.
	sim::CurrentScope as(next);
	sim::File *g = open_dev(0);
	// 2 * DIM is now the size of one copy, 32768, and a single copy is refused.
	EXPECT_EQ(sim::dev_mmap(g, 0, 2 * DIM, sim::PROT_R), -EIO);
	const MappedRing ring = MappedRing::map(g, 32768);
	EXPECT_EQ(std::memcmp(ring.data(), ring.data() + 32768, 32768), 0);
}

} // namespace
