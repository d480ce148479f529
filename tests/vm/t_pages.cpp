/*
 * What depends on the running kernel's page size (4 KiB on most arm64
 * kernels, 16 KiB on Debian's arm64-16k flavour): the memory figures of the
 * events are KiB whatever the page, and the ring sizes the loader takes are
 * the powers of two from 16384 that are whole pages.
 */
#include <sys/mman.h>

#include "vmcapture.h"

namespace {

constexpr uint32_t NR_BRK = 214;
constexpr uint16_t EV_BRK_X = 159;

/* VmSize of /proc/self/status, in KiB. */
uint64_t vm_size_kib()
{
	std::istringstream in(vmt::read_file("/proc/self/status"));
	for (std::string line; std::getline(in, line);)
		if (line.rfind("VmSize:", 0) == 0)
			return std::stoull(line.substr(7));
	return 0;
}

} // namespace

VM_TEST(memory_figures_are_kib_on_every_page_size)
{
	CHECK_EQ(vmt::load_module(), 0);
	vmt::Consumer c;
	CHECK_EQ(c.open(), 0);
	c.enable({vmt::TP_SYS_EXIT}, {NR_BRK});
	/* The footprint of a brk that changes nothing, between two reads of
	 * the kernel's own figure that agree (nothing else mapped meanwhile). */
	uint64_t before = 0, after = 1;
	for (int round = 0; round < 5 && before != after; round++) {
		c.drain();
		before = vm_size_kib();
		syscall(SYS_brk, 0);
		after = vm_size_kib();
	}
	CHECK_EQ(before, after);
	const vmt::Events ev = vmt::select(c.drain(), [](const vmt::Event &e) {
		return e.type() == EV_BRK_X && e.tid() == vmt::gettid_();
	});
	CHECK_MSG(!ev.empty(), vmt::summary(ev));
	CHECK_EQ(ev.back().u("vm_size"), before);
}

VM_TEST(ring_sizes_are_whole_pages)
{
	const uint64_t page = (uint64_t)sysconf(_SC_PAGESIZE);
	for (uint64_t dim = 16384; dim <= 4 * 65536; dim *= 2) {
		vmt::Kmsg log;
		const int r = vmt::load_module("g_buffer_bytes_dim=" + std::to_string(dim));
		const bool whole = dim % page == 0;
		CHECK_MSG(r == (whole ? 0 : -EINVAL), std::to_string(dim) + log.dump());
		if (r == 0) {
			const int fd = open("/dev/morvo0", O_RDONLY | O_CLOEXEC);
			CHECK(fd >= 0);
			void *data = mmap(nullptr, 2 * dim, PROT_READ, MAP_SHARED, fd, 0);
			CHECK(data != MAP_FAILED);
			munmap(data, 2 * dim);
			close(fd);
			CHECK_EQ(vmt::unload_module(), 0);
		}
	}
}

VM_TEST_MAIN()
