/*
 * The module loader and the module's sysfs parameters: insmod with a
 * parameter string, rmmod refused while the module is in use, and reads
 * and writes of /sys/module/morvo/parameters.
 *
 * The parameters are the driver's own variables (main/module_info.h); a
 * load puts them back to their defaults first, as a fresh module image
 * would. Parsing follows the kernel's param_set_bool (kstrtobool),
 * param_set_uint (kstrtouint, base 0) and kstrtoull.
 *
 * Test thread only, while no device call runs.
 *
 * Simulator-only machinery: the kernel's module loader has no counterpart
 * in the shim. The parsing and storing calls the driver makes (params.h)
 * are in params.cpp.
 */
#include "device_objects.h"
#include "../params.h"
#include "../entry_points.h"
#include "main/module_info.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace sim::detail {

namespace {

enum class ParamType { boolean, uint, buffer_dim };

struct ParamDef {
	const char *name;
	ParamType type;
	u32 perm;
	const char *description;
	plat_kernel_param kp;
};

ParamDef g_params[] = {
	{"verbose", ParamType::boolean, MORVO_PARAM_VERBOSE_PERM, MORVO_PARAM_VERBOSE_DESC, {"verbose", &verbose}},
	{"capture_32bit", ParamType::boolean, MORVO_PARAM_CAPTURE_32BIT_PERM, MORVO_PARAM_CAPTURE_32BIT_DESC,
	 {"capture_32bit", &capture_32bit}},
	{"max_consumers", ParamType::uint, MORVO_PARAM_MAX_CONSUMERS_PERM, MORVO_PARAM_MAX_CONSUMERS_DESC,
	 {"max_consumers", &max_consumers}},
	{"g_buffer_bytes_dim", ParamType::buffer_dim, MORVO_PARAM_BUFFER_BYTES_DIM_PERM,
	 MORVO_PARAM_BUFFER_BYTES_DIM_DESC, {"g_buffer_bytes_dim", &g_buffer_bytes_dim}},
};

bool g_loaded = false;
u64 g_loaded_generation = 0;

ParamDef *find_param(std::string_view name)
{
	for (ParamDef &p : g_params)
		if (name == p.name)
			return &p;
	return nullptr;
}

/* kstrtobool: the first character decides; "on"/"of(f)" need the second. */
int parse_bool(const char *s, bool *out)
{
	if (!s)
		return -EINVAL;
	switch (s[0]) {
	case 'y': case 'Y': case 't': case 'T': case '1':
		*out = true;
		return 0;
	case 'n': case 'N': case 'f': case 'F': case '0':
		*out = false;
		return 0;
	case 'o': case 'O':
		if (s[1] == 'n' || s[1] == 'N') {
			*out = true;
			return 0;
		}
		if (s[1] == 'f' || s[1] == 'F') {
			*out = false;
			return 0;
		}
		return -EINVAL;
	default:
		return -EINVAL;
	}
}

int set_param(ParamDef &p, const char *val)
{
	switch (p.type) {
	case ParamType::boolean: {
		/* A bare name switches a bool on. */
		bool b = false;
		const int err = parse_bool(val ? val : "1", &b);
		if (err == 0)
			*static_cast<bool *>(p.kp.arg) = b;
		return err;
	}
	case ParamType::uint: {
		u64 v = 0;
		const int err = plat_kstrtoull(val, 0, &v);
		if (err)
			return err;
		if (v > UINT_MAX)
			return -ERANGE;
		*static_cast<unsigned int *>(p.kp.arg) = (unsigned int)v;
		return 0;
	}
	case ParamType::buffer_dim:
		if (!val)
			return -EINVAL;
		return set_g_buffer_bytes_dim(val, &p.kp);
	}
	return -EINVAL;
}

std::string get_param(const ParamDef &p)
{
	char buf[32];
	switch (p.type) {
	case ParamType::boolean:
		return *static_cast<const bool *>(p.kp.arg) ? "Y\n" : "N\n";
	case ParamType::uint:
		std::snprintf(buf, sizeof(buf), "%u\n", *static_cast<const unsigned int *>(p.kp.arg));
		return buf;
	case ParamType::buffer_dim:
		std::snprintf(buf, sizeof(buf), "%lu\n", *static_cast<const unsigned long *>(p.kp.arg));
		return buf;
	}
	return {};
}

bool loaded_now() { return g_loaded && g_loaded_generation == g_generation.load(); }

} // namespace

} // namespace sim::detail

namespace sim {

using namespace detail;

int load_module(std::string_view params)
{
	might_sleep("load_module");
	if (loaded_now())
		return -EEXIST;
	verbose = false;
	capture_32bit = MORVO_DEFAULT_CAPTURE_32BIT;
	max_consumers = MORVO_DEFAULT_MAX_CONSUMERS;
	g_buffer_bytes_dim = MORVO_DEFAULT_BUFFER_BYTES_DIM;

	std::string words(params);
	char *save = nullptr;
	for (char *w = strtok_r(words.data(), " \t\n", &save); w; w = strtok_r(nullptr, " \t\n", &save)) {
		char *eq = std::strchr(w, '=');
		const char *val = nullptr;
		if (eq) {
			*eq = '\0';
			val = eq + 1;
		}
		ParamDef *p = find_param(w);
		if (!p) {
			plat_log(PLAT_LOG_INFO, "morvo: unknown parameter '%s' ignored\n", w);
			continue;
		}
		const int err = set_param(*p, val);
		if (err) {
			plat_log(PLAT_LOG_ERR, "morvo: `%s' invalid for parameter `%s'\n", val ? val : "", w);
			return err;
		}
	}

	const int err = ploz_init();
	if (err)
		return err;
	g_loaded = true;
	g_loaded_generation = g_generation.load();
	return 0;
}

int unload_module()
{
	might_sleep("unload_module");
	if (!loaded_now())
		return -ENOENT;
	if (module_refs() != 0)
		return -EBUSY;
	ploz_exit();
	g_loaded = false;
	return 0;
}

bool module_loaded() { return loaded_now(); }

std::vector<std::pair<std::string, std::string>> module_info()
{
	return {
		{"name", MORVO_MODULE_NAME},
		{"version", MORVO_MODULE_VERSION},
		{"build_commit", MORVO_MODULE_BUILD_COMMIT},
		{"api_version", MORVO_MODULE_API_VERSION},
		{"schema_version", MORVO_MODULE_SCHEMA_VERSION},
		{"license", MORVO_MODULE_LICENSE},
		{"depends", ""},
	};
}

std::vector<ModuleParam> module_params()
{
	std::vector<ModuleParam> out;
	for (const ParamDef &p : g_params)
		out.push_back({p.name, p.perm, p.description});
	return out;
}

std::optional<std::string> read_param(std::string_view name)
{
	const ParamDef *p = find_param(name);
	if (!loaded_now() || !p)
		return std::nullopt;
	return get_param(*p);
}

int write_param(std::string_view name, std::string_view value)
{
	might_sleep("write_param");
	ParamDef *p = find_param(name);
	if (!loaded_now() || !p)
		return -ENOENT;
	if (!(p->perm & 0222))
		return -EACCES;
	const std::string text(value);
	return set_param(*p, text.c_str());
}

} // namespace sim
