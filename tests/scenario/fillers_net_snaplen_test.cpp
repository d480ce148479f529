// The snaplen rules: the base length, raised with dynamic snaplen on by the
// full-capture port range, the metrics and DNS ports and the content of
// MySQL, PostgreSQL, MongoDB and HTTP traffic; and how the encoder applies
// the result to a payload.
#include "net_fixture.h"
#include "tables/event_types.h"

#include "ppm_events/val_to_ring.h"
#include "ppm_events/snaplen.h"
#include "ppm_events/dpi_lookahead.h"
#include "tables/arm64_syscalls.h"

namespace {

using namespace arm64;


// Most tests here skip the encoder: they install a socket on descriptor 3, adjust the capture's
// settings and ask compute_snaplen directly through snaplen_of. Settings and socket persist
// between calls within a test, so each step builds on the one before. Only WritePayloads sends
// real write calls through the whole path.
struct SnaplenTest : NetTest {
	/* Module load prepares the HTTP words; these tests load no module. */
	void SetUp() override
	{
		NetTest::SetUp();
		ASSERT_EQ(dpi_lookahead_init(), 0);
	}

	// Builds by hand the arguments a filler would get. The descriptor comes from a[0], and all the
	// arguments are copied as well, because for sendto and sendmsg the remote port may have to be
	// found through them. The payload is passed as a plain pointer, so no user memory has to be
	// set up for it.
	u32 snaplen_of(const std::string &payload, u32 event = PPME_WRITE_X, sim::SyscallArgs a = {3})
	{
		FillerArgs args = {};
		args.settings = &c->settings;
		args.event_type = event;
		args.snaplen_fd = (s32)a[0];
		std::memcpy(args.args, a.data(), sizeof(args.args));
		return compute_snaplen(&args, (const u8 *)payload.data(), (u32)payload.size());
	}

	// Uses descriptor 3, the one snaplen_of asks about by default, so the next call sees this
	// socket. The socket is returned so that a test can alter it further.
	std::shared_ptr<sim::Socket> tcp(u16 local_port, u16 remote_port)
	{
		return install(3, sim::inet4_socket(sim::SOCK_STREAM_TYPE, {"10.0.0.1", local_port},
						   {"10.0.0.2", remote_port}));
	}

