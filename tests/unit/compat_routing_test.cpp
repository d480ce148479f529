// The 32-bit routing table against the kernel's compat unistd headers (the
// 5.19 tree's arch/arm64/include/asm/unistd32.h and the generated
// asm/unistd_32.h of the Debian 6.x headers, found in the VM cache or named
// by MORVO_COMPAT_UNISTD): every number names the call the table says, and a
// call of the native ABI's name routes to that native number.
#include <gtest/gtest.h>

#include "tables/arm32_syscalls.h"
#include "tables/compat_syscall_table.h"
#include "arm32_syscalls.h"
#include "arm64_syscalls.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Collects the candidate headers: the file named by the environment comes first, unchecked, and
// the cache walk then adds to it instead of being replaced by it. An empty result means that no
// file was named and the walk found nothing.
std::vector<fs::path> headers()
{
	std::vector<fs::path> out;
	if (const char *list = std::getenv("MORVO_COMPAT_UNISTD"))
		out.emplace_back(list);
	const char *cache = std::getenv("MORVO_VM_CACHE");
	// Without the variable the cache is looked up relative to this source file, two directories
	// above its own.
	const fs::path root = cache ? fs::path(cache) : fs::path(__FILE__).parent_path() / "../../vm/.cache";
	std::error_code ec;
	// The error_code overload returns false for a missing directory where the plain one could
	// throw, so an absent cache just ends the search.
	if (!fs::is_directory(root, ec))
		return out;
	// An error while opening or advancing turns the iterator into the end iterator, so the walk
	// stops early and keeps what it has found.
	for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
	     it != fs::recursive_directory_iterator(); it.increment(ec)) {
		const fs::path &p = it->path();
		// Entries directly under the root have depth 0. Anything at depth 10 or more is neither
		// examined nor descended into, which bounds the walk in a deep tree.
		if (it.depth() > 9) {
			it.disable_recursion_pending();
			continue;
		}
		const std::string s = p.string();
		// File name and directory must both match, since other architectures have headers with the
		// same names.
		if ((p.filename() == "unistd32.h" && s.find("arch/arm64/include/asm/") != std::string::npos) ||
		    (p.filename() == "unistd_32.h" && s.find("arm64/include/generated/asm/") != std::string::npos))
			out.push_back(p);
	}
	return out;
}

// Reads one header into a map from number to call name, without the __NR_ prefix. A file that
// cannot be opened, or that defines no numbers itself, gives an empty map.
std::map<unsigned, std::string> numbers_of(const fs::path &p)
{
	std::ifstream in(p);
	// Only plain decimal values match: "#define __NR_openat 322" becomes out[322] = "openat",
	// while a value written as an expression is passed over.
	const std::regex def(R"(^#define __NR_(\w+)\s+(\d+)\b.*$)");
	/* A number the table defines but gives no call (bdflush). */
	const std::regex none(R"(^__SYSCALL\(__NR_(\w+), sys_ni_syscall\)\s*$)");
	std::map<unsigned, std::string> out;
	std::map<std::string, unsigned> nr_of;
	std::string line;
	std::smatch m;
	while (std::getline(in, line)) {
		// __NR_syscalls is the size of the table, not a call, and would otherwise appear as one.
		if (std::regex_match(line, m, def) && m[1] != "syscalls") {
			out[std::stoul(m[2])] = m[1];
			nr_of[m[1]] = std::stoul(m[2]);
		} else if (std::regex_match(line, m, none) && nr_of.count(m[1])) {
			// The erase goes through nr_of because this line carries only the name, so it takes
			// effect only after the matching define has been read.
			out.erase(nr_of[m[1]]);
		}
	}
	return out;
}

TEST(CompatRouting, NumbersAreTheKernelsCompatTable)
{
	const auto found = headers();
	if (found.empty()) {
		/* make module-check, which fetches the headers, runs it again
		 * with MORVO_REQUIRE_COMPAT_UNISTD set. */
		ASSERT_EQ(std::getenv("MORVO_REQUIRE_COMPAT_UNISTD"), nullptr) << "no compat unistd header found";
		GTEST_SKIP() << "no compat unistd header in the VM cache (make module-check fetches them)";
	}
	unsigned checked = 0;
	for (const fs::path &h : found) {
		const auto nrs = numbers_of(h);
		if (nrs.empty() && h.filename() == "unistd32.h")
			continue; /* 6.x: a wrapper around the generated header */
		// Guards the parser too: if the patterns stopped matching the header's style, the map
		// would come out small or empty and fail here.
		ASSERT_GT(nrs.size(), 380u) << h;
		checked++;
		// Walking our slots instead of the header's entries checks both directions up to 450: a
		// number only one side names compares a name with "" and fails.
		for (unsigned nr = 0; nr < morvo::ARM32_SYSCALL_SLOTS; nr++) {
			const char *ours = morvo::arm32_syscall_name(nr);
			const auto it = nrs.find(nr);
			if (nr <= 450) {
				/* The 5.19 table: the same calls in every later kernel. */
				ASSERT_EQ(ours ? std::string(ours) : "", it == nrs.end() ? "" : it->second)
					<< h << " number " << nr;
			} else if (it != nrs.end()) {
				/* Newer calls, numbered alike on every architecture. */
				EXPECT_EQ(g_compat_syscall_table[nr].native_nr, nr) << it->second;
				EXPECT_EQ(g_compat_syscall_table[nr].route, COMPAT_GENERIC) << it->second;
			}
		}
	}
	// If every file found was a wrapper, the loop would have compared nothing and still passed.
	EXPECT_GT(checked, 0u);
}

