/*
 * Open device files and their mappings: the system calls a client makes
 * (open, close, mmap, munmap, ioctl) and the accessors the driver reads
 * files, inodes and mappings through.
 *
 * A file holds the module from open to its final release; a mapping holds
 * the file, as the kernel's vma holds its vm_file, so the driver's release
 * runs only once the last descriptor and the last mapping are gone.
 * Mapped pages are real host mappings of the backing memfd pages.
 *
 * Process context on any thread outside a probe. The registry lock is
 * dropped around every call into the driver.
 */
#include "device_objects.h"
#include "../files_mappings.h"
#include "../entry_points.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>

namespace sim::detail {

namespace {

constexpr u64 VM_MAYREAD = 0x10;
constexpr u64 VM_MAYWRITE = 0x20;
constexpr u64 VM_MAYEXEC = 0x40;
constexpr u64 VM_MAYSHARE = 0x80;

/* Where dev_ioctl_buf stages host buffers in the current task's memory. */
constexpr u64 IOCTL_SCRATCH = 0x7ff000000000ull;

u64 page_round(u64 n) { return (n + PAGE_SIZE - 1) / PAGE_SIZE * PAGE_SIZE; }

File *as_file(plat_file *f) { return reinterpret_cast<File *>(f); }
const File *as_file(const plat_file *f) { return reinterpret_cast<const File *>(f); }
Vma *as_vma(plat_vma *v) { return reinterpret_cast<Vma *>(v); }
const Vma *as_vma(const plat_vma *v) { return reinterpret_cast<const Vma *>(v); }

void check_live(const File *f, const char *what)
{
	if (!f || f->dead)
		fatal("%s on a file that was already released", what);
}

/* Drops one reference; the last one runs the driver's release. */
int file_put(File *f)
{
	{
		std::lock_guard lock(g_dev_lock);
		if (--f->refs > 0)
			return 0;
	}
	poll_file_released(reinterpret_cast<plat_file *>(f));
	const int result = ppm_release(reinterpret_cast<plat_inode *>(&f->inode), reinterpret_cast<plat_file *>(f));
	std::lock_guard lock(g_dev_lock);
	f->dead = true;
	auto &files = dev_world().files;
	files.erase(std::remove(files.begin(), files.end(), f), files.end());
	return result;
}

} // namespace

size_t module_refs()
{
	std::lock_guard lock(g_dev_lock);
	return dev_world().files.size();
}

} // namespace sim::detail

