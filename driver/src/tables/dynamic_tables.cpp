/*
 * The dynamic parameter tables: a PARAM_DYNAMIC parameter writes a selector
 * byte, the row index here, and then its value encoded as that row's type.
 * Rows carry no names. Constant-initialised data.
 */
#include "event_info.h"

constexpr ParamInfo sockopt_dynamic_param[] = {
	{"", PARAM_BYTES, FMT_HEX},
	{"", PARAM_ERRNO, FMT_DEC},
	{"", PARAM_UINT32, FMT_DEC},
	{"", PARAM_UINT64, FMT_DEC},
	{"", PARAM_RELTIME, FMT_DEC},
};

constexpr ParamInfo ptrace_dynamic_param[] = {
	{"", PARAM_UINT64, FMT_HEX},
	{"", PARAM_SIGNAL, FMT_DEC},
};

constexpr ParamInfo bpf_dynamic_param[] = {
	{"", PARAM_FD, FMT_DEC},
	{"", PARAM_ERRNO, FMT_DEC},
};

constexpr ParamInfo keyctl_dynamic_param[] = {
	{"", PARAM_INT64, FMT_DEC},
	{"", PARAM_STRING, FMT_NA},
};

constexpr DynamicTableRef g_dynamic_tables[] = {
	{"sockopt_dynamic_param", sockopt_dynamic_param, ARRAY_SIZE(sockopt_dynamic_param)},
	{"ptrace_dynamic_param", ptrace_dynamic_param, ARRAY_SIZE(ptrace_dynamic_param)},
	{"bpf_dynamic_param", bpf_dynamic_param, ARRAY_SIZE(bpf_dynamic_param)},
	{"keyctl_dynamic_param", keyctl_dynamic_param, ARRAY_SIZE(keyctl_dynamic_param)},
};
static_assert(ARRAY_SIZE(g_dynamic_tables) == 4);
