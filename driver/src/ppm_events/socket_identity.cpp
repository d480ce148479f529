/*
 * The keyed hash of socket identities (see socket_identity.h): SipHash-2-4
 * of the 8-byte address under a 128-bit key.
 */
#include "socket_identity.h"
#include "../platform/atomic.h"
#include "../platform/random.h"

namespace {

/* Written once at module load, before any probe can read it. */
constinit u64 g_identity_key[2] = {0, 0};

constexpr u64 rotl(u64 x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
	u64 v0, v1, v2, v3;
	void round()
	{
		v0 += v1;
		v1 = rotl(v1, 13);
		v1 ^= v0;
		v0 = rotl(v0, 32);
		v2 += v3;
		v3 = rotl(v3, 16);
		v3 ^= v2;
		v0 += v3;
		v3 = rotl(v3, 21);
		v3 ^= v0;
		v2 += v1;
		v1 = rotl(v1, 17);
		v1 ^= v2;
		v2 = rotl(v2, 32);
	}
};

} // namespace

u64 siphash24_u64(u64 m, u64 k0, u64 k1)
{
	SipState s = {k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
		      k1 ^ 0x7465646279746573ull};
	const u64 blocks[2] = {m, 8ull << 56}; /* the word, then the length byte */
	for (u64 b : blocks) {
		s.v3 ^= b;
		s.round();
		s.round();
		s.v0 ^= b;
	}
	s.v2 ^= 0xff;
	for (int i = 0; i < 4; i++)
		s.round();
	return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

void socket_identity_key_init() { plat_get_random_bytes(g_identity_key, sizeof(g_identity_key)); }

u64 socket_identity(u64 raw)
{
	if (!raw)
		return 0;
	const u64 h = siphash24_u64(raw, PLAT_READ_ONCE(g_identity_key[0]), PLAT_READ_ONCE(g_identity_key[1]));
	return h ? h : 1;
}