namespace sim {

using namespace detail;

File *dev_open(u32 minor, int *err, bool writable)
{
	might_sleep("open");
	int dummy = 0;
	int &e = err ? *err : dummy;
	File *f = nullptr;
	{
		std::lock_guard lock(g_dev_lock);
		DeviceWorld &w = dev_world();
		const Device *node = nullptr;
		for (const Device &d : w.devices)
			if (!d.dead && plat_minor(d.dev) == minor)
				node = &d;
		if (!node) {
			e = -ENOENT;
			return nullptr;
		}
		Cdev *cdev = nullptr;
		for (Cdev *c : w.cdevs)
			if (node->dev >= c->dev && node->dev < c->dev + c->count)
				cdev = c;
		if (!cdev) {
			e = -ENXIO;
			return nullptr;
		}
		w.file_store.push_back(std::make_unique<File>());
		f = w.file_store.back().get();
		f->inode.rdev = node->dev;
		f->cdev = cdev;
		f->writable = writable;
		f->refs = 1;
		w.files.push_back(f);
	}

	const int r = ppm_open(reinterpret_cast<plat_inode *>(&f->inode), reinterpret_cast<plat_file *>(f));
	if (r != 0) {
		/* A failed open is undone without the driver's release. */
		std::lock_guard lock(g_dev_lock);
		f->dead = true;
		auto &files = dev_world().files;
		files.erase(std::remove(files.begin(), files.end(), f), files.end());
		e = r;
		return nullptr;
	}
	e = 0;
	return f;
}

int dev_release(File *f)
{
	might_sleep("close");
	check_live(f, "dev_release");
	return file_put(f);
}

File *dev_dup(File *f)
{
	check_live(f, "dev_dup");
	std::lock_guard lock(g_dev_lock);
	f->refs++;
	return f;
}

s64 dev_mmap(File *f, u64 offset, u64 len, int prot, bool shared)
{
	might_sleep("mmap");
	check_live(f, "dev_mmap");
	if (len == 0 || offset % PAGE_SIZE != 0)
		return -EINVAL;
	if ((prot & PROT_W) && shared && !f->writable)
		return -EACCES;

	const u64 aligned = page_round(len);
	void *start = mmap(nullptr, aligned, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	if (start == MAP_FAILED)
		return -ENOMEM;

	Vma vma;
	vma.start = (u64)(uptr)start;
	vma.end = vma.start + aligned;
	vma.pgoff = offset / PAGE_SIZE;
	/* As do_mmap for a file on a filesystem mounted without noexec; a
	 * private mapping may always be written (its pages would be copies). */
	vma.flags = VM_MAYREAD | VM_MAYEXEC | ((prot & PROT_R) ? PLAT_VM_READ : 0) |
		    ((prot & PROT_W) ? PLAT_VM_WRITE : 0) | ((prot & PROT_X) ? PLAT_VM_EXEC : 0);
	if (shared)
		vma.flags |= PLAT_VM_SHARED | PLAT_VM_MAYSHARE | (f->writable ? VM_MAYWRITE : 0);
	else
		vma.flags |= VM_MAYWRITE;
	vma.file = f;
	vma.prot = prot;

	const int r = ppm_mmap(reinterpret_cast<plat_file *>(f), reinterpret_cast<plat_vma *>(&vma));
	if (r != 0) {
		/* The kernel discards the whole mapping, pages entered included. */
		munmap(start, aligned);
		return r;
	}
	std::lock_guard lock(g_dev_lock);
	dev_world().mappings.push_back({vma.start, aligned, f, vma.blocks, vma.flags});
	f->refs++;
	return (s64)vma.start;
}

int dev_munmap(s64 addr, u64 len)
{
	might_sleep("munmap");
	File *f = nullptr;
	{
		std::lock_guard lock(g_dev_lock);
		auto &maps = dev_world().mappings;
		auto it = std::find_if(maps.begin(), maps.end(), [&](const Mapping &m) {
			return m.addr == (u64)addr && m.len == page_round(len);
		});
		if (it == maps.end())
			return -EINVAL;
		munmap((void *)(uptr)it->addr, it->len);
		f = it->file;
		maps.erase(it);
	}
	file_put(f);
	return 0;
}

int dev_mprotect(s64 addr, u64 len, int prot)
{
	std::lock_guard lock(g_dev_lock);
	auto &maps = dev_world().mappings;
	auto it = std::find_if(maps.begin(), maps.end(), [&](const Mapping &m) {
		return m.addr == (u64)addr && m.len == page_round(len);
	});
	if (it == maps.end())
		return -EINVAL;
	/* As mprotect: write and execute access need VM_MAYWRITE and
	 * VM_MAYEXEC on the mapping. */
	if (((prot & PROT_W) && !(it->flags & VM_MAYWRITE)) || ((prot & PROT_X) && !(it->flags & VM_MAYEXEC)))
		return -EACCES;
	const int host = ((prot & PROT_R) ? PROT_READ : 0) | ((prot & PROT_W) ? PROT_WRITE : 0);
	return mprotect((void *)(uptr)it->addr, it->len, host) == 0 ? 0 : -errno;
}

long dev_ioctl(File *f, unsigned int cmd, unsigned long arg)
{
	might_sleep("ioctl");
	check_live(f, "dev_ioctl");
	const std::vector<unsigned int> &absent = g_world->cfg.absent_ioctls;
	if (std::find(absent.begin(), absent.end(), cmd) != absent.end())
		return -ENOTTY;
	return ppm_ioctl(reinterpret_cast<plat_file *>(f), cmd, arg);
}

long dev_ioctl_buf(File *f, unsigned int cmd, void *buf, size_t len)
{
	Task *t = current();
	map_user(t, IOCTL_SCRATCH, len ? len : 1);
	write_user(t, IOCTL_SCRATCH, buf, len);
	const long r = dev_ioctl(f, cmd, IOCTL_SCRATCH);
	const std::vector<u8> back = read_user(t, IOCTL_SCRATCH, len);
	std::memcpy(buf, back.data(), len);
	unmap_user(t, IOCTL_SCRATCH, len ? len : 1);
	return r;
}

size_t open_files()
{
	std::lock_guard lock(g_dev_lock);
	return dev_world().files.size();
}

size_t live_mappings()
{
	std::lock_guard lock(g_dev_lock);
	return dev_world().mappings.size();
}

void devices_teardown()
{
	for (;;) {
		Mapping m;
		{
			std::lock_guard lock(g_dev_lock);
			auto &maps = dev_world().mappings;
			if (maps.empty())
				break;
			m = maps.back();
		}
		dev_munmap((s64)m.addr, m.len);
	}
	for (;;) {
		File *f;
		{
			std::lock_guard lock(g_dev_lock);
			auto &files = dev_world().files;
			if (files.empty())
				break;
			f = files.front();
			f->refs = 1;
		}
		file_put(f);
	}
	if (module_loaded())
		unload_module();
}

} // namespace sim

extern "C" {

using namespace sim;
using namespace sim::detail;

plat_u32 plat_iminor(const plat_inode *inode) noexcept
{
	return plat_minor(reinterpret_cast<const Inode *>(inode)->rdev);
}

plat_u32 plat_file_minor(const plat_file *file) noexcept { return plat_minor(as_file(file)->inode.rdev); }

void *plat_file_private_data(const plat_file *file) noexcept { return as_file(file)->private_data; }

void plat_file_set_private_data(plat_file *file, void *data) noexcept { as_file(file)->private_data = data; }

plat_u64 plat_vma_start(const plat_vma *vma) noexcept { return as_vma(vma)->start; }
plat_u64 plat_vma_end(const plat_vma *vma) noexcept { return as_vma(vma)->end; }
plat_u64 plat_vma_pgoff(const plat_vma *vma) noexcept { return as_vma(vma)->pgoff; }
plat_u64 plat_vma_flags(const plat_vma *vma) noexcept { return as_vma(vma)->flags; }
void plat_vma_set_page_shared(plat_vma *vma) noexcept
{
	as_vma(vma)->page_prot_writable = (as_vma(vma)->flags & PLAT_VM_WRITE) != 0;
}

void plat_vma_make_readonly(plat_vma *vma) noexcept
{
	as_vma(vma)->flags &= ~VM_MAYWRITE;
	plat_vma_set_page_shared(vma);
}

void plat_vma_forbid_exec(plat_vma *vma) noexcept { as_vma(vma)->flags &= ~VM_MAYEXEC; }

plat_u64 plat_vmalloc_to_pfn(const void *addr) noexcept
{
	Backing b;
	if (!backing_of(addr, &b))
		fatal("vmalloc_to_pfn(%p): not vmalloc memory", addr);
	return (u64)(uptr)addr / PAGE_SIZE;
}

int plat_remap_pfn_range(plat_vma *v, plat_u64 addr, plat_u64 pfn, plat_u64 size) noexcept
{
	might_sleep("plat_remap_pfn_range");
	Vma *vma = as_vma(v);
	if (addr % PAGE_SIZE || size % PAGE_SIZE || size == 0 || addr < vma->start || addr + size > vma->end)
		fatal("remap_pfn_range(0x%llx, %llu) outside the mapping [0x%llx, 0x%llx) or unaligned",
		      (unsigned long long)addr, (unsigned long long)size, (unsigned long long)vma->start,
		      (unsigned long long)vma->end);
	int err = 0;
	if (dev_op_fails(DevOp::remap_pfn_range, &err))
		return err;

	/* Pages get the vma's page protection (set by the driver from the
	 * vma's flags): a write to a mapping made without PROT_WRITE faults. */
	const int prot = PROT_READ | (vma->page_prot_writable ? PROT_WRITE : 0);
	for (u64 done = 0; done < size; done += PAGE_SIZE) {
		const void *kaddr = (const void *)(uptr)((pfn * PAGE_SIZE) + done);
		Backing b;
		if (!backing_of(kaddr, &b))
			fatal("remap_pfn_range: page %p is not vmalloc memory", kaddr);
		void *at = (void *)(uptr)(addr + done);
		if (mmap(at, PAGE_SIZE, prot, MAP_SHARED | MAP_FIXED, b.fd, (off_t)b.offset) == MAP_FAILED)
			fatal("remap_pfn_range: host mmap failed");
		if (std::find(vma->blocks.begin(), vma->blocks.end(), b.block) == vma->blocks.end())
			vma->blocks.push_back(b.block);
	}
	return 0;
}

} // extern "C"
