/*
 * Command-line parsing. Every value is checked here, so that a bad option
 * is a usage error (exit 2) before any device is touched.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>

#include "names.h"
#include "morvo_ioctl.h"

namespace capture {

namespace {

// Values start at 256, above any character, so one int from getopt_long tells a long-only option
// from a short letter; option_name() relies on that split.
enum LongOnly {
	OPT_TP = 256,
	OPT_SNAPLEN,
	OPT_DYNAMIC_SNAPLEN,
	OPT_SAMPLING,
	OPT_DROP_FAILED,
	OPT_FULLCAPTURE_PORTS,
	OPT_STATSD_PORT,
	OPT_DURATION,
	OPT_JSON,
	OPT_SIM,
	OPT_PROCLIST,
	OPT_VERSIONS,
	OPT_SCHEMA,
	OPT_DEV_DIR,
	OPT_TID,
	OPT_EVENT_NAME,
	OPT_STATS,
	OPT_ENV,
	OPT_CGROUPS,
	OPT_PORT,
	OPT_RAW_PATHS,
	OPT_TIME,
	OPT_TS_STRING,
	OPT_FAIL_ON_LOSS,
	OPT_KEEP_SELF,
	OPT_FRAMES,
	OPT_VERSION,
};

// The flag field is null throughout, so getopt_long returns the val. An entry whose val is a
// letter shares its case with the short option, and must agree with the short string in
// parse_options() on whether a value follows. The zero entry ends the table for getopt_long.
const option long_options[] = {
	{"event", required_argument, nullptr, 'e'},
	{"tp", required_argument, nullptr, OPT_TP},
	{"snaplen", required_argument, nullptr, OPT_SNAPLEN},
	{"dynamic-snaplen", no_argument, nullptr, OPT_DYNAMIC_SNAPLEN},
	{"sampling", required_argument, nullptr, OPT_SAMPLING},
	{"drop-failed", no_argument, nullptr, OPT_DROP_FAILED},
	{"fullcapture-ports", required_argument, nullptr, OPT_FULLCAPTURE_PORTS},
	{"statsd-port", required_argument, nullptr, OPT_STATSD_PORT},
	{"pid", required_argument, nullptr, 'p'},
	{"comm", required_argument, nullptr, 'c'},
	{"tid", required_argument, nullptr, OPT_TID},
	{"event-name", required_argument, nullptr, OPT_EVENT_NAME},
	{"write", required_argument, nullptr, 'w'},
	{"read", required_argument, nullptr, 'r'},
	{"stats", no_argument, nullptr, OPT_STATS},
	{"raw-paths", no_argument, nullptr, OPT_RAW_PATHS},
	{"port", required_argument, nullptr, OPT_PORT},
	{"count", required_argument, nullptr, 'n'},
	{"duration", required_argument, nullptr, OPT_DURATION},
	{"json", no_argument, nullptr, OPT_JSON},
	{"env", no_argument, nullptr, OPT_ENV},
	{"cgroups", no_argument, nullptr, OPT_CGROUPS},
	{"sim", no_argument, nullptr, OPT_SIM},
	{"proclist", no_argument, nullptr, OPT_PROCLIST},
	{"versions", no_argument, nullptr, OPT_VERSIONS},
	{"schema", no_argument, nullptr, OPT_SCHEMA},
	{"dev-dir", required_argument, nullptr, OPT_DEV_DIR},
	{"time", required_argument, nullptr, OPT_TIME},
	{"ts-string", no_argument, nullptr, OPT_TS_STRING},
	{"fail-on-loss", no_argument, nullptr, OPT_FAIL_ON_LOSS},
	{"keep-self", no_argument, nullptr, OPT_KEEP_SELF},
	{"frames", no_argument, nullptr, OPT_FRAMES},
	{"quiet", no_argument, nullptr, 'q'},
	{"version", no_argument, nullptr, OPT_VERSION},
	{"help", no_argument, nullptr, 'h'},
	{nullptr, 0, nullptr, 0},
};

/* A whole decimal number in [lo, hi]. */
bool parse_uint(const std::string &s, uint64_t lo, uint64_t hi, uint64_t *out)
{
	// strtoull would read an empty string as 0, and would accept a sign and wrap it: "-1" becomes
	// 2^64-1, which a range up to UINT64_MAX, as for --count, would let through.
	if (s.empty() || s[0] == '-' || s[0] == '+')
		return false;
	// strtoull reports overflow through errno but leaves it alone on success, so a stale value
	// would reject a good number.
	errno = 0;
	char *end = nullptr;
	const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
	// A nonzero *end means the digits stopped early, as in "80x". On failure *out is left as it
	// was.
	if (errno || *end || v < lo || v > hi)
		return false;
	*out = v;
	return true;
}

