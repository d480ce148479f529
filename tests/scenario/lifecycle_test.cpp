// Module load and unload: the device set, refused parameters, the undo of
// a failed load, the consumer limit, run-time parameter writes and the
// module reference held by open files.
#include "devices_fixture.h"
#include "main/module_info.h"

namespace {

// Loads and unloads the module in a simulated kernel and checks what is registered, logged and
// allocated afterwards. There is no SetUp that loads it, because the load itself is under test:
// each test picks the machine with sim::reset(), the parameters with sim::load_module(), and any
// fault to inject before the load. expect_nothing_registered() is the common check after an unload
// or a refused load. Tests that need an open device borrow the static helpers of DeviceTest.
struct LifecycleTest : SimTest {
	// Some tests end with the module still loaded, so the cleanup cannot be left to their bodies.
	void TearDown() override { sim::devices_teardown(); }

	/* Nothing of a load is left: no region, class, node, cdev or memory. */
	static void expect_nothing_registered(u64 allocations_before)
	{
		EXPECT_TRUE(sim::chrdev_regions().empty());
		EXPECT_TRUE(sim::device_classes().empty());
		EXPECT_TRUE(sim::device_nodes().empty());
		EXPECT_EQ(sim::cdev_count(), 0u);
		// The count is compared with what the caller saw before the load; the tests here pass 0,
		// as they start with no allocation.
		EXPECT_EQ(sim::live_allocations(), allocations_before);
		EXPECT_FALSE(sim::module_loaded());
	}
};

TEST_F(LifecycleTest, FourCpusGiveFourNodesAndFiveMinors)
{
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_TRUE(sim::log_contains("morvo: driver loading, morvo 10.1.0+driver\n"));

	const auto regions = sim::chrdev_regions();
	ASSERT_EQ(regions.size(), 1u);
	EXPECT_EQ(regions[0].name, "morvo");
	EXPECT_EQ(regions[0].first_minor, 0u);
	// One minor more is reserved than there are nodes: four CPUs use minors 0 to 3, and the fifth
	// gets neither a node nor a cdev.
	EXPECT_EQ(regions[0].count, 5u) << "N + 1 minors";
	EXPECT_EQ(sim::device_classes(), std::vector<std::string>{"morvo"});
	EXPECT_EQ(sim::cdev_count(), 4u);

	const auto nodes = sim::device_nodes();
	ASSERT_EQ(nodes.size(), 4u);
	for (u32 j = 0; j < 4; j++) {
		EXPECT_EQ(nodes[j].name, "morvo" + std::to_string(j));
		EXPECT_EQ(nodes[j].class_name, "morvo");
		EXPECT_EQ(nodes[j].major, regions[0].major);
		EXPECT_EQ(nodes[j].minor, j);
		// Only the owner may open a node, and only for reading.
		EXPECT_EQ(nodes[j].mode, 0400u);
	}
	// Probes wait until a consumer asks for a tracepoint, so a loaded but unused module does not
	// slow down the system's calls.
	EXPECT_EQ(g_tracepoints_attached, 0u) << "load attaches nothing";
	EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 0u);

	ASSERT_EQ(sim::unload_module(), 0);
	EXPECT_TRUE(sim::log_contains("morvo: driver unloading\n"));
	expect_nothing_registered(0);
}

TEST_F(LifecycleTest, DevicesFollowThePossibleCpus)
{
	// The default machine is replaced before the load, as the number of devices is fixed at that
	// point: two possible CPUs give two nodes and three minors, although one CPU is offline.
	sim::reset({.possible_cpus = 2, .online_cpus = 1});
	ASSERT_EQ(sim::load_module(), 0);
	EXPECT_EQ(sim::device_nodes().size(), 2u) << "offline but possible CPUs get a device";
	EXPECT_EQ(sim::chrdev_regions().at(0).count, 3u);
}

