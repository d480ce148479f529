/*
 * The character devices in the real kernel: one node per possible CPU with
 * its minor and mode, opening and closing them, mapping the rings, unload
 * refused while a device or a mapping is held, and a CPU that was offline
 * when the consumer was made.
 */
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <thread>

#include "vmcapture.h"

namespace {

/* The major number /proc/devices lists for "morvo", or -1. */
int morvo_major()
{
	std::istringstream in(vmt::read_file("/proc/devices"));
	std::string line;
	bool chars = false;
	while (std::getline(in, line)) {
		if (line == "Character devices:")
			chars = true;
		else if (line == "Block devices:")
			chars = false;
		int major = 0;
		char name[64];
		if (chars && std::sscanf(line.c_str(), "%d %63s", &major, name) == 2 && std::string(name) == "morvo")
			return major;
	}
	return -1;
}

std::string dev(int j) { return "/dev/morvo" + std::to_string(j); }

/* mmap of `len` bytes at `offset`: 0 (and unmapped again) or -errno. */
int try_mmap(int fd, size_t len, int prot, off_t offset = 0, int flags = MAP_SHARED)
{
	void *p = mmap(nullptr, len, prot, flags, fd, offset);
	if (p == MAP_FAILED)
		return -errno;
	munmap(p, len);
	return 0;
}

} // namespace

VM_TEST(one_node_per_possible_cpu)
{
	const int n = vmt::possible_cpus();
	CHECK(n >= 1);
	CHECK_EQ(vmt::load_module(), 0);
	const int major = morvo_major();
	CHECK(major > 0);
	for (int j = 0; j < n; j++) {
		struct stat st;
		CHECK_MSG(stat(dev(j).c_str(), &st) == 0, dev(j));
		CHECK(S_ISCHR(st.st_mode));
		CHECK_EQ((int)(st.st_mode & 07777), 0400);
		CHECK_EQ((int)major(st.st_rdev), major);
		CHECK_EQ((int)minor(st.st_rdev), j);
		CHECK_EQ(st.st_uid, 0u);
		CHECK_EQ(vmt::read_line("/sys/class/morvo/morvo" + std::to_string(j) + "/dev"),
			 std::to_string(major) + ":" + std::to_string(j));
	}
	CHECK_MSG(!vmt::exists(dev(n)), dev(n));
	CHECK_EQ(vmt::unload_module(), 0);
	for (int j = 0; j < n; j++)
		CHECK_MSG(!vmt::exists(dev(j)), dev(j));
	CHECK(!vmt::exists("/sys/class/morvo"));
	CHECK_EQ(morvo_major(), -1);
}

VM_TEST(open_twice_is_refused_and_the_first_file_keeps_working)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Kmsg log;
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	CHECK_EQ(open("/dev/morvo0", O_RDWR | O_CLOEXEC), -1);
	CHECK_EQ(errno, EBUSY);
	CHECK_MSG(log.contains("morvo: invalid operation: attempting to open device 0 multiple times for consumer "),
		  log.dump());
	CHECK_EQ(ioctl(fd, PPM_IOCTL_GET_CALLER_TID), vmt::gettid_());
	/* Another thread is another consumer: it may open the same device. */
	int other = -1;
	std::thread([&] {
		other = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	}).join();
	CHECK(other >= 0);
	close(other);
	close(fd);
	CHECK_EQ(vmt::unload_module(), 0);
}

