/*
 * Lookups of names for numbers over the driver's constant tables; the
 * reverse maps are built once, on first use, behind a function-local static.
 */
#include "names.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string.h>

#include "arm64_syscalls.h"
#include "tables/syscall_table.h"

namespace morvo {

const char *const g_tracepoint_names[TRACEPOINT_COUNT] = {
	"sys_enter",       "sys_exit",          "sched_process_exit",
	"sched_switch",    "page_fault_user",   "page_fault_kernel",
	"signal_deliver",  "sched_process_fork", "sched_process_exec",
};

namespace {

std::string hex(uint64_t v)
{
	char buf[24];
	std::snprintf(buf, sizeof(buf), "0x%llx", (unsigned long long)v);
	return buf;
}

/* Syscall code -> native number; codes are unique per row. */
struct CodeMap {
	uint32_t nr_of_code[SYSCALL_TABLE_SIZE + 1];
	CodeMap()
	{
		for (uint32_t &n : nr_of_code)
			n = UINT32_MAX;
		for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
			const SyscallEntry &row = g_syscall_table[nr];
			if (row.syscall_code != 0 && row.syscall_code < ARRAY_SIZE(nr_of_code))
				nr_of_code[row.syscall_code] = nr;
		}
	}
};

const CodeMap &code_map()
{
	static const CodeMap map;
	return map;
}

} // namespace

std::string flags_text(const NameValue *rows, uint64_t value)
{
	if (!rows)
		return hex(value);
	std::string out;
	if (value == 0) {
		for (const NameValue *r = rows; r->name; r++)
			if (r->value == 0)
				return r->name;
		return "0";
	}
	uint64_t left = value;
	for (const NameValue *r = rows; r->name && left; r++) {
		if (r->value == 0 || (left & r->value) != r->value)
			continue;
		if (!out.empty())
			out += '|';
		out += r->name;
		left &= ~(uint64_t)r->value;
	}
	if (left) {
		if (!out.empty())
			out += '|';
		out += hex(left);
	}
	return out;
}

std::string enum_text(const NameValue *rows, uint64_t value)
{
	if (rows)
		for (const NameValue *r = rows; r->name; r++)
			if (r->value == value)
				return r->name;
	return std::to_string(value);
}

/* The kernel's errno values (its MAX_ERRNO): a failed call returns one of
 * -1..-MAX_ERRNO. */
constexpr int64_t MAX_ERRNO = 4095;

const char *errno_name(int err)
{
	if (err <= 0 || err > MAX_ERRNO)
		return nullptr;
	return strerrorname_np(err);
}

const char *errno_result_name(int64_t res)
{
	/* Compared before negating: -INT64_MIN does not exist, and a value
	 * below -MAX_ERRNO is a result, not an error, whatever its low bits. */
	if (res >= 0 || res < -MAX_ERRNO)
		return nullptr;
	return errno_name((int)-res);
}

std::string signal_name(int sig)
{
	if (sig <= 0 || sig > 64)
		return {};
	if (const char *abbrev = sigabbrev_np(sig))
		return std::string("SIG") + abbrev;
	if (sig >= SIGRTMIN && sig <= SIGRTMAX)
		return "SIGRTMIN+" + std::to_string(sig - SIGRTMIN);
	return {};
}

const char *syscall_name(uint32_t nr)
{
	if (nr >= SYSCALL_TABLE_SIZE)
		return nullptr;
	const SyscallEntry &row = g_syscall_table[nr];
	/* A call without events of its own is named by the kernel's name. */
	if (!(row.flags & UF_USED))
		return arm64_syscall_name(nr);
	/* One half of a pair may be a placeholder; the other names the call. */
	for (uint32_t ev : {row.enter_event, row.exit_event})
		if (ev < PPM_EVENT_MAX && !(g_event_info[ev].flags & EVF_PLACEHOLDER))
			return g_event_info[ev].name;
	return arm64_syscall_name(nr);
}

const char *syscall_code_name(uint32_t code)
{
	if (code >= ARRAY_SIZE(code_map().nr_of_code))
		return nullptr;
	const uint32_t nr = code_map().nr_of_code[code];
	return nr == UINT32_MAX ? nullptr : syscall_name(nr);
}

std::vector<uint32_t> syscalls_by_name(std::string_view name)
{
	std::vector<uint32_t> out;
	for (uint32_t nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		/* The schema's event name or the kernel's ("pread" or "pread64"). */
		const char *n = syscall_name(nr);
		const char *k = arm64_syscall_name(nr);
		if ((n && name == n) || (k && name == k))
			out.push_back(nr);
	}
	return out;
}

bool event_name_known(std::string_view name)
{
	for (uint32_t t = 0; t < PPM_EVENT_MAX; t++)
		if (name == g_event_info[t].name && name != "NA")
			return true;
	return false;
}

int tracepoint_by_name(std::string_view name)
{
	for (uint32_t id = 0; id < TRACEPOINT_COUNT; id++)
		if (name == g_tracepoint_names[id])
			return (int)id;
	return -1;
}

bool tracepoint_hooked_by_default(uint32_t id)
{
	return id < TRACEPOINT_COUNT && id != 4 && id != 5;
}

} // namespace morvo