// Keeps empty pieces, so the result has at least one element: "1,,2" gives "1", "" and "2", and ""
// gives one empty string. Callers that parse numbers thus refuse a doubled or trailing separator,
// because parse_uint() rejects the empty piece.
std::vector<std::string> split(const std::string &s, char sep)
{
	std::vector<std::string> out;
	size_t start = 0;
	for (;;) {
		const size_t at = s.find(sep, start);
		out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
		if (at == std::string::npos)
			return out;
		// After a trailing separator, start equals the length; find() then returns npos and
		// substr() yields the last, empty piece.
		start = at + 1;
	}
}

// Appends to o->syscalls, so repeated -e options add up and duplicates stay. Returns an empty
// string on success, else the message; items before the bad one have been added by then.
std::string add_syscalls(const std::string &arg, Options *o)
{
	for (const std::string &item : split(arg, ',')) {
		uint64_t nr;
		// Numbers are tried first. One above the limit is not refused here but goes on to the name
		// lookup, whose message gives the range.
		if (parse_uint(item, 0, MORVO_SYSCALL_NR_MAX, &nr)) {
			o->syscalls.push_back((uint32_t)nr);
			continue;
		}
		// One name may stand for several native numbers; all of them are selected.
		const std::vector<uint32_t> nrs = morvo::syscalls_by_name(item);
		if (nrs.empty())
			return "unknown system call '" + item + "' (a name with events, or a number 0-511)";
		o->syscalls.insert(o->syscalls.end(), nrs.begin(), nrs.end());
	}
	// Reached only when every item was accepted, and each accepted item adds at least one number,
	// so the flag implies a list that is not empty.
	o->syscalls_given = true;
	return {};
}

// Works as add_syscalls() does, except that a name gives a single id, with a negative result for
// an unknown one.
std::string add_tracepoints(const std::string &arg, Options *o)
{
	for (const std::string &item : split(arg, ',')) {
		uint64_t id;
		if (parse_uint(item, 0, MORVO_TP_ID_MAX, &id)) {
			o->tracepoints.push_back((uint32_t)id);
			continue;
		}
		const int t = morvo::tracepoint_by_name(item);
		if (t < 0)
			return "unknown tracepoint '" + item + "'";
		o->tracepoints.push_back((uint32_t)t);
	}
	o->tracepoints_given = true;
	return {};
}

/* "--snaplen" for its option value, "-e" for a short one. */
std::string option_name(int c)
{
	// Looks up by val, so an option with a letter is reported by it even if typed in its long
	// form: "--event" comes back as "-e". The test of o.name keeps the closing entry from
	// matching.
	for (const option &o : long_options)
		if (o.name && o.val == c)
			return c < 256 ? std::string("-") + (char)c : std::string("--") + o.name;
	return "?";
}

} // namespace

