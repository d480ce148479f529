/*
 * The random source of the simulated kernel: a splitmix64 stream, so that
 * every call (every module load) gets new bytes while a test run stays
 * reproducible. Called from module load only, under the loader's lock.
 */
#include "../random.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<plat_u64> g_state{0x6d6f72766f2d6b31ull};

plat_u64 next()
{
	plat_u64 z = g_state.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ull;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
	return z ^ (z >> 31);
}

} // namespace

void plat_get_random_bytes(void *buf, plat_size n) noexcept
{
	auto *out = static_cast<unsigned char *>(buf);
	while (n) {
		const plat_u64 v = next();
		const plat_size k = n < sizeof(v) ? n : sizeof(v);
		std::memcpy(out, &v, k);
		out += k;
		n -= k;
	}
}
