/*
 * Loading and unloading morvo.ko in the real kernel: the load and unload
 * lines, the module's metadata and parameters, the ring-size values the
 * loader accepts and refuses, and run-time writes of the ring size.
 */
#include <elf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <thread>

#include "morvo_ioctl.h"
#include "vmtest.h"

namespace {

const std::string PARAMS = "/sys/module/morvo/parameters/";

/* Mode bits of a file, or -1. */
int mode_of(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? (int)(st.st_mode & 07777) : -1;
}

/* The entries of the module file's .modinfo section, NUL-separated, or ""
 * when the file is no 64-bit ELF with one. (Searching the whole file for
 * "\0entry\0" misses the section's first entry, whose preceding byte is
 * whatever ends the section before it; 5.19's build puts a parameter
 * description first.) */
std::string modinfo_section(const std::string &ko)
{
	if (ko.size() < sizeof(Elf64_Ehdr) || memcmp(ko.data(), ELFMAG, SELFMAG) != 0)
		return "";
	Elf64_Ehdr eh;
	memcpy(&eh, ko.data(), sizeof(eh));
	const auto shdr = [&](size_t i) {
		Elf64_Shdr sh{};
		const size_t at = eh.e_shoff + i * sizeof(Elf64_Shdr);
		if (at + sizeof(sh) <= ko.size())
			memcpy(&sh, ko.data() + at, sizeof(sh));
		return sh;
	};
	const Elf64_Shdr names = shdr(eh.e_shstrndx);
	for (size_t i = 0; i < eh.e_shnum; i++) {
		const Elf64_Shdr sh = shdr(i);
		const size_t name = names.sh_offset + sh.sh_name;
		if (name < ko.size() && strcmp(ko.c_str() + name, ".modinfo") == 0 &&
		    sh.sh_offset + sh.sh_size <= ko.size())
			return ko.substr(sh.sh_offset, sh.sh_size);
	}
	return "";
}

/* Whether the module file's information section holds "key=value". */
bool has_modinfo(const std::string &ko, const std::string &entry)
{
	const std::string info = std::string(1, '\0') + modinfo_section(ko);
	return info.find('\0' + entry + '\0') != std::string::npos;
}

/* Maps the data area of device 0 with a length of 2 x `dim`, as a consumer
 * created by the calling thread: 0 or -errno. */
int map_data_twice(uint64_t dim)
{
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	if (fd < 0)
		return -errno;
	void *p = mmap(nullptr, 2 * dim, PROT_READ, MAP_SHARED, fd, 0);
	const int err = p == MAP_FAILED ? -errno : 0;
	if (p != MAP_FAILED)
		munmap(p, 2 * dim);
	close(fd);
	return err;
}

} // namespace

VM_TEST(load_and_unload)
{
	vmt::Kmsg log;
	CHECK(!vmt::module_loaded());
	CHECK_EQ(vmt::load_module(), 0);
	CHECK(vmt::module_loaded());
	CHECK_MSG(log.has("morvo: driver loading, morvo 10.1.0+driver"), log.dump());
	CHECK_EQ(vmt::read_line("/sys/module/morvo/initstate"), std::string("live"));
	CHECK_EQ(vmt::read_line("/sys/module/morvo/refcnt"), std::string("0"));
	CHECK_EQ(vmt::read_line("/sys/module/morvo/version"), std::string("10.1.0+driver"));
	/* Out of tree and unsigned: the kernel marks it so, and loads it anyway. */
	const std::string taint = vmt::read_line("/sys/module/morvo/taint");
	CHECK_MSG(taint.find('O') != std::string::npos, taint);
	/* Loading attaches nothing: no consumer, no ring. */
	CHECK_MSG(!log.contains("consumer"), log.dump());
	CHECK_EQ(vmt::unload_module(), 0);
	CHECK(!vmt::module_loaded());
	CHECK_MSG(log.has("morvo: driver unloading"), log.dump());
}

VM_TEST(second_load_and_extra_unload_are_refused)
{
	CHECK_EQ(vmt::load_module(), 0);
	CHECK_EQ(vmt::load_module(), -EEXIST);
	CHECK_EQ(vmt::unload_module(), 0);
	CHECK_EQ(vmt::unload_module(), -ENOENT);
}

VM_TEST(load_and_unload_fifty_times)
{
	for (int i = 0; i < 50; i++) {
		CHECK_EQ(vmt::load_module(), 0);
		CHECK_EQ(vmt::unload_module(), 0);
	}
	CHECK(!vmt::module_loaded());
}

