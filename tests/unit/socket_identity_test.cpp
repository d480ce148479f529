// The keyed hash that stands for a socket's kernel address in events: the
// SipHash-2-4 reference vector, and a key that changes with every load.
#include "ppm_events/socket_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(SocketIdentity, SipHashReferenceVector)
{
	/* Key 00 01 .. 0f, message 00 01 .. 07: the reference output
	 * 62 24 93 9a 79 f5 f5 93. */
	EXPECT_EQ(siphash24_u64(0x0706050403020100ull, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull),
		  0x93f5f5799a932462ull);
}

TEST(SocketIdentity, KeyedStableAndNewPerLoad)
{
	socket_identity_key_init();
	const u64 raw = 0xffff000012345678ull;
	const u64 a = socket_identity(raw);
	EXPECT_NE(a, raw);
	EXPECT_EQ(socket_identity(raw), a) << "stable while the key stands";
	EXPECT_NE(socket_identity(raw + 64), a);
	EXPECT_EQ(socket_identity(0), 0u) << "no socket stays 0";
	socket_identity_key_init();
	EXPECT_NE(socket_identity(raw), a) << "a new key at the next load";
}

} // namespace
