/*
 * Parsing and storing module parameter values: kstrtoull as the kernel
 * implements it (base 0 picks 16, 8 or 10 from the prefix, a leading '+'
 * and one trailing newline are accepted, overflow is -ERANGE), and the
 * store that param_set_ulong makes after its own parse.
 *
 * Any thread; the store is one relaxed word, since consumer creation reads
 * the value concurrently.
 */
#include "device_objects.h"
#include "../params.h"

#include <cctype>
#include <cerrno>

extern "C" {

int plat_kstrtoull(const char *s, plat_u32 base, plat_u64 *res) noexcept
{
	if (!s)
		return -EINVAL;
	if (*s == '+')
		s++;
	if (base == 0) {
		if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && std::isxdigit((unsigned char)s[2])) {
			base = 16;
			s += 2;
		} else if (s[0] == '0') {
			base = 8;
		} else {
			base = 10;
		}
	} else if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
		s += 2;
	}
	plat_u64 v = 0;
	const char *p = s;
	for (; *p; p++) {
		plat_u32 d;
		if (*p >= '0' && *p <= '9')
			d = *p - '0';
		else if (*p >= 'a' && *p <= 'z')
			d = *p - 'a' + 10;
		else if (*p >= 'A' && *p <= 'Z')
			d = *p - 'A' + 10;
		else
			break;
		if (d >= base)
			break;
		if (v > (~0ull - d) / base)
			return -ERANGE;
		v = v * base + d;
	}
	if (p == s)
		return -EINVAL;
	if (*p == '\n')
		p++;
	if (*p)
		return -EINVAL;
	*res = v;
	return 0;
}

void plat_param_store_ulong(const plat_kernel_param *kp, plat_u64 value) noexcept
{
	/* Consumer creation reads the value concurrently (one word, once). */
	__atomic_store_n(static_cast<unsigned long *>(kp->arg), (unsigned long)value, __ATOMIC_RELAXED);
}

} // extern "C"