TEST(CompatRouting, CallsOfANativeNameRouteToIt)
{
	// Inverted to name → number, so that a 32-bit call can be looked up by its name.
	std::map<std::string, unsigned> native;
	for (unsigned nr = 0; nr < morvo::ARM64_SYSCALL_SLOTS; nr++)
		if (const char *n = morvo::arm64_syscall_name(nr))
			native[n] = nr;
	unsigned same = 0;
	for (unsigned nr = 0; nr < COMPAT_SYSCALL_TABLE_SIZE; nr++) {
		const char *n = morvo::arm32_syscall_name(nr);
		const CompatSyscallEntry &c = g_compat_syscall_table[nr];
		if (!n) {
			EXPECT_EQ(c.route, COMPAT_GENERIC) << nr;
			continue;
		}
		const auto it = native.find(n);
		if (it == native.end())
			continue;
		// The number must agree whatever the route is: openat is 322 in the 32-bit table and 56
		// natively, so entry 322 has to carry 56. Calls without a native namesake were skipped
		// above.
		EXPECT_EQ(c.native_nr, it->second) << n;
		if (c.route == COMPAT_SAME)
			same++;
	}
	// Fails if the two name tables hardly overlap, in which case the loop would have checked next
	// to nothing.
	EXPECT_GT(same, 100u);
}

TEST(CompatRouting, NamedNumbersAreTheKernels)
{
	const struct {
		int nr;
		const char *name;
	} named[] = {
		{arm32::NR_READ, "read"},	    {arm32::NR_OPEN, "open"},		{arm32::NR_LLSEEK, "_llseek"},
		{arm32::NR_MMAP2, "mmap2"},	    {arm32::NR_SEND, "send"},		{arm32::NR_RECV, "recv"},
		{arm32::NR_CONNECT, "connect"},	    {arm32::NR_OPENAT, "openat"},	{arm32::NR_OPENAT2, "openat2"},
		{arm32::NR_PPOLL_TIME64, "ppoll_time64"}, {arm32::NR_PREAD64, "pread64"},
		{arm32::NR_SENDFILE64, "sendfile64"}, {arm32::NR_UGETRLIMIT, "ugetrlimit"},
		{arm32::NR_GETRESUID32, "getresuid32"}, {arm32::NR_PAUSE, "pause"},
		{arm32::NR_PTRACE, "ptrace"},	    {arm32::NR_UMOUNT2, "umount2"},	{arm32::NR_PRCTL, "prctl"},
		{arm32::NR_FCNTL64, "fcntl64"},	    {arm32::NR_TGKILL, "tgkill"},	{arm32::NR_MKDIRAT, "mkdirat"},
		{arm32::NR_UNLINKAT, "unlinkat"},   {arm32::NR_RENAMEAT, "renameat"},	{arm32::NR_FCHMODAT, "fchmodat"},
		{arm32::NR_DUP3, "dup3"},	    {arm32::NR_PIPE2, "pipe2"},	{arm32::NR_FUTEX_TIME64, "futex_time64"},
		{arm32::NR_SETRESUID32, "setresuid32"}, {arm32::NR_SENDMMSG, "sendmmsg"},
		{arm32::NR_RECVMMSG, "recvmmsg"},   {arm32::NR_PREADV, "preadv"},	{arm32::NR_PWRITEV, "pwritev"},
		{arm32::NR_SETRLIMIT, "setrlimit"}, {arm32::NR_PRLIMIT64, "prlimit64"}, {arm32::NR_EXECVE, "execve"},
		{arm32::NR_CLONE, "clone"},	    {arm32::NR_KILL, "kill"},		{arm32::NR_LSEEK, "lseek"},
	};
	// EXPECT_STREQ accepts a null pointer, so a constant that hits an unnamed slot is reported as
	// a mismatch instead of crashing.
	for (const auto &k : named)
		EXPECT_STREQ(morvo::arm32_syscall_name((unsigned)k.nr), k.name);
}

} // namespace