VM_TEST(mapping_lengths_offsets_and_permissions)
{
	/* In pages of the running kernel: 16384 and 4096 on 4 KiB pages. */
	const size_t page = (size_t)sysconf(_SC_PAGESIZE), dim = std::max<size_t>(16384, 4 * page);
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=" + std::to_string(dim)), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	const std::string dim_text = std::to_string(dim);
	const int shared = MAP_SHARED, priv = MAP_PRIVATE;
	struct {
		size_t len;
		int prot;
		off_t offset;
		int flags;
		int result;
		std::string line; /* part of the error line, or "" */
	} const cases[] = {
		{page, PROT_READ | PROT_WRITE, 0, shared, 0, ""},
		{100, PROT_READ, 0, shared, 0, ""},
		{2 * dim, PROT_READ, 0, shared, 0, ""},
		{2 * dim, PROT_READ | PROT_WRITE, 0, shared, -EIO, "morvo: invalid mmap flags 0x"},
		{dim, PROT_READ, 0, shared, -EIO, "morvo: Invalid mmap size " + dim_text},
		{2 * page, PROT_READ, 0, shared, -EIO, "morvo: Invalid mmap size " + std::to_string(2 * page)},
		{4 * dim, PROT_READ, 0, shared, -EIO, "morvo: Invalid mmap size " + std::to_string(4 * dim)},
		{page, PROT_READ, (off_t)page, shared, -EIO, "morvo: invalid pgoff 1, must be 0"},
		{2 * dim, PROT_READ, (off_t)(2 * page), shared, -EIO, "morvo: invalid pgoff 2, must be 0"},
		/* Private copies of pages the driver keeps writing are refused,
		 * and nothing of a ring is ever executable. */
		{2 * dim, PROT_READ, 0, priv, -EINVAL, "morvo: mmap: the rings need a shared mapping (MAP_SHARED)"},
		{page, PROT_READ | PROT_WRITE, 0, priv, -EINVAL, "morvo: mmap: the rings need a shared mapping"},
		{page, PROT_READ | PROT_EXEC, 0, shared, -EPERM, "morvo: mmap: the rings cannot be mapped executable"},
		{2 * dim, PROT_READ | PROT_EXEC, 0, shared, -EPERM, "morvo: mmap: the rings cannot be mapped executable"},
	};
	for (const auto &c : cases) {
		vmt::Kmsg log;
		const std::string what = "len " + std::to_string(c.len) + " prot " + std::to_string(c.prot) +
					 " offset " + std::to_string(c.offset) + " flags " + std::to_string(c.flags);
		CHECK_MSG(try_mmap(fd, c.len, c.prot, c.offset, c.flags) == c.result, what);
		if (!c.line.empty())
			CHECK_MSG(log.contains(c.line), what + log.dump());
	}
	close(fd);
}