void print_usage(FILE *f, const char *prog)
{
	// The text is a printf format with one conversion, for prog, so a literal percent sign added
	// to it must be doubled. The limits are written out and have to follow the checks in
	// parse_options().
	std::fprintf(f,
		"usage: %s [options]\n"
		"Captures events from the morvo driver and prints one line per event.\n"
		"\n"
		"selection:\n"
		"  -e, --event LIST          system calls by name or native number (default: all);\n"
		"                            without --tp only their enter and exit events\n"
		"      --tp LIST             tracepoints by name or id 0-8 (default: all hooked,\n"
		"                            or sys_enter,sys_exit with -e)\n"
		"      --snaplen N           payload bytes per buffer, 0-65000\n"
		"      --dynamic-snaplen     let the driver enlarge the snaplen by protocol\n"
		"      --sampling RATIO      keep 1/RATIO of the time (1, 2, 4, ... 128)\n"
		"      --drop-failed         do not record failed system calls\n"
		"      --fullcapture-ports A-B  capture whole payloads on these ports\n"
		"      --statsd-port P       the statsd port the snaplen rules know\n"
		"filters (applied here):\n"
		"  -p, --pid PID             only these processes or threads\n"
		"  -c, --comm NAME           only threads with this command name\n"
		"      --port LIST           only events with an address or tuple on these ports\n"
		"      --tid TID             only these threads\n"
		"      --event-name LIST     only events of these names (open, execve, procexit...)\n"
		"capture files:\n"
		"  -w, --write FILE          write the events to FILE (- = standard output): what\n"
		"                            each ring published, stored as it is, block by block;\n"
		"                            checked and put in order when the file is read\n"
		"      --frames              -w: one frame per event in time order (format 2, the\n"
		"                            form older readers read); also what -w writes with\n"
		"                            the filters, -n or --fail-on-loss\n"
		"  -r, --read FILE           read events from FILE (- = standard input) instead of\n"
		"                            the devices; the selection options, --duration,\n"
		"                            --keep-self and --dev-dir are for a live capture only\n"
		"stopping:\n"
		"  -n, --count N             stop after N printed events\n"
		"      --duration S          stop after S seconds\n"
		"output:\n"
		"      --json                one JSON object per line\n"
		"      --time abs|rel|raw    text lines: UTC date and time with nanoseconds (default),\n"
		"                            seconds since the capture start, or epoch nanoseconds\n"
		"      --ts-string           JSON: \"ts\" (epoch nanoseconds, above 2^53) as a string\n"
		"      --raw-paths           relative paths as recorded, not resolved against their dirfd\n"
		"      --env                 text lines: show the environment of exec events\n"
		"      --cgroups             text lines: show the cgroups of process events\n"
		"queries:\n"
		"      --proclist            list every thread with its CPU times\n"
		"      --versions            driver, API and schema versions\n"
		"      --schema              the event schema as JSON\n"
		"      --stats               per-CPU rates, drops and ring fill, every second\n"
		"other:\n"
		"      --sim                 run against the built-in simulated kernel and workload\n"
		"      --dev-dir DIR         where the morvoN devices are (default /dev)\n"
		"      --keep-self           keep the events of morvo-capture's own threads, and the\n"
		"                            context switches into them (left out by default)\n"
		"      --fail-on-loss        end with status 3 as soon as the driver loses an event\n"
		"  -q, --quiet               no summary on exit\n"
		"      --version             the tool's version\n"
		"  -h, --help                this text\n"
		"\n"
		"Lost events are told in the stream where they were seen: a line\n"
		"'TIME CPU LOST N events: category=count...' (JSON: {\"ts\", \"cpu\", \"lost\",\n"
		"\"drops\"}), also in capture files. A per-CPU summary of the rings' counters\n"
		"goes to standard error on exit.\n"
		"Exit status: 0 success, 1 runtime error (a failed write included), 2 usage\n"
		"error, 3 events lost (with --fail-on-loss).\n",
		prog);
}