VM_TEST(metadata_of_the_module_file)
{
	const std::string ko = vmt::read_file(vmt::module_path());
	CHECK(!ko.empty());
	const char *entries[] = {
		"name=morvo",
		"version=10.1.0+driver",
		"build_commit=10.1.0+driver",
		"api_version=10.0.0",
		"schema_version=4.5.0",
		"license=Dual MIT/GPL",
		"depends=",
		"parm=verbose:Enable verbose logging",
		"parmtype=verbose:bool",
		"parm=max_consumers:Maximum number of consumers that can simultaneously open the devices",
		"parmtype=max_consumers:uint",
		"parm=g_buffer_bytes_dim:This is the dimension of a single per-CPU buffer in bytes. Please note: "
		"this buffer will be mapped twice in the process virtual memory, so pay attention to its size.",
		"parmtype=g_buffer_bytes_dim:ulong",
	};
	for (const char *e : entries)
		CHECK_MSG(has_modinfo(ko, e), e);
}

VM_TEST(parameters_defaults_and_modes)
{
	CHECK_EQ(vmt::load_module(), 0);
	struct {
		const char *name;
		const char *value;
		int mode;
	} const params[] = {
		{"verbose", "N", 0444},
		{"max_consumers", "5", 0444},
		{"g_buffer_bytes_dim", "8388608", 0644},
	};
	for (const auto &p : params) {
		CHECK_EQ(vmt::read_line(PARAMS + p.name), std::string(p.value));
		CHECK_EQ(mode_of(PARAMS + p.name), p.mode);
	}
	CHECK_EQ(vmt::unload_module(), 0);

	CHECK_EQ(vmt::load_module("verbose=1 max_consumers=7 g_buffer_bytes_dim=16384"), 0);
	CHECK_EQ(vmt::read_line(PARAMS + "verbose"), std::string("Y"));
	CHECK_EQ(vmt::read_line(PARAMS + "max_consumers"), std::string("7"));
	CHECK_EQ(vmt::read_line(PARAMS + "g_buffer_bytes_dim"), std::string("16384"));
	/* The two read-only ones cannot be written, even by root. */
	CHECK_EQ(vmt::write_file(PARAMS + "max_consumers", "9"), -EACCES);
	CHECK_EQ(vmt::write_file(PARAMS + "verbose", "0"), -EACCES);
}

VM_TEST(ring_sizes_accepted_at_load)
{
	for (const char *v : {"16384", "32768", "1048576", "8388608", "16777216"}) {
		CHECK_MSG(vmt::load_module(std::string("g_buffer_bytes_dim=") + v) == 0, v);
		CHECK_EQ(vmt::read_line(PARAMS + "g_buffer_bytes_dim"), std::string(v));
		/* A consumer made now maps exactly twice that size. */
		CHECK_MSG(map_data_twice(std::stoull(v)) == 0, v);
		CHECK_EQ(vmt::unload_module(), 0);
	}
}

/* The refusal line of a ring size, which names the running kernel's page. */
static std::string refused_dim_line(const std::string &value)
{
	return "morvo: the specified per-CPU ring buffer dimension (" + value +
	       ") is not allowed! Please use a power of 2 and a multiple of the actual page_size (" +
	       std::to_string(sysconf(_SC_PAGESIZE)) + ")!";
}

VM_TEST(ring_sizes_refused_at_load)
{
	const std::string parse_line = "morvo: parsing of 'g_buffer_bytes_dim' failed!";
	struct {
		const char *value;
		bool parse_error;
	} const refused[] = {
		{"8192", false}, {"12288", false}, {"24576", false}, {"0", false}, {"4096", false},
		{"0x4000", true}, {"16k", true},  {"-16384", true},
	};
	for (const auto &r : refused) {
		vmt::Kmsg log;
		CHECK_MSG(vmt::load_module(std::string("g_buffer_bytes_dim=") + r.value) == -EINVAL, r.value);
		CHECK(!vmt::module_loaded());
		const std::string want = r.parse_error ? parse_line : refused_dim_line(r.value);
		CHECK_MSG(log.has(want), std::string(r.value) + ": wanted \"" + want + "\"" + log.dump());
	}
}