VM_TEST(data_mapping_cannot_be_made_writable_nor_either_executable)
{
	const size_t dim = 16384;
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	void *data = mmap(nullptr, 2 * dim, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(data != MAP_FAILED);
	CHECK_EQ(mprotect(data, 2 * dim, PROT_READ | PROT_WRITE), -1);
	CHECK_EQ(errno, EACCES);
	CHECK_EQ(mprotect(data, 2 * dim, PROT_READ | PROT_EXEC), -1);
	CHECK_EQ(errno, EACCES);
	void *info = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(info != MAP_FAILED);
	CHECK_EQ(mprotect(info, 4096, PROT_READ | PROT_EXEC), -1);
	CHECK_EQ(errno, EACCES);
	CHECK_EQ(mprotect(info, 4096, PROT_READ | PROT_WRITE), 0);
	munmap(info, 4096);
	munmap(data, 2 * dim);
	close(fd);
}

VM_TEST(data_area_is_mapped_twice_and_info_page_is_shared)
{
	const size_t dim = 16384;
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	vmt::pin_to_cpu(0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	auto *info = (RingInfo *)mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(info != MAP_FAILED);
	auto *data = (const uint8_t *)mmap(nullptr, 2 * dim, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(data != MAP_FAILED);
	/* A fresh ring is empty and zero-filled, and so is the rest of the info
	 * page behind the RingInfo: no stale kernel bytes reach user space. */
	CHECK_EQ(info->head, 0u);
	CHECK_EQ(info->tail, 0u);
	for (size_t x = 0; x < 2 * dim; x++)
		CHECK_MSG(data[x] == 0, "byte " + std::to_string(x));
	for (size_t x = sizeof(RingInfo); x < 4096; x++)
		CHECK_MSG(((const uint8_t *)info)[x] == 0, "info byte " + std::to_string(x));

	CHECK_EQ(ioctl(fd, PPM_IOCTL_ENABLE_SYSCALL, vmt::NR_GETPPID), 0);
	CHECK_EQ(ioctl(fd, PPM_IOCTL_ENABLE_TP, vmt::TP_SYS_EXIT), 0);
	/* Fill most of the ring; what we write to tail frees room again, so
	 * the producer runs around the end and folds events back. */
	uint32_t tail = 0;
	uint64_t seen = 0;
	for (int round = 0; round < 12; round++) {
		for (int i = 0; i < 200; i++)
			syscall(SYS_getppid);
		const uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
		CHECK(head < dim);
		/* Both copies show the same bytes. */
		CHECK(memcmp(data, data + dim, dim) == 0);
		while (tail != head) {
			EventHeader h;
			memcpy(&h, data + tail, sizeof(h));
			CHECK_MSG(h.len >= MORVO_EVENT_HEADER_LEN && h.len < dim, "len " + std::to_string(h.len));
			if (h.type == 1 && (long)h.tid == vmt::gettid_())
				seen++;
			tail = (uint32_t)((tail + h.len) % dim);
		}
		__atomic_store_n(&info->tail, tail, __ATOMIC_RELEASE);
	}
	ioctl(fd, PPM_IOCTL_DISABLE_TP, vmt::TP_SYS_EXIT);
	CHECK_EQ(seen, 12u * 200u);
	CHECK_EQ(info->n_drops_buffer, 0u);
	CHECK(info->n_events >= seen);
	close(fd);
}

VM_TEST(full_ring_counts_drops_and_recovers)
{
	const size_t dim = 16384;
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	CHECK_EQ(vmt::pin_to_cpu(0), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});
	/* 34 bytes each: at most (16384 - 1) / 34 fit while nobody reads. */
	const size_t fit = (dim - 1) / 34;
	for (int i = 0; i < 2000; i++)
		syscall(SYS_getppid);
	const uint64_t drops = c.total(&RingInfo::n_drops_buffer);
	const uint64_t events = c.total(&RingInfo::n_events);
	const vmt::Events mine = vmt::of_tid(c.drain(), vmt::gettid_());
	CHECK_MSG(mine.size() <= fit && mine.size() > fit - 20, std::to_string(mine.size()));
	/* Every call was either kept or counted as a drop. */
	CHECK_MSG(drops >= 2000 - mine.size(), std::to_string(drops));
	CHECK(events >= 2000);
	/* Room again: every call is kept once more. */
	for (int i = 0; i < 300; i++)
		syscall(SYS_getppid);
	CHECK_EQ(vmt::of_tid(c.drain(), vmt::gettid_()).size(), 300u);
	CHECK_EQ(c.total(&RingInfo::n_drops_buffer), drops);
}

VM_TEST(unload_refused_while_a_device_or_a_mapping_is_held)
{
	CHECK_EQ(vmt::load_module(), 0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	CHECK(std::stoi(vmt::read_line("/sys/module/morvo/refcnt")) > 0);
	CHECK_EQ(vmt::unload_module(), -EAGAIN);
	CHECK(vmt::module_loaded());
	CHECK(vmt::exists("/dev/morvo0"));
	/* busybox rmmod sees the same refusal. */
	CHECK(system("rmmod morvo 2>/dev/null") != 0);

	/* A mapping keeps the file, and so the module, after the close. */
	void *info = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(info != MAP_FAILED);
	vmt::Kmsg log;
	close(fd);
	CHECK_EQ(vmt::unload_module(), -EAGAIN);
	CHECK_MSG(!log.contains("deallocating consumer"), log.dump());
	CHECK_EQ(((RingInfo *)info)->tail, 0u);
	munmap(info, 4096);
	CHECK_MSG(log.contains("morvo: deallocating consumer "), log.dump());
	CHECK_EQ(vmt::read_line("/sys/module/morvo/refcnt"), std::string("0"));
	CHECK_EQ(vmt::unload_module(), 0);
	CHECK(!vmt::exists("/dev/morvo0"));
	CHECK_EQ(morvo_major(), -1);
}

VM_TEST(cpu_offline_at_creation_has_no_ring_and_is_reported_on_cpu0)
{
	const int n = vmt::possible_cpus();
	if (n < 2)
		return;
	const std::string online = "/sys/devices/system/cpu/cpu" + std::to_string(n - 1) + "/online";
	CHECK_EQ(vmt::load_module(), 0);
	CHECK_EQ(vmt::write_file(online, "0"), 0);
	struct Restore {
		std::string path;
		~Restore() { vmt::write_file(path, "1"); }
	} restore{online};

	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	/* DeviceSet skipped the offline CPU's device: it has no ring. */
	CHECK_EQ((int)c.rings().size(), n - 1);
	CHECK_EQ(open(dev(n - 1).c_str(), O_RDWR | O_CLOEXEC), -1);
	CHECK_EQ(errno, ENODEV);
	c.enable({vmt::TP_SYS_EXIT}, {vmt::NR_GETPPID});

	CHECK_EQ(vmt::write_file(online, "1"), 0);
	CHECK_EQ(vmt::pin_to_cpu(n - 1), 0);
	for (int i = 0; i < 10; i++)
		syscall(SYS_getppid);
	CHECK_EQ(vmt::pin_to_cpu(0), 0);
	for (int i = 0; i < 10; i++)
		syscall(SYS_getppid);
	const vmt::Events mine = vmt::of_tid(c.drain(), vmt::gettid_());
	/* Nothing from the CPU without a ring; from then on every event of this
	 * consumer on CPU 0 is the hotplug notice instead. */
	CHECK_MSG(vmt::generic_of(mine, vmt::NR_GETPPID).empty(), vmt::summary(mine));
	const vmt::Events notices = vmt::of_type(mine, PPME_CPU_HOTPLUG_E);
	CHECK_MSG(notices.size() == 10, vmt::summary(mine));
	for (const vmt::Event &e : notices) {
		CHECK_EQ(e.cpu, 0u);
		CHECK_EQ(e.u("cpu"), (uint64_t)(n - 1));
		CHECK_EQ(e.u("action"), 0u);
	}
}

VM_TEST_MAIN()
