/*
 * The kernel log: a printk-compatible formatter and the list of lines.
 *
 * Any context, any CPU. The formatter follows lib/vsprintf.c for what the
 * driver uses: C conversions with flags, width, precision and the h/hh/l/
 * ll/z/t qualifiers, %p as 16 zero-padded lower-case hex digits (the raw
 * pointer here, where the kernel would print a hash), %px, and the hex dump
 * %*ph (with its C, D and N separator variants), of at most 64 bytes. Lines
 * are stored under a lock, as printk serialises its ring too; with
 * MORVO_SIM_LOG=1 they are echoed to stderr.
 */
#include "world.h"
#include "../log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim::detail {

namespace {

void append_hex_dump(std::string &out, const u8 *p, int len, char sep)
{
	static const char digits[] = "0123456789abcdef";
	for (int i = 0; i < len; i++) {
		if (i && sep)
			out += sep;
		out += digits[p[i] >> 4];
		out += digits[p[i] & 15];
	}
}

void append_pointer(std::string &out, const void *p)
{
	char buf[20];
	std::snprintf(buf, sizeof(buf), "%016llx",
		      (unsigned long long)reinterpret_cast<plat_uptr>(p));
	out += buf;
}

bool is_alnum(char c)
{
	return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

std::string format_printk(const char *fmt, va_list ap)
{
	std::string out;
	const char *f = fmt;
	while (*f) {
		if (*f != '%') {
			out += *f++;
			continue;
		}
		const char *spec_start = f++;
		if (*f == '%') {
			out += '%';
			f++;
			continue;
		}
		std::string flags;
		while (*f && std::strchr("-+ #0", *f))
			flags += *f++;
		int width = -1;
		if (*f == '*') {
			width = va_arg(ap, int);
			if (width < 0) {
				flags += '-';
				width = -width;
			}
			f++;
		} else if (*f >= '0' && *f <= '9') {
			width = 0;
			while (*f >= '0' && *f <= '9')
				width = width * 10 + (*f++ - '0');
		}
		int precision = -1;
		if (*f == '.') {
			f++;
			if (*f == '*') {
				precision = va_arg(ap, int);
				f++;
			} else {
				precision = 0;
				while (*f >= '0' && *f <= '9')
					precision = precision * 10 + (*f++ - '0');
			}
			if (precision < 0)
				precision = 0;
		}
		int qual = 0; /* 'H' hh, 'h', 'l', 'L' ll, 'z', 't' */
		if (*f == 'h') {
			f++;
			qual = 'h';
			if (*f == 'h') {
				f++;
				qual = 'H';
			}
		} else if (*f == 'l') {
			f++;
			qual = 'l';
			if (*f == 'l') {
				f++;
				qual = 'L';
			}
		} else if (*f == 'L' || *f == 'j') {
			f++;
			qual = 'L';
		} else if (*f == 'z' || *f == 'Z' || *f == 't') {
			f++;
			qual = 'z';
		}

		/* The conversion prefix (flags, width, precision) rebuilt for the host formatter. */
		std::string conv_prefix = "%" + flags;
		if (width >= 0)
			conv_prefix += std::to_string(width);
		if (precision >= 0)
			conv_prefix += "." + std::to_string(precision);
		char buf[512];
		const char conv = *f ? *f++ : '\0';
		switch (conv) {
		case 'd':
		case 'i': {
			long long v;
			switch (qual) {
			case 'H': v = (signed char)va_arg(ap, int); break;
			case 'h': v = (short)va_arg(ap, int); break;
			case 'l': v = va_arg(ap, long); break;
			case 'L': v = va_arg(ap, long long); break;
			case 'z': v = va_arg(ap, long); break;
			default: v = va_arg(ap, int); break;
			}
			std::snprintf(buf, sizeof(buf), (conv_prefix + "lld").c_str(), v);
			out += buf;
			break;
		}
		case 'u':
		case 'x':
		case 'X':
		case 'o': {
			unsigned long long v;
			switch (qual) {
			case 'H': v = (unsigned char)va_arg(ap, unsigned int); break;
			case 'h': v = (unsigned short)va_arg(ap, unsigned int); break;
			case 'l': v = va_arg(ap, unsigned long); break;
			case 'L': v = va_arg(ap, unsigned long long); break;
			case 'z': v = va_arg(ap, unsigned long); break;
			default: v = va_arg(ap, unsigned int); break;
			}
			std::snprintf(buf, sizeof(buf), (conv_prefix + "ll" + conv).c_str(), v);
			out += buf;
			break;
		}
		case 'c':
			std::snprintf(buf, sizeof(buf), (conv_prefix + "c").c_str(), (char)va_arg(ap, int));
			out += buf;
			break;
		case 's': {
			const char *s = va_arg(ap, const char *);
			if (!s)
				s = "(null)";
			else if (reinterpret_cast<plat_uptr>(s) < PAGE_SIZE)
				s = "(efault)";
			const int need = std::snprintf(nullptr, 0, (conv_prefix + "s").c_str(), s);
			std::string tmp(need + 1, '\0');
			std::snprintf(tmp.data(), tmp.size(), (conv_prefix + "s").c_str(), s);
			tmp.resize(need);
			out += tmp;
			break;
		}
		case 'p': {
			const void *p = va_arg(ap, const void *);
			if (*f == 'h') {
				f++;
				char sep = ' ';
				if (*f == 'C') {
					sep = ':';
					f++;
				} else if (*f == 'D') {
					sep = '-';
					f++;
				} else if (*f == 'N') {
					sep = 0;
					f++;
				}
				if (width == 0)
					break;
				if (!p) {
					out += "(null)";
					break;
				}
				const int len = width > 0 ? (width < 64 ? width : 64) : 1;
				append_hex_dump(out, static_cast<const u8 *>(p), len, sep);
				break;
			}
			/* %px and every other extension: the pointer itself. */
			while (is_alnum(*f))
				f++;
			append_pointer(out, p);
			break;
		}
		case 'n':
			(void)va_arg(ap, void *); /* the kernel ignores %n */
			break;
		default:
			/* Unknown conversion: printed as it stands, as vsnprintf does. */
			out.append(spec_start, f);
			break;
		}
	}
	return out;
}

} // namespace sim::detail

namespace sim {

using namespace detail;

std::vector<LogLine> log_lines()
{
	std::lock_guard lock(g_world->log_lock);
	return g_world->log;
}

void clear_log()
{
	std::lock_guard lock(g_world->log_lock);
	g_world->log.clear();
}

size_t log_count(std::string_view text)
{
	std::lock_guard lock(g_world->log_lock);
	size_t n = 0;
	for (const LogLine &l : g_world->log)
		if (l.text.find(text) != std::string::npos)
			n++;
	return n;
}

bool log_contains(std::string_view text) { return log_count(text) != 0; }

std::string ptr_text(const void *p)
{
	std::string s;
	append_pointer(s, p);
	return s;
}

} // namespace sim

namespace sim::detail {

namespace {

void store_line(int level, const char *fmt, va_list ap, bool deferred)
{
	std::string text = format_printk(fmt, ap);
	static const bool echo = [] {
		const char *e = std::getenv("MORVO_SIM_LOG");
		return e && std::strcmp(e, "1") == 0;
	}();
	if (echo)
		std::fprintf(stderr, "<%d>%s", level, text.c_str());

	std::lock_guard lock(g_world->log_lock);
	g_world->log.push_back({level, std::move(text), deferred});
}

} // namespace

} // namespace sim::detail

extern "C" void plat_log(int level, const char *fmt, ...) noexcept
{
	using namespace sim::detail;
	/* printk may print to a console at once, which can wake the console
	 * owner: that takes a run-queue lock the scheduler already holds. */
	if (thread_state().rq_locked)
		fatal("plat_log inside sched_switch (run queue locked): \"%s\" needs plat_log_deferred", fmt);
	va_list ap;
	va_start(ap, fmt);
	store_line(level, fmt, ap, false);
	va_end(ap);
}

extern "C" void plat_log_deferred(int level, const char *fmt, ...) noexcept
{
	using namespace sim::detail;
	va_list ap;
	va_start(ap, fmt);
	store_line(level, fmt, ap, true);
	va_end(ap);
}
