/*
 * Mapping a ring into the consumer's address space (ppm_mmap).
 *
 * The length alone says what is mapped:
 *
 *   <= 1 page    the RingInfo page, read-write (user space moves tail);
 *   2 x D        the D data bytes twice, back to back, read-only:
 *
 *       user:  [ data 0 .. D ) [ data 0 .. D )
 *
 *     so an event that runs past the end of the ring reads as one span.
 *
 * The slack behind the data is never mapped. The data area is virtually
 * contiguous but not physically, so it is entered one page at a time.
 *
 * Both kinds must be shared mappings and are never executable. A private
 * copy of a page the driver keeps writing has no meaning (and a private
 * writable mapping of these frames would write straight into them), and
 * the pages are entered without execute permission, so an executable
 * mapping would only ever fault again and again on the first jump into it.
 * VM_MAYEXEC goes too, so mprotect cannot add PROT_EXEC afterwards.
 *
 * Process context under g_consumer_mutex, which keeps the ring from being
 * freed while it is entered; afterwards the mapping holds the file, and
 * the file keeps its consumer (and so the ring memory) alive.
 */
#include "sessions.h"
#include "params.h"
#include "../platform/files_mappings.h"
#include "../platform/log.h"
#include "../platform/memory.h"
#include "../platform/sync.h"

namespace {

int remap_page(plat_vma *vma, u64 uaddr, const void *kaddr)
{
	const int err = plat_remap_pfn_range(vma, uaddr, plat_vmalloc_to_pfn(kaddr), PLAT_PAGE_SIZE);
	if (err)
		plat_log(PLAT_LOG_ERR, "morvo: remap_pfn_range failed (1)\n");
	return err;
}

int map_data(plat_vma *vma, u64 start, u64 half, const u8 *data)
{
	for (u64 copy = 0; copy < 2; copy++) {
		for (u64 p = 0; p < half; p += PLAT_PAGE_SIZE) {
			const int err = remap_page(vma, start + copy * half + p, data + p);
			if (err)
				return err;
		}
	}
	return 0;
}

int mmap_locked(plat_file *file, plat_vma *vma)
{
	ASSERT_CONSUMER_MUTEX_HELD();
	const void *key = plat_file_private_data(file);
	Consumer *c = find_consumer(key);
	if (!c) {
		plat_log(PLAT_LOG_ERR, "morvo: mmap: unknown consumer %p\n", key);
		return -EIO;
	}
	const u64 pgoff = plat_vma_pgoff(vma);
	if (pgoff != 0) {
		plat_log(PLAT_LOG_ERR, "morvo: invalid pgoff %lu, must be 0\n", (unsigned long)pgoff);
		return -EIO;
	}

	const u64 start = plat_vma_start(vma);
	const s64 length = (s64)(plat_vma_end(vma) - start);
	const u32 cpu = plat_file_minor(file);
	if (verbose_on())
		plat_log(PLAT_LOG_INFO, "morvo: mmap for consumer %p, CPU %d, start=%lu len=%ld page_size=%lu\n",
			 key, (int)cpu, (unsigned long)start, (long)length, (unsigned long)PLAT_PAGE_SIZE);

	CpuRing *ring = consumer_ring_of_cpu(c, cpu);
	if (!ring || !ring->online || !ring->info || !ring->data)
		return -ENODEV;

	const u64 flags = plat_vma_flags(vma);
	if (!(flags & PLAT_VM_MAYSHARE)) {
		plat_log(PLAT_LOG_ERR, "morvo: mmap: the rings need a shared mapping (MAP_SHARED)\n");
		return -EINVAL;
	}
	if (flags & PLAT_VM_EXEC) {
		plat_log(PLAT_LOG_ERR, "morvo: mmap: the rings cannot be mapped executable\n");
		return -EPERM;
	}
	plat_vma_forbid_exec(vma);

	if ((u64)length <= PLAT_PAGE_SIZE) {
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: mapping the ring info\n");
		plat_vma_set_page_shared(vma);
		return remap_page(vma, start, ring->info);
	}

	if ((u64)length == 2 * c->buffer_bytes_dim) {
		if (verbose_on())
			plat_log(PLAT_LOG_INFO, "morvo: mapping the data buffer\n");
		if (flags & PLAT_VM_WRITE) {
			plat_log(PLAT_LOG_ERR, "morvo: invalid mmap flags 0x%lx\n", (unsigned long)flags);
			return -EIO;
		}
		/* Only the driver writes the data: the mapping is read-only in
		 * its page protections too, and cannot be made writable later. */
		plat_vma_make_readonly(vma);
		/* Pages entered before a failure stay; the kernel discards the
		 * whole mapping when mmap fails. */
		return map_data(vma, start, (u64)length / 2, ring->data);
	}

	plat_log(PLAT_LOG_ERR, "morvo: Invalid mmap size %ld\n", (long)length);
	return -EIO;
}

} // namespace

extern "C" int ppm_mmap(plat_file *file, plat_vma *vma) noexcept
{
	plat_consumer_mutex_lock();
	const int err = mmap_locked(file, vma);
	plat_consumer_mutex_unlock();
	return err;
}
