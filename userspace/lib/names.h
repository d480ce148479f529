/*
 * Names for numbers: flag words and enumerations through the driver's name
 * tables, syscall codes and native numbers through g_syscall_table and the
 * event names, tracepoint ids, errno values and signals.
 *
 * Read-only lookups over constant tables; safe from any thread.
 */
#ifndef MORVO_USER_NAMES_H
#define MORVO_USER_NAMES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/event_info.h"

namespace morvo {

/* Flag words: rows walked front to back, each row whose bits are all still
 * set is named and its bits taken; left-over bits follow in hex. A value of
 * 0 takes the table's 0 row when it has one, else "0". */
std::string flags_text(const NameValue *rows, uint64_t value);
/* Enumerations: the first row equal to the value, else the number. */
std::string enum_text(const NameValue *rows, uint64_t value);

/* "ENOENT" for 2 (positive errno), nullptr when unknown. */
const char *errno_name(int err);
/* "ENOENT" for -2, a failed call's result; nullptr for a result outside
 * the kernel's errno range or an unknown one. */
const char *errno_result_name(int64_t res);
/* "SIGKILL" for 9, empty when unknown. */
std::string signal_name(int sig);

/* Name of a native syscall number: the name of the events its routing row
 * records, or for a call without events of its own the kernel's name;
 * nullptr for a number that names no call. */
const char *syscall_name(uint32_t nr);
/* Name of a platform-neutral syscall code (PARAM_SYSCALLID), or nullptr. */
const char *syscall_code_name(uint32_t code);
/* Native numbers whose events, or whose kernel name, carry this name. */
std::vector<uint32_t> syscalls_by_name(std::string_view name);

/* Whether some event of the schema bears this name ("open", "procexit"). */
bool event_name_known(std::string_view name);

/* Tracepoint ids as the control commands number them. */
constexpr uint32_t TRACEPOINT_COUNT = 9;
constexpr uint32_t TP_SYS_ENTER = 0;
constexpr uint32_t TP_SYS_EXIT = 1;
extern const char *const g_tracepoint_names[TRACEPOINT_COUNT];
/* The id of a tracepoint name, or -1. */
int tracepoint_by_name(std::string_view name);
/* Tracepoints the driver hooks for a default capture (the page-fault ids
 * have no hook in this driver). */
bool tracepoint_hooked_by_default(uint32_t id);

} // namespace morvo

#endif
