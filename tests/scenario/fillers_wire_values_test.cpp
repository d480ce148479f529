// Every flag and enumeration value a filler writes is one its parameter's
// name table names: each routed call runs through the probes with one
// argument at a time set to values that reach every conversion's cases
// (each single bit, the small numbers, the kernel's command ranges), and
// every FLAGS / ENUM parameter of what comes out is looked up.
#include "filler_fixture.h"
#include "tables/event_info.h"
#include "tables/event_types.h"
#include "tables/syscall_table.h"

#include <set>
#include <string>
#include <vector>

namespace {

struct WireValuesTest : FillerTest {};

bool is_flags(s32 type) { return type == PARAM_FLAGS8 || type == PARAM_FLAGS16 || type == PARAM_FLAGS32; }
bool is_enum(s32 type) { return type == PARAM_ENUM8 || type == PARAM_ENUM16 || type == PARAM_ENUM32; }

/* The kernel-side values tried in each argument. */
std::vector<u64> probe_values()
{
	std::vector<u64> v;
	for (u32 b = 0; b < 64; b++)
		v.push_back(1ull << b);
	for (u64 i = 0; i <= 70; i++)
		v.push_back(i);
	for (u64 i = 1024; i <= 1040; i++) /* F_LINUX_SPECIFIC_BASE and on */
		v.push_back(i);
	for (u64 i = 0x4200; i <= 0x420c; i++) /* the ptrace option requests */
		v.push_back(i);
	for (u64 cmd = 0x800001; cmd <= 0x800008; cmd++) /* quotactl: QCMD(cmd, type) */
		for (u64 type = 0; type <= 2; type++)
			v.push_back(cmd << 8 | type);
	for (u64 cmd = 0x5801; cmd <= 0x5807; cmd++)
		v.push_back(cmd << 8);
	v.push_back(~0ull);
	v.push_back(0xffffffffull);
	return v;
}

/*
 * Parameters recorded as the caller passed them, with no conversion: the
 * kernel's numbers are the wire's, so a number the table does not know
 * stays unnamed (mount keeps all 32 bits unless the legacy magic is in the
 * upper half).
 */
struct PassThrough {
	u32 event;
	const char *param;
};
constexpr PassThrough pass_through[] = {
	{PPME_SOCKETPAIR_X, "domain"},	      {PPME_MOUNT_X, "flags"},	  {PPME_RENAMEAT2_X, "flags"},
	{PPME_USERFAULTFD_X, "flags"},	      {PPME_IO_URING_REGISTER_X, "opcode"}, {PPME_BPF_2_X, "cmd"},
	{PPME_FSCONFIG_X, "cmd"},	      {PPME_PRCTL_X, "option"},	  {PPME_KEYCTL_X, "operation"},
};

bool passes_through(u32 event, const ParamInfo &p)
{
	for (const PassThrough &t : pass_through)
		if (t.event == event && std::string(p.name) == t.param)
			return true;
	return false;
}

/* What is wrong with `value` for parameter `p`, or "" when it is named. */
std::string unnamed(const ParamInfo &p, u64 value)
{
	const u32 width = param_fixed_width(p.type);
	const u64 mask = width >= 8 ? ~0ull : (1ull << (8 * width)) - 1;
	u64 all_bits = 0;
	for (const NameValue *n = p.info.names; n->name; n++) {
		if (is_enum(p.type) && ((u64)n->value & mask) == value)
			return "";
		all_bits |= n->value;
	}
	if (is_flags(p.type) && (value & ~all_bits) == 0)
		return "";
	return std::string(p.name) + " = " + std::to_string(value);
}

TEST_F(WireValuesTest, EveryConvertedValueIsNamedInItsTable)
{
	const std::vector<u64> values = probe_values();
	std::set<std::string> faults;
	u32 checked = 0;
	for (u32 nr = 0; nr < SYSCALL_TABLE_SIZE; nr++) {
		const SyscallEntry &row = g_syscall_table[nr];
		if (!(row.flags & UF_USED))
			continue;
		for (u32 arg = 0; arg < 6; arg++) {
			for (u64 v : values) {
				sim::SyscallArgs a = {};
				a[arg] = v;
				for (long ret : {0L, 3L, -22L})
					sim::syscall(nr, a, ret);
				for (const Event &e : drain(c)) {
					const EventInfo &info = g_event_info[e.type];
					for (u32 i = 0; i < info.nparams && i < e.params.size(); i++) {
						const ParamInfo &p = info.params[i];
						if (!(is_flags(p.type) || is_enum(p.type)) || p.info.names == nullptr ||
						    e.params[i].empty() || passes_through(e.type, p))
							continue;
						checked++;
						const std::string f = unnamed(p, e.u(i));
						if (!f.empty())
							faults.insert(std::string(info.name) + " (" + std::to_string(e.type) +
								      ") " + f);
					}
				}
			}
		}
	}
	EXPECT_GT(checked, 10000u) << "the calls recorded their flag and enumeration parameters";
	for (const std::string &f : faults)
		ADD_FAILURE() << "not in its name table: " << f;
}

} // namespace