	// Also fixes the base at 80, so in the tests below a result of 80 means that no rule raised
	// it.
	void dynamic(bool on = true)
	{
		c->settings.dynamic_snaplen = on;
		c->settings.snaplen = 80;
	}
};

// The opcode is the last of the four 32-bit words in the 16-byte header, at offset 12. The filler
// bytes before it match no HTTP word.
std::string mongo_header(u32 opcode)
{
	std::string h(16, '\x10');
	std::memcpy(h.data() + 12, &opcode, 4);
	return h;
}

TEST_F(SnaplenTest, ContentAndPortRules)
{
	// Ports 1 and 2 belong to no port rule, so in those rows the content alone decides. Binary
	// payloads with NULs inside are given an explicit length, since a plain literal would stop at
	// the first one. A 3306 port with only four bytes does not end the search: the same bytes give
	// 80 with remote port 40000 but 2000 with 27017.
	struct Case {
		const char *what;
		u16 local, remote;
		std::string payload;
		u32 expected;
	} cases[] = {
		{"HTTP request", 40000, 80, "GET /index.html HTTP/1.1", 2000},
		{"HTTP response", 80, 40000, "HTTP/1.1 200 OK", 2000},
		{"not a response", 443, 40000, "HTTPS is not HTTP", 80},
		{"other methods", 1, 2, "POST", 80},
		{"POST with a fifth byte", 1, 2, "POST ", 2000},
		{"OPTIONS", 1, 2, "OPTIONS *", 2000},
		{"PUT", 1, 2, "PUT /x", 2000},
		{"DELETE", 1, 2, "DELETE /x", 2000},
		{"TRACE", 1, 2, "TRACE /", 2000},
		{"CONNECT", 1, 2, "CONNECT h:443", 2000},
		{"HEAD", 1, 2, "HEAD /", 2000},
		{"lowercase", 1, 2, "get / HTTP/1.1", 80},
		{"statsd", 40000, 8125, "metric:1|c", 2000},
		{"statsd port is the remote one", 8125, 40000, "metric:1|c", 80},
		{"DNS query", 40000, 53, "\x12\x34\x01\x00", 512},
		{"DNS server side", 53, 40000, "\x12\x34\x81\x80", 80},
		{"MySQL command byte", 40000, 3306, std::string("\x21\x00\x00\x00\x03SELECT", 11), 2000},
		{"MySQL zero length bytes", 3306, 40000, std::string("ab\x00\x00xyz", 7), 2000},
		{"MySQL rule decides alone", 3306, 40000, "GET /abc", 80},
		{"MySQL needs five bytes", 40000, 3306, std::string("\x03\x00\x00\x00", 4), 80},
		{"five bytes and MongoDB port", 3306, 27017, std::string("\x03\x00\x00\x00", 4), 2000},
		{"PostgreSQL query", 40000, 5432, std::string("Q\0\0\0\x0eSEL", 8), 2000},
		{"PostgreSQL parse", 40000, 5432, std::string("P\0\0\0\x0eSEL", 8), 2000},
		{"PostgreSQL execute", 5432, 40000, std::string("E\0\0\0\x09xyz", 8), 2000},
		{"PostgreSQL startup", 40000, 5432, std::string("\0\0\0\x08\0\x03\0\0", 8), 2000},
		{"PostgreSQL other", 40000, 5432, "GET / HTTP", 80},
		{"MongoDB port", 40000, 27017, "anything", 2000},
		{"MongoDB opcode", 1, 2, mongo_header(2004), 2000},
		{"MongoDB reply", 1, 2, mongo_header(1), 2000},
		{"no MongoDB opcode", 1, 2, mongo_header(2008), 80},
	};
	dynamic();
	for (const Case &k : cases) {
		tcp(k.local, k.remote);
		EXPECT_EQ(snaplen_of(k.payload), k.expected) << k.what;
	}

	/* A statsd port of 0 switches the rule off: it must not match every
	 * socket without a remote port. */
	c->settings.statsd_port = 0;
	tcp(40000, 0);
	EXPECT_EQ(snaplen_of("metric:1|c"), 80u) << "statsd port 0";
	// The statsd rows above relied on this value.
	c->settings.statsd_port = 8125;

	// A base above the 2000 that HTTP earns has to survive. With it, switching dynamic snaplen off
	// changes nothing, so the base goes back to 80 below to make the switch visible.
	c->settings.snaplen = 4000;
	tcp(40000, 80);
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1"), 4000u) << "rules never lower the result";
	c->settings.dynamic_snaplen = false;
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1"), 4000u);
	c->settings.snaplen = 80;
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1"), 80u) << "dynamic snaplen off";
}

TEST_F(SnaplenTest, FullCaptureRange)
{
	dynamic();
	c->settings.fullcapture_port_range_start = 8000;
	c->settings.fullcapture_port_range_end = 8100;
	// Either port may match, and both ends of the range belong to it: 8000 and 8100 themselves
	// count.
	const std::pair<u16, u16> inside[] = {{8080, 40000}, {40000, 8080}, {8000, 1}, {1, 8100}};
	for (auto [l, r] : inside) {
		tcp(l, r);
		EXPECT_EQ(snaplen_of("x"), 16000u) << l << " " << r;
	}
	// One port just below the range and one just above: they enclose it, but neither lies in it.
	tcp(7999, 8101);
	EXPECT_EQ(snaplen_of("x"), 80u);
	c->settings.fullcapture_port_range_end = 0;
	tcp(8080, 8080);
	EXPECT_EQ(snaplen_of("x"), 80u) << "a range that ends at 0 is off";

	// Local sockets have ports 0: a range from 0 covers them.
	install(3, sim::unix_socket(sim::SOCK_STREAM_TYPE, "/run/a"));
	c->settings.fullcapture_port_range_start = 0;
	c->settings.fullcapture_port_range_end = 10;
	EXPECT_EQ(snaplen_of("x"), 16000u);
	// Port 0 would lie in a range from 0 to 0, yet an end of 0 still means off, so only the HTTP
	// content raises the result.
	c->settings.fullcapture_port_range_end = 0;
	EXPECT_EQ(snaplen_of("GET / HTTP/1.1"), 2000u) << "HTTP over a local socket";
}

// An unconnected socket's remote port is the one the call names.
TEST_F(SnaplenTest, RemotePortFromTheCall)
{
	dynamic();
	// No remote address is given, so the port has to come from the call's own address argument.
	install(3, sim::inet4_socket(sim::SOCK_DGRAM_TYPE, {"0.0.0.0", 40000}));
	put(SOCKADDR_ADDR, sockaddr_in4("10.0.0.1", 53));
	EXPECT_EQ(snaplen_of("q", PPME_SENDTO_X, {3, DATA_ADDR, 1, 0, SOCKADDR_ADDR, 16}), 512u);
	EXPECT_EQ(snaplen_of("q", PPME_SENDTO_X, {3, DATA_ADDR, 1, 0, UNMAPPED_ADDR, 16}), 80u) << "unreadable address";
	// The arguments are those of the sendto that gave 512; only the event type differs, and it
	// decides whether an address is looked for.
	EXPECT_EQ(snaplen_of("q", PPME_WRITE_X, {3, DATA_ADDR, 1, 0, SOCKADDR_ADDR, 16}), 80u) << "write names no address";

	// A 64-bit message header whose first eight bytes point to the address. Everything else, the
	// name length included, stays zero, and the port is still found.
	u8 hdr[56] = {};
	std::memcpy(hdr, &SOCKADDR_ADDR, 8);
	put(0x50000, std::string((const char *)hdr, 56));
	EXPECT_EQ(snaplen_of("q", PPME_SENDMSG_X, {3, 0x50000}), 512u);
	EXPECT_EQ(snaplen_of("q", PPME_SENDMSG_X, {3, UNMAPPED_ADDR}), 80u) << "unreadable header";

	install(3, sim::inet6_socket(sim::SOCK_DGRAM_TYPE, {"::", 40000}));
	put(SOCKADDR_ADDR, sockaddr_in6_("::1", 53));
	EXPECT_EQ(snaplen_of("q", PPME_SENDTO_X, {3, DATA_ADDR, 1, 0, SOCKADDR_ADDR, 28}), 512u);

	// The socket is connected to port 80 while the call names port 53. Had the call's port been
	// used, the result would be 512.
	tcp(40000, 80);
	put(SOCKADDR_ADDR, sockaddr_in4("10.0.0.1", 53));
	EXPECT_EQ(snaplen_of("q", PPME_SENDTO_X, {3, DATA_ADDR, 1, 0, SOCKADDR_ADDR, 16}), 80u) << "a connected port wins";
}

TEST_F(SnaplenTest, NoSocketNoRaise)
{
	dynamic();
	// The payload is HTTP and the range reaches the highest port, so a result of 80 shows that the
	// missing socket stopped the rules.
	c->settings.fullcapture_port_range_end = 0xffff;
	const std::string http = "GET / HTTP/1.1";
	EXPECT_EQ(snaplen_of(http, PPME_WRITE_X, {(u64)-1}), 80u) << "no descriptor";
	sim::install_non_socket(proc, 3);
	EXPECT_EQ(snaplen_of(http), 80u) << "a regular file";
	tcp(1, 2)->has_sk = false;
	EXPECT_EQ(snaplen_of(http), 80u) << "no protocol socket";
}

// Through the encoder: the rules see the first 16 bytes of a user payload,
// and a payload of at most 16 bytes is taken whole.
TEST_F(SnaplenTest, WritePayloads)
{
	tcp(40000, 80);
	// The request line with its line break is 19 bytes, so the payload is exactly 10000 bytes,
	// well above both limits tested here.
	const std::string request = "GET /big HTTP/1.1\r\n" + std::string(10000 - 19, 'h');
	put(DATA_ADDR, request);
	Event e = call(NR_WRITE, {3, DATA_ADDR, request.size()}, (long)request.size());
	EXPECT_EQ(e.params[1].size(), 80u);

	c->settings.dynamic_snaplen = true;
	e = call(NR_WRITE, {3, DATA_ADDR, request.size()}, (long)request.size());
	EXPECT_EQ(e.params[1].size(), 2000u);
	EXPECT_EQ(std::string(e.params[1].begin(), e.params[1].begin() + 8), "GET /big");

	// With a base of 0 and no rules, nothing but the short-payload exception can let the twelve
	// bytes through.
	c->settings.snaplen = 0;
	c->settings.dynamic_snaplen = false;
	put(DATA_ADDR, "twelve bytes");
	e = call(NR_WRITE, {3, DATA_ADDR, 12}, 12);
	EXPECT_EQ(e.params[1].size(), 12u) << "short payloads are taken whole";
}

} // namespace