VM_TEST(leading_zero_is_decimal)
{
	/* The value is decimal text: a leading zero does not make it octal. */
	CHECK_EQ(vmt::load_module("g_buffer_bytes_dim=065536"), 0);
	CHECK_EQ(vmt::read_line(PARAMS + "g_buffer_bytes_dim"), std::string("65536"));
	CHECK_EQ(map_data_twice(65536), 0);
}

VM_TEST(ring_size_written_at_run_time_applies_to_new_consumers_only)
{
	CHECK_EQ(vmt::load_module(), 0);
	/* A consumer made before the change (this thread) keeps 8 MiB. */
	const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
	CHECK(fd >= 0);

	vmt::Kmsg log;
	CHECK_EQ(vmt::write_file(PARAMS + "g_buffer_bytes_dim", "16384\n"), 0);
	CHECK_EQ(vmt::read_line(PARAMS + "g_buffer_bytes_dim"), std::string("16384"));
	CHECK_EQ(vmt::write_file(PARAMS + "g_buffer_bytes_dim", "12288\n"), -EINVAL);
	CHECK_MSG(log.has(refused_dim_line("12288")), log.dump());
	CHECK_EQ(vmt::write_file(PARAMS + "g_buffer_bytes_dim", "lots\n"), -EINVAL);
	CHECK_MSG(log.has("morvo: parsing of 'g_buffer_bytes_dim' failed!"), log.dump());
	CHECK_EQ(vmt::read_line(PARAMS + "g_buffer_bytes_dim"), std::string("16384"));

	void *old_data = mmap(nullptr, 2 * 8388608ul, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(old_data != MAP_FAILED);
	munmap(old_data, 2 * 8388608ul);
	CHECK(mmap(nullptr, 2 * 16384, PROT_READ, MAP_SHARED, fd, 0) == MAP_FAILED);
	CHECK_EQ(errno, EIO);

	/* A consumer made after it (another thread) gets 16 KiB. */
	int new_size = 1, old_size = 1;
	std::thread([&] {
		new_size = map_data_twice(16384);
		old_size = map_data_twice(8388608);
	}).join();
	CHECK_EQ(new_size, 0);
	CHECK_EQ(old_size, -EIO);
	close(fd);
}

VM_TEST(verbose_gates_the_verbose_lines)
{
	for (bool verbose : {false, true}) {
		CHECK_EQ(vmt::load_module(verbose ? "verbose=1" : ""), 0);
		vmt::Kmsg log;
		const int fd = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
		CHECK(fd >= 0);
		close(fd);
		/* Consumer creation and removal are logged always. */
		CHECK_MSG(log.contains("morvo: adding new consumer "), log.dump());
		CHECK_MSG(log.contains("morvo: deallocating consumer "), log.dump());
		CHECK_MSG(log.contains("morvo: opening ring 0, consumer ") == verbose, log.dump());
		CHECK_MSG(log.contains("morvo: closing ring 0, consumer:") == verbose, log.dump());

		/* The statistics report: at most once a second per ring, only while
		 * events arrive, only with verbose. */
		vmt::Kmsg stats;
		CHECK_EQ(vmt::pin_to_cpu(0), 0);
		const int dev = open("/dev/morvo0", O_RDWR | O_CLOEXEC);
		CHECK(dev >= 0);
		CHECK_EQ(ioctl(dev, PPM_IOCTL_ENABLE_SYSCALL, 173), 0);
		CHECK_EQ(ioctl(dev, PPM_IOCTL_ENABLE_TP, 1), 0);
		syscall(SYS_getppid);
		usleep(1200000);
		syscall(SYS_getppid);
		close(dev);
		int reports = 0;
		for (const std::string &l : stats.lines())
			reports += l.find(" CPU:0, use:") != std::string::npos &&
				   l.rfind("morvo: consumer:", 0) == 0 && l.find(", ev:") != std::string::npos;
		CHECK_MSG(verbose ? reports >= 1 && reports <= 3 : reports == 0, stats.dump());
		CHECK_EQ(vmt::unload_module(), 0);
	}
}

VM_TEST(max_consumers_beyond_the_id_mask_is_refused)
{
	vmt::Kmsg log;
	CHECK_EQ(vmt::load_module("max_consumers=33"), -EINVAL);
	CHECK_MSG(log.contains("morvo: the specified max_consumers (33) is not allowed!"), log.dump());
	CHECK_EQ(vmt::load_module("max_consumers=32"), 0);
}

VM_TEST_MAIN()