// Returns an empty string on success, else the message that main() prints before exiting with
// status 2. *o is filled along the way, so after an error it is only partly set. Repeated options
// append where the field is a list; otherwise the last one wins. Checks between options wait until
// the loop ends, because options may come in any order.
std::string parse_options(int argc, char **argv, Options *o)
{
	// getopt keeps its position in globals: this starts the scan at the first argument. Clearing
	// opterr silences getopt's own messages, since the returned string replaces them.
	optind = 1;
	opterr = 0;
	int modes = 0;
	/* Options that steer the driver or the live run, for the -r check. */
	std::string live_only;
	for (;;) {
		// The leading colon makes getopt_long return ':' for a missing value instead of '?', which
		// keeps that case apart from an unknown option.
		const int c = getopt_long(argc, argv, ":e:p:c:n:w:r:hq", long_options, nullptr);
		if (c == -1)
			break;
		// Only notes the first such option, since a -r may still follow. With "--snaplen 100 --tp
		// 1 -r f" the message after the loop names --snaplen. Filters and -n are absent here
		// because they work on a file too.
		switch (c) {
		case 'e': case OPT_TP: case OPT_SNAPLEN: case OPT_DYNAMIC_SNAPLEN: case OPT_SAMPLING:
		case OPT_DROP_FAILED: case OPT_FULLCAPTURE_PORTS: case OPT_STATSD_PORT: case OPT_DURATION:
		case OPT_KEEP_SELF: case OPT_DEV_DIR:
			if (live_only.empty())
				live_only = option_name(c);
			break;
		default:
			break;
		}
		// optarg is null for an option without a value, and a std::string must not be built from a
		// null pointer.
		const std::string arg = optarg ? optarg : "";
		uint64_t v;
		std::string err;
		switch (c) {
		case 'e':
			err = add_syscalls(arg, o);
			break;
		case OPT_TP:
			err = add_tracepoints(arg, o);
			break;
		case OPT_SNAPLEN:
			if (!parse_uint(arg, 0, MORVO_MAX_SNAPLEN, &v))
				return "--snaplen takes a number from 0 to 65000";
			o->snaplen = (uint32_t)v;
			break;
		case OPT_DYNAMIC_SNAPLEN:
			o->dynamic_snaplen = true;
			break;
		case OPT_SAMPLING:
			// A power of two has one bit set, so v & (v - 1) clears it to 0: 64 & 63 is 0, while
			// 96 & 95 is 64 and is refused. Zero would pass the bit test; the lower bound of 1
			// stops it.
			if (!parse_uint(arg, 1, MORVO_MAX_SAMPLING_RATIO, &v) || (v & (v - 1)))
				return "--sampling takes a power of two from 1 to 128";
			o->sampling = (uint32_t)v;
			break;
		case OPT_DROP_FAILED:
			o->drop_failed = true;
			break;
		case OPT_FULLCAPTURE_PORTS: {
			const std::vector<std::string> ends = split(arg, '-');
			uint64_t a, b;
			// The size is tested first, so both pieces exist when read, and a > b is reached only
			// once both are set. "80" and "80-90-100" fail on the size, "-90" on its empty first
			// piece; "80-80" is a valid range of one port.
			if (ends.size() != 2 || !parse_uint(ends[0], 0, 65535, &a) || !parse_uint(ends[1], 0, 65535, &b) ||
			    a > b)
				return "--fullcapture-ports takes a range FIRST-LAST of ports, FIRST <= LAST";
			o->fullcapture_ports = std::make_pair((uint16_t)a, (uint16_t)b);
			break;
		}
		case OPT_STATSD_PORT:
			if (!parse_uint(arg, 0, 65535, &v))
				return "--statsd-port takes a port number 0-65535";
			o->statsd_port = (uint16_t)v;
			break;
		case 'p':
			for (const std::string &item : split(arg, ',')) {
				if (!parse_uint(item, 1, INT32_MAX, &v))
					return "--pid takes process or thread ids";
				o->pids.push_back((int64_t)v);
			}
			break;
		case 'c':
			if (arg.empty())
				return "--comm takes a command name";
			// Not split at commas, unlike the id lists: "a,b" is one name, and several names take
			// several -c options.
			o->comms.push_back(arg);
			break;
		case OPT_TID:
			for (const std::string &item : split(arg, ',')) {
				if (!parse_uint(item, 1, INT32_MAX, &v))
					return "--tid takes thread ids";
				o->tids.push_back((int64_t)v);
			}
			break;
		case OPT_EVENT_NAME:
			for (const std::string &item : split(arg, ',')) {
				if (!morvo::event_name_known(item))
					return "unknown event name '" + item + "'";
				o->event_names.push_back(item);
			}
			break;
		case 'w':
			if (arg.empty())
				return "--write takes a file name";
			o->write_path = arg;
			break;
		case 'r':
			if (arg.empty())
				return "--read takes a file name";
			o->read_path = arg;
			o->mode = Mode::read;
			modes++;
			break;
		case OPT_RAW_PATHS:
			o->raw_paths = true;
			break;
		case OPT_STATS:
			o->mode = Mode::stats;
			modes++;
			break;
		case OPT_PORT:
			for (const std::string &item : split(arg, ',')) {
				if (!parse_uint(item, 0, 65535, &v))
					return "--port takes port numbers 0-65535";
				o->ports.push_back((uint16_t)v);
			}
			break;
		case 'n':
			if (!parse_uint(arg, 1, UINT64_MAX, &v))
				return "--count takes a positive number";
			o->count = v;
			break;
		case OPT_DURATION: {
			char *end = nullptr;
			errno = 0;
			const double d = std::strtod(arg.c_str(), &end);
			// strtod accepts "inf" and "nan", and a NaN would slip past d <= 0, so isfinite() has
			// to catch it. An overflow such as "1e999" shows in errno.
			if (arg.empty() || errno || *end || !std::isfinite(d) || d <= 0)
				return "--duration takes a positive number of seconds";
			o->duration = d;
			break;
		}
		case OPT_JSON:
			o->json = true;
			break;
		case OPT_ENV:
			o->proc_format.env = true;
			break;
		case OPT_CGROUPS:
			o->proc_format.cgroups = true;
			break;
		case OPT_SIM:
			o->sim = true;
			break;
		case OPT_PROCLIST:
			o->mode = Mode::proclist;
			modes++;
			break;
		case OPT_VERSIONS:
			o->mode = Mode::versions;
			modes++;
			break;
		case OPT_SCHEMA:
			o->mode = Mode::schema;
			modes++;
			break;
		case OPT_DEV_DIR:
			if (arg.empty())
				return "--dev-dir takes a directory";
			o->dev_dir = arg;
			break;
		case OPT_TIME:
			if (arg == "abs")
				o->time = morvo::TimeFormat::absolute;
			else if (arg == "rel")
				o->time = morvo::TimeFormat::relative;
			else if (arg == "raw")
				o->time = morvo::TimeFormat::raw;
			else
				return "--time takes abs, rel or raw";
			break;
		case OPT_TS_STRING:
			o->ts_string = true;
			break;
		case OPT_FAIL_ON_LOSS:
			o->fail_on_loss = true;
			break;
		case OPT_KEEP_SELF:
			o->keep_self = true;
			break;
		case OPT_FRAMES:
			o->frames = true;
			break;
		case 'q':
			o->quiet = true;
			break;
		case OPT_VERSION:
			o->mode = Mode::version;
			// Returns at once, as help does below: later arguments are not looked at and the
			// checks after the loop are skipped. So "--stats --schema -h" prints the help, though
			// the two modes conflict; an error earlier on the line still comes first.
			return {};
		case 'h':
			o->mode = Mode::help;
			return {};
		case ':':
			// A required value can be missing only when the option is the last word, and optind
			// has already moved past it.
			return std::string("option ") + argv[optind - 1] + " needs a value";
		default:
			return std::string("unknown option ") + argv[optind - 1];
		}
		// Only -e and --tp leave their message in err; the other cases return theirs directly.
		if (!err.empty())
			return err;
	}
	if (optind < argc)
		return std::string("unexpected argument '") + argv[optind] + "'";
	// o->mode holds just the last mode given, so this must precede the checks below, which judge
	// by it. It counts occurrences, so the same mode given twice is refused as well.
	if (modes > 1)
		return "--read, --stats, --proclist, --versions and --schema are separate modes: give one";
	if (!o->write_path.empty() && o->mode != Mode::capture)
		return "--write goes with a capture from the devices (or --sim)";
	// An empty path can stand for "no -w" because the -w case refuses an empty name.
	if (o->frames && o->write_path.empty())
		return "--frames is a form of --write";
	if (o->mode == Mode::read && o->sim)
		return "--read takes its events from the file, not from --sim";
	if (o->mode == Mode::read && !live_only.empty())
		return live_only + " steers a live capture; a capture file is read as it was written";
#ifdef MORVO_NO_SIM
	// The option is still parsed in a build without the simulator. If it passed, main() would
	// ignore it and open the real devices.
	if (o->sim)
		return "--sim is not available in this build";
#endif
	return {};
}

} // namespace capture