TEST_F(LifecycleTest, RingDimensionRules)
{
	const std::string dim_line = "is not allowed! Please use a power of 2 and a multiple of the actual page_size (4096)!";
	const std::string parse_line = "morvo: parsing of 'g_buffer_bytes_dim' failed!\n";
	struct Case {
		const char *value;
		int result;
		// The word "parse" is a marker that selects parse_line. Other texts are searched for as
		// they stand, and those starting with "dimension" need dim_line in the log as well.
		const char *line; /* expected in the log; null: none */
		unsigned long stored;
	} cases[] = {
		{"16384", 0, nullptr, 16384},
		{"2147483648", 0, nullptr, 2147483648ul},
		{"8192", -EINVAL, "dimension (8192) ", 0},
		{"12288", -EINVAL, "dimension (12288) ", 0},
		{"24576", -EINVAL, "dimension (24576) ", 0},
		{"0", -EINVAL, "dimension (0) ", 0},
		{"0x4000", -EINVAL, "parse", 0},
		{"16k", -EINVAL, "parse", 0},
		{"", -EINVAL, "parse", 0},
		{"99999999999999999999", -EINVAL, "parse", 0},
		/* Offsets into the ring are 32-bit. */
		{"4294967296", -EINVAL, "Ring offsets are 32-bit", 0},
		/* Decimal, whatever its leading zeros: not octal 27486. */
		{"065536", 0, nullptr, 65536},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.value);
		// An accepted size leaves the module loaded and the log filled, so each case starts from a
		// fresh machine.
		sim::reset();
		EXPECT_EQ(sim::load_module(std::string("g_buffer_bytes_dim=") + c.value), c.result);
		if (c.result == 0) {
			// The value is read back in decimal with a newline, so "065536" returns as 65536. The
			// accepted sizes go up to 2^31, while 2^32 is already too large for a 32-bit offset.
			EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), std::to_string(c.stored) + "\n");
			continue;
		}
		const std::string line = c.line;
		// 8192 is refused although it is a power of two and two pages long, so the smallest size
		// allowed lies above it. 12288 and 24576 are whole pages but no powers of two.
		EXPECT_TRUE(sim::log_contains(line == "parse" ? parse_line : line));
		if (line.starts_with("dimension")) {
			EXPECT_TRUE(sim::log_contains(dim_line));
		}
		expect_nothing_registered(0);
		EXPECT_FALSE(sim::log_contains("driver loading")) << "a refused parameter stops the load before init";
	}
}

