/*
 * The protection of the ring pages as the CPU enforces it, which differs by
 * CPU model (vm/check runs these on each of MORVO_CPUS): a mapping asked for
 * PROT_READ must fault on a write on every CPU, including those with
 * hardware dirty-bit management, where a page entered with the kernel's
 * PAGE_SHARED is written without a fault; and the pages must read as the
 * ring on every CPU, including those with 52-bit physical addresses (LPA2),
 * where PAGE_SHARED's shareability bits are address bits.
 */
#include <sys/ioctl.h>
#include <sys/mman.h>

#include "vmcapture.h"

namespace {

constexpr size_t DIM = 16384;
constexpr uint32_t POISON = 0x5a5a5a5a;

/* Forks a child that stores POISON at `p`; returns how the child ended: -1
 * when it exited normally (the store went through), else its signal. */
int store_in_child(volatile uint32_t *p)
{
	const pid_t pid = fork();
	if (pid == 0) {
		*p = POISON;
		_exit(0);
	}
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

/* A read-only mapping of each kind, from a descriptor opened with `mode`:
 * a store faults with SIGSEGV and changes nothing. */
void read_only_mappings_fault_on_store(int mode)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	const int fd = open("/dev/morvo0", mode | O_CLOEXEC);
	CHECK(fd >= 0);
	auto *info = (RingInfo *)mmap(nullptr, (size_t)sysconf(_SC_PAGESIZE), PROT_READ, MAP_SHARED, fd, 0);
	CHECK(info != MAP_FAILED);
	auto *data = (uint8_t *)mmap(nullptr, 2 * DIM, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(data != MAP_FAILED);
	CHECK_EQ(store_in_child((volatile uint32_t *)&info->tail), SIGSEGV);
	CHECK_EQ(info->tail, 0u);
	CHECK_EQ(store_in_child((volatile uint32_t *)(data + 64)), SIGSEGV);
	CHECK_EQ(*(const uint32_t *)(data + 64), 0u);
	/* Nor can it be made writable afterwards (VM_MAYWRITE is gone, or was
	 * never there for a read-only descriptor). */
	CHECK_EQ(mprotect(data, 2 * DIM, PROT_READ | PROT_WRITE), -1);
	munmap(data, 2 * DIM);
	munmap(info, (size_t)sysconf(_SC_PAGESIZE));
	close(fd);
}

} // namespace

VM_TEST(read_only_mappings_of_a_read_only_descriptor_fault_on_store)
{
	read_only_mappings_fault_on_store(O_RDONLY);
}

VM_TEST(read_only_mappings_of_a_read_write_descriptor_fault_on_store)
{
	read_only_mappings_fault_on_store(O_RDWR);
}

/* Both mappings read what the driver wrote: the events of this thread's
 * getppid calls, framed up to the head. */
VM_TEST(ring_pages_read_the_ring_on_every_cpu)
{
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=16384"), 0);
	vmt::pin_to_cpu(0);
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);
	auto *info = (RingInfo *)mmap(nullptr, (size_t)sysconf(_SC_PAGESIZE), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(info != MAP_FAILED);
	auto *data = (const uint8_t *)mmap(nullptr, 2 * DIM, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(data != MAP_FAILED);
	CHECK_EQ(ioctl(fd, PPM_IOCTL_ENABLE_SYSCALL, vmt::NR_GETPPID), 0);
	CHECK_EQ(ioctl(fd, PPM_IOCTL_ENABLE_TP, vmt::TP_SYS_EXIT), 0);
	for (int i = 0; i < 10; i++)
		syscall(SYS_getppid);
	ioctl(fd, PPM_IOCTL_DISABLE_TP, vmt::TP_SYS_EXIT);
	const uint32_t head = __atomic_load_n(&info->head, __ATOMIC_ACQUIRE);
	CHECK(head > 0 && head < DIM);
	uint32_t at = 0;
	int mine = 0;
	while (at < head) {
		EventHeader h;
		memcpy(&h, data + DIM + at, sizeof(h)); /* through the second copy */
		CHECK_MSG(h.len >= MORVO_EVENT_HEADER_LEN && at + h.len <= head, "len " + std::to_string(h.len));
		mine += h.type == 1 && (long)h.tid == vmt::gettid_();
		at += h.len;
	}
	CHECK_EQ(at, head);
	CHECK_EQ(mine, 10);
	close(fd);
}

VM_TEST_MAIN()