TEST_F(LifecycleTest, MissingTracepointRefusesTheLoad)
{
	struct Case {
		const char *absent;
		const char *line;
	} cases[] = {
		{"sys_enter", "morvo: failed to find sys_enter tracepoint\n"},
		{"signal_deliver", "morvo: failed to find signal_deliver tracepoint\n"},
		{"sched_process_fork", "morvo: failed to find 'sched_process_fork' tracepoint\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.absent);
		// One tracepoint is missing at a time, so the log line must name exactly that one.
		sim::reset({.absent_tracepoints = {c.absent}});
		EXPECT_EQ(sim::load_module(), -ENOENT);
		EXPECT_TRUE(sim::log_contains(c.line));
		expect_nothing_registered(0);
	}
	/* The handles of a refused load do not linger into the next one. */
	sim::reset();
	EXPECT_EQ(sim::load_module(), 0);
}

TEST_F(LifecycleTest, FailedLoadUndoesEverything)
{
	struct Case {
		const char *name;
		// Sets up one fault before the load. The number given to the injection counts calls from
		// 1, so the third cdev_add belongs to device 2.
		std::function<void()> arm;
		// The load returns a code of its own for each stage and not the injected one: -EBUSY from
		// the region becomes -ENOMEM, and from cdev_add it becomes -EFAULT.
		int result;
		const char *line;
	} cases[] = {
		{"region", [] { sim::fail_dev_op(sim::DevOp::alloc_chrdev_region, 1, -EBUSY); }, -ENOMEM,
		 "morvo: could not allocate major number for morvo\n"},
		{"class", [] { sim::fail_dev_op(sim::DevOp::class_create); }, -EFAULT,
		 "morvo: can't allocate device class\n"},
		/* Allocation 1 is the hit counters, 2 the device records. */
		{"records", [] { sim::fail_nth_allocation(2); }, -ENOMEM, "morvo: can't allocate devices\n"},
		{"hit counters", [] { sim::fail_nth_allocation(1); }, -ENOMEM,
		 "morvo: can't allocate the tracepoint hit counters\n"},
		{"cdev of device 2", [] { sim::fail_dev_op(sim::DevOp::cdev_add, 3, -EBUSY); }, -EFAULT,
		 "morvo: could not allocate chrdev for morvo\n"},
		{"node of device 2", [] { sim::fail_dev_op(sim::DevOp::device_create, 3); }, -EFAULT,
		 "morvo: error creating the device for  morvo\n"},
		{"node of device 0", [] { sim::fail_dev_op(sim::DevOp::device_create, 1); }, -EFAULT,
		 "morvo: error creating the device for  morvo\n"},
		{"node of the last device", [] { sim::fail_dev_op(sim::DevOp::device_create, 4); }, -EFAULT,
		 "morvo: error creating the device for  morvo\n"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		sim::reset();
		c.arm();
		EXPECT_EQ(sim::load_module(), c.result);
		if (c.line) {
			EXPECT_TRUE(sim::log_contains(c.line));
		}
		// A fault at device 2 comes after devices 0 and 1 are complete, so the undo has to remove
		// finished devices as well as the half-made one.
		expect_nothing_registered(0);
		// No reset comes before this load: the fault is used up, and a leftover region, class or
		// node of the failed load would get in its way.
		EXPECT_EQ(sim::load_module(), 0) << "a later load starts clean";
		EXPECT_EQ(sim::device_nodes().size(), 4u);
		EXPECT_EQ(sim::unload_module(), 0);
	}
}

TEST_F(LifecycleTest, ConsumerLimitMustFitTheReferenceMasks)
{
	// A reference mask has 32 bits, one per consumer, so a 33rd consumer would have no bit to own.
	EXPECT_EQ(sim::load_module("max_consumers=33"), -EINVAL);
	EXPECT_TRUE(sim::log_contains("morvo: the specified max_consumers (33) is not allowed!"));
	expect_nothing_registered(0);

	/* 32 consumers, ids 0..31, each owning its own bit. */
	ASSERT_EQ(sim::load_module("max_consumers=32 g_buffer_bytes_dim=16384"), 0);
	std::vector<sim::Task *> tasks;
	// Each pass is a new process and therefore a new consumer. The first 32 get in and the 33rd
	// open fails with -EBUSY.
	for (int i = 0; i < 33; i++) {
		sim::Task *t = sim::create_process(1000 + i);
		sim::CurrentScope as(t);
		int err = 0;
		sim::File *f = sim::dev_open(0, &err);
		if (i < 32) {
			ASSERT_EQ(err, 0) << i;
			// All of them ask for the same tracepoint, so its mask collects one bit from each.
			ASSERT_EQ(sim::dev_ioctl(f, PPM_IOCTL_ENABLE_TP, TP_PAGE_FAULT_USER), 0);
		} else {
			EXPECT_EQ(err, -EBUSY);
		}
	}
	// All 32 bits are set only if no two consumers share an id.
	EXPECT_EQ(g_tracepoints_refs[TP_PAGE_FAULT_USER], 0xffffffffu);
}

TEST_F(LifecycleTest, ParametersAndMetadata)
{
	// An unknown name is logged but does not stop the load. The hexadecimal 0x3 is accepted here,
	// while the ring size takes decimal digits only.
	ASSERT_EQ(sim::load_module("verbose=1 max_consumers=0x3 bogus=7"), 0);
	EXPECT_TRUE(sim::log_contains("morvo: unknown parameter 'bogus' ignored"));
	EXPECT_EQ(sim::read_param("verbose"), "Y\n");
	EXPECT_EQ(sim::read_param("max_consumers"), "3\n") << "uint parameters take any base";
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "8388608\n");

	const auto params = sim::module_params();
	// The checks below go by position, so a parameter added or moved in the module changes the
	// indexes used here.
	ASSERT_EQ(params.size(), 4u);
	EXPECT_EQ(params[0].perm, 0444u);
	EXPECT_EQ(params[1].perm, 0644u) << "capture_32bit: writable at run time";
	EXPECT_EQ(params[2].perm, 0444u);
	EXPECT_EQ(params[3].perm, 0644u);
	EXPECT_EQ(params[2].description, "Maximum number of consumers that can simultaneously open the devices");
	EXPECT_EQ(sim::read_param("capture_32bit"), "Y\n") << "on by default";
	sim::unload_module();
	ASSERT_EQ(sim::load_module("capture_32bit=0"), 0);
	EXPECT_EQ(sim::read_param("capture_32bit"), "N\n");
	EXPECT_FALSE(capture_32bit);

	const auto info = sim::module_info();
	// A missing key returns a readable text, so the comparison fails with a clear message. The
	// explicit std::string gives both returns the one type a lambda needs.
	auto value = [&](const char *key) {
		for (const auto &[k, v] : info)
			if (k == key)
				return v;
		return std::string("<missing>");
	};
	EXPECT_EQ(value("version"), "10.1.0+driver");
	EXPECT_EQ(value("api_version"), "10.0.0");
	EXPECT_EQ(value("schema_version"), "4.5.0");
	EXPECT_EQ(value("license"), "Dual MIT/GPL");

	/* Only the ring size is writable at run time, through its setter. */
	EXPECT_EQ(sim::write_param("verbose", "0"), -EACCES);
	// The value arrives with a trailing newline, as echo sends it, and goes through the same size
	// rules as at load time.
	EXPECT_EQ(sim::write_param("g_buffer_bytes_dim", "12288\n"), -EINVAL);
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "8388608\n") << "a refused value keeps the old one";
	EXPECT_EQ(sim::write_param("g_buffer_bytes_dim", "32768\n"), 0);
	EXPECT_EQ(sim::read_param("g_buffer_bytes_dim"), "32768\n");

	/* A fresh load starts from the defaults again. */
	ASSERT_EQ(sim::unload_module(), 0);
	ASSERT_EQ(sim::load_module(), 0);
	// Neither verbose=1 nor the consumer limit of 3 from the first load may survive into this one.
	EXPECT_EQ(sim::read_param("verbose"), "N\n");
	EXPECT_EQ(sim::read_param("max_consumers"), "5\n");
}

TEST_F(LifecycleTest, OpenFilesAndMappingsHoldTheModule)
{
	ASSERT_EQ(sim::load_module("g_buffer_bytes_dim=16384"), 0);
	// This fixture does not derive from DeviceTest, so the static helper is called by its class
	// name.
	sim::File *f = DeviceTest::open_dev(1);
	EXPECT_EQ(sim::unload_module(), -EBUSY);
	const s64 info = sim::dev_mmap(f, 0, PLAT_PAGE_SIZE, sim::PROT_R | sim::PROT_W);
	ASSERT_GT(info, 0);
	// Closing the descriptor drops one of two references. The mapping keeps the other, so the
	// consumer is not released yet.
	EXPECT_EQ(sim::dev_release(f), 0);
	EXPECT_EQ(sim::unload_module(), -EBUSY) << "the mapping still holds the file";
	EXPECT_FALSE(sim::log_contains("deallocating consumer"));
	// The last reference goes here: the consumer is freed first, and only then can the module be
	// unloaded.
	EXPECT_EQ(sim::dev_munmap(info, PLAT_PAGE_SIZE), 0);
	EXPECT_TRUE(sim::log_contains("deallocating consumer"));
	EXPECT_EQ(sim::unload_module(), 0);
	expect_nothing_registered(0);
}

TEST_F(LifecycleTest, RepeatedLoadCycles)
{
	for (int i = 0; i < 20; i++) {
		ASSERT_EQ(sim::load_module("g_buffer_bytes_dim=16384"), 0);
		sim::File *f = DeviceTest::open_dev(0);
		DeviceTest::capture_close(f);
		DeviceTest::close_syscall();
		EXPECT_EQ(sim::dev_release(f), 0);
		// Releasing the file gives back the consumer's tracepoints, so the probe is gone before
		// the unload.
		EXPECT_EQ(sim::tracepoint_probe_count("sys_exit"), 0u);
		ASSERT_EQ(sim::unload_module(), 0);
	}
	// A leak of even one allocation per cycle would show here as 20.
	expect_nothing_registered(0);
}

} // namespace
