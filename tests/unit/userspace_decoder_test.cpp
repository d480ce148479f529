// The user-space decoder: every parameter type decoded from its wire form,
// malformed and truncated values reported without reading past their
// length (the bytes sit right before an inaccessible page), and a round
// trip of every schema row through the driver's own encoder.
#include "sim_fixture.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "decoder.h"
#include "tables/event_types.h"
#include "main/consumer.h"
#include "ppm_events/val_to_ring.h"
#include "ppm_events/snaplen.h"
#include "tables/name_tables.h"

namespace {

using morvo::ValueKind;

/* Bytes placed so that the first byte past them is a PROT_NONE page. */
class GuardedBytes {
public:
	// Maps two pages and takes all access from the second, so a read one byte past the placed data
	// faults at once instead of passing unnoticed. This counts on 4096-byte pages, as mprotect
	// needs an aligned address. The checks are EXPECT because ASSERT cannot be used in a
	// constructor.
	GuardedBytes()
	{
		m_base = (u8 *)mmap(nullptr, 2 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		EXPECT_NE(m_base, MAP_FAILED);
		EXPECT_EQ(mprotect(m_base + 4096, 4096, PROT_NONE), 0);
	}
	~GuardedBytes() { munmap(m_base, 2 * 4096); }

	// Puts the bytes so that the last one is at the end of the first page. Each call writes over
	// the bytes of the one before, so a value whose views point into an earlier span must be
	// checked before the next call. An empty input gives an empty span at the guard page itself.
	std::span<const u8> place(const std::vector<u8> &b)
	{
		EXPECT_LE(b.size(), 4096u);
		u8 *at = m_base + 4096 - b.size();
		// An empty vector may have a null data pointer, which memcpy must not be given even for
		// zero bytes.
		if (!b.empty())
			std::memcpy(at, b.data(), b.size());
		return std::span<const u8>(at, b.size());
	}

private:
	u8 *m_base = nullptr;
};

// Takes the low n bytes of v, lowest first, so n may be at most 8. le(0x1234, 2) gives 0x34, 0x12,
// and n of 0 gives an empty vector.
std::vector<u8> le(u64 v, size_t n)
{
	std::vector<u8> b(n);
	if (n)
		std::memcpy(b.data(), &v, n);
	return b;
}

std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts)
{
	std::vector<u8> out;
	for (const auto &p : parts)
		out.insert(out.end(), p.begin(), p.end());
	return out;
}

// Keeps zero bytes inside the string and adds none at its end. Callers that want a terminator pass
// a string with an explicit length.
std::vector<u8> str(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

// Finds a real schema parameter of the type, so that the decoder sees its name and table. The
// second argument is true for the types whose tests look at that table.
const ParamInfo &schema_param(s32 type)
{
	auto where = find_param_of_type(type, type == PARAM_DYNAMIC || type == PARAM_FLAGS32 ||
						      type == PARAM_ENUM8 || type == PARAM_MODE);
	EXPECT_TRUE(where) << "no schema parameter of type " << type;
	return g_event_info[where->first].params[where->second];
}

/* A record with the given parameter bytes for an event of the schema. */
std::vector<u8> record(u16 type, const std::vector<std::vector<u8>> &params, s64 len_delta = 0, int nparams = -1)
{
	// nparams of -1 means as many as there are values. Another number makes the header claim a
	// different count, and len_delta makes the length field differ from the true size; both exist
	// to build records that contradict themselves.
	const u32 n = nparams >= 0 ? (u32)nparams : (u32)params.size();
	std::vector<u8> lens, data;
	for (const auto &p : params) {
		const auto l = le(p.size(), 2);
		lens.insert(lens.end(), l.begin(), l.end());
		data.insert(data.end(), p.begin(), p.end());
	}
	// Fits the slots to the claimed count: missing ones become zero and surplus ones are cut off.
	lens.resize(2 * n);
	const u32 len = (u32)(MORVO_EVENT_HEADER_LEN + lens.size() + data.size() + len_delta);
	// The header is 8 + 8 + 4 + 2 + 4 = 26 bytes: time, thread, length, type and parameter count.
	// Tests that patch single bytes count from this layout.
	return cat({le(1234, 8), le(99, 8), le(len, 4), le(type, 2), le(n, 4), lens, data});
}

/* Decodes `bytes` as the first schema parameter of the type, inside a
 * record whose earlier parameters are all-ones bytes and whose later ones
 * are empty, so that the value ends the record; the result's views point
 * into `g`. Whether the schema has such a parameter at all is *found. */
morvo::Value decode_in_record(GuardedBytes &g, s32 type, const std::vector<u8> &bytes, bool *found)
{
	const auto where = find_param_of_type(type);
	*found = where.has_value();
	// A type that no event uses is not a failure; the caller sees *found and skips it.
	if (!where)
		return {};
	const EventInfo &info = g_event_info[where->first];
	std::vector<std::vector<u8>> params(info.nparams);
	// All-ones bytes just before the value make a read that starts too early visible in the
	// result. Three bytes fit none of the fixed widths, yet a bad earlier parameter must not stop
	// decode_event or shift the later ones.
	for (u32 i = 0; i < where->second; i++)
		params[i] = std::vector<u8>(3, 0xff);
	params[where->second] = bytes;
	morvo::DecodedEvent ev;
	EXPECT_EQ(morvo::decode_event(g.place(record((u16)where->first, params)), &ev), 0);
	EXPECT_EQ(ev.params.size(), info.nparams);
	// The index is checked again because the EXPECT above does not stop the function when the
	// count is wrong.
	return where->second < ev.params.size() ? ev.params[where->second] : morvo::Value{};
}

// Each type is decoded at its exact width, one byte short and one byte over, first alone and then
// inside a record. u holds the wire bits without sign extension and i the signed reading: an INT8
// of 0xff gives u of 0xff and i of -1.
TEST(Decoder, FixedWidthTypesDecodeSignedAndUnsigned)
{
	struct Case {
		s32 type;
		u64 wire;
		size_t width;
		ValueKind kind;
		s64 i;
		u64 u;
	} cases[] = {
		{PARAM_INT8, 0xff, 1, ValueKind::sint, -1, 0xff},
		{PARAM_INT16, 0x8000, 2, ValueKind::sint, -32768, 0x8000},
		{PARAM_INT32, 0xfffffffe, 4, ValueKind::sint, -2, 0xfffffffe},
		{PARAM_INT64, 0x8000000000000000ull, 8, ValueKind::sint, INT64_MIN, 0x8000000000000000ull},
		{PARAM_UINT8, 200, 1, ValueKind::uint, -56, 200},
		{PARAM_UINT16, 0xfffe, 2, ValueKind::uint, -2, 0xfffe},
		{PARAM_UINT32, 0xffffffff, 4, ValueKind::uint, -1, 0xffffffff},
		{PARAM_UINT64, ~0ull, 8, ValueKind::uint, -1, ~0ull},
		{PARAM_ERRNO, (u64)-2, 8, ValueKind::sint, -2, (u64)-2},
		{PARAM_FD, (u64)-100, 8, ValueKind::sint, -100, (u64)-100},
		{PARAM_PID, 4242, 8, ValueKind::sint, 4242, 4242},
		{PARAM_SIGNAL, 9, 1, ValueKind::uint, 9, 9},
		{PARAM_SYSCALLID, 0x1234, 2, ValueKind::uint, 0x1234, 0x1234},
		{PARAM_RELTIME, 1000000, 8, ValueKind::uint, 1000000, 1000000},
		{PARAM_ABSTIME, 1700000000000000000ull, 8, ValueKind::uint, 1700000000000000000ll, 1700000000000000000ull},
		{PARAM_UID, 0xfffffffe, 4, ValueKind::uint, -2, 0xfffffffe},
		{PARAM_GID, 1000, 4, ValueKind::uint, 1000, 1000},
		{PARAM_SIGSET, 0x80000001, 4, ValueKind::uint, (s32)0x80000001, 0x80000001},
	};
	GuardedBytes g;
	for (const Case &c : cases) {
		const ParamInfo p{"x", (ParamType)c.type, FMT_DEC};
		const morvo::Value v = morvo::decode_param(p, g.place(le(c.wire, c.width)));
		EXPECT_EQ(v.kind, c.kind) << "type " << c.type;
		EXPECT_EQ(v.u, c.u) << "type " << c.type;
		// i is compared for signed kinds only; in the other rows that column is filled in but not
		// tested.
		if (c.kind == ValueKind::sint) {
			EXPECT_EQ(v.i, c.i) << "type " << c.type;
		}

		/* One byte short, and one byte over, are malformed, not misread. */
		const morvo::Value shorter = morvo::decode_param(p, g.place(le(c.wire, c.width - 1 ? c.width - 1 : 0)));
		// One byte taken from a one-byte type leaves nothing, and that counts as empty, not
		// malformed.
		if (c.width > 1) {
			EXPECT_EQ(shorter.kind, ValueKind::malformed) << "type " << c.type;
			EXPECT_EQ(shorter.raw.size(), c.width - 1);
		}
		// The extra byte is a zero above the value, so a decoder that ignored the length would
		// still get the right number. Only the length can give it away.
		std::vector<u8> longer = le(c.wire, c.width);
		longer.push_back(0);
		EXPECT_EQ(morvo::decode_param(p, g.place(longer)).kind, ValueKind::malformed) << "type " << c.type;

		/* The same inside a record, where integers take a path of their
		 * own: none of the bytes before the value may leak into it. */
		bool found;
		const morvo::Value in_rec = decode_in_record(g, c.type, le(c.wire, c.width), &found);
		if (!found)
			continue;
		EXPECT_EQ(in_rec.kind, c.kind) << "type " << c.type << " in a record";
		EXPECT_EQ(in_rec.u, c.u) << "type " << c.type << " in a record";
		if (c.kind == ValueKind::sint) {
			EXPECT_EQ(in_rec.i, c.i) << "type " << c.type << " in a record";
		}
		// The slot and the record length agree with the longer value here, so the width of the
		// type is the one thing wrong.
		EXPECT_EQ(decode_in_record(g, c.type, longer, &found).kind, ValueKind::malformed) << "type " << c.type;
		if (c.width > 1) {
			EXPECT_EQ(decode_in_record(g, c.type, le(c.wire, c.width - 1), &found).kind, ValueKind::malformed)
				<< "type " << c.type;
		}
	}
}

// Absence is decided by the length alone, before the type, the table or a selector is looked at.
TEST(Decoder, EmptyParametersOfEveryTypeAreEmpty)
{
	for (s32 t : {PARAM_INT32, PARAM_STRING, PARAM_BYTES, PARAM_SOCKADDR, PARAM_SOCKTUPLE, PARAM_FDLIST,
		      PARAM_FLAGS32, PARAM_DYNAMIC}) {
		const morvo::Value v = morvo::decode_param(schema_param(t), {});
		EXPECT_EQ(v.kind, ValueKind::empty) << "type " << t;
	}
}

TEST(Decoder, FlagsAndEnumsCarryTheirSchemaTables)
{
	GuardedBytes g;
	const ParamInfo &flags = schema_param(PARAM_FLAGS32);
	// Two separate bits are set. The whole word must stay in u, with the table beside it for
	// whoever prints the names.
	morvo::Value v = morvo::decode_param(flags, g.place(le(0x1001, 4)));
	EXPECT_EQ(v.kind, ValueKind::flags);
	EXPECT_EQ(v.names, flags.info.names);
	EXPECT_EQ(v.u, 0x1001u);

	const ParamInfo &mode = schema_param(PARAM_MODE);
	// Octal 0755. A mode is decoded as a flag word with its own table, not as a kind of its own.
	v = morvo::decode_param(mode, g.place(le(0755, 4)));
	EXPECT_EQ(v.kind, ValueKind::flags);
	EXPECT_EQ(v.names, mode.info.names);

	const ParamInfo &en = schema_param(PARAM_ENUM8);
	v = morvo::decode_param(en, g.place(le(2, 1)));
	EXPECT_EQ(v.kind, ValueKind::enumeration);
	EXPECT_EQ(v.names, en.info.names);

	/* A flag word without a table is a plain number. */
	const ParamInfo bare{"x", PARAM_FLAGS16, FMT_HEX};
	EXPECT_EQ(morvo::decode_param(bare, g.place(le(3, 2))).kind, ValueKind::uint);
}

TEST(Decoder, StringsStopAtTheirNulOrTheirLength)
{
	GuardedBytes g;
	// The three text types share one rule: the text ends at the first NUL or at the length,
	// whichever comes first. The 12 bytes of the path give 11 characters, and six bytes with a NUL
	// in third place give "ab".
	for (s32 t : {PARAM_STRING, PARAM_FSPATH, PARAM_FSRELPATH}) {
		const ParamInfo p{"s", (ParamType)t, FMT_NA};
		EXPECT_EQ(morvo::decode_param(p, g.place(str(std::string("/etc/passwd\0", 12)))).text, "/etc/passwd");
		EXPECT_EQ(morvo::decode_param(p, g.place(str(std::string("ab\0cd\0", 6)))).text, "ab");
		// The last byte is right before the guard page, so a search for a NUL that ignored the
		// length would fault.
		const morvo::Value cut = morvo::decode_param(p, g.place(str("no-nul")));
		EXPECT_EQ(cut.kind, ValueKind::string);
		EXPECT_EQ(cut.text, "no-nul") << "a string cut without its NUL ends at the length";
	}
	const ParamInfo bytes{"data", PARAM_BYTES, FMT_NA};
	// A zero byte does not end a byte buffer; all four bytes have to come back.
	const morvo::Value b = morvo::decode_param(bytes, g.place({0, 1, 2, 0xff}));
	EXPECT_EQ(b.kind, ValueKind::bytes);
	EXPECT_EQ(b.raw.size(), 4u);
}

TEST(Decoder, SocketAddresses)
{
	GuardedBytes g;
	const ParamInfo &p = schema_param(PARAM_SOCKADDR);

	// Family 2, four address bytes, then the port with its low byte first: 0x50, 0x00 is 80. That
	// makes exactly 7 bytes.
	morvo::Value v = morvo::decode_param(p, g.place({2, 127, 0, 0, 1, 0x50, 0x00}));
	ASSERT_EQ(v.kind, ValueKind::sockaddr);
	EXPECT_EQ(v.addr().family, morvo::FAMILY_INET);
	// The address is kept in one object so that both iterators below come from the same array.
	const morvo::SockAddr four = v.addr();
	EXPECT_EQ(std::vector<u8>(four.addr.begin(), four.addr.begin() + 4), (std::vector<u8>{127, 0, 0, 1}));
	EXPECT_EQ(v.addr().port, 80);

	// Family 10, sixteen address bytes ending in 1, then 0xbb, 0x01, which is port 443: 19 bytes
	// in all.
	std::vector<u8> six = {10};
	for (int i = 0; i < 15; i++)
		six.push_back(0);
	six.push_back(1);
	six.push_back(0xbb);
	six.push_back(0x01);
	v = morvo::decode_param(p, g.place(six));
	ASSERT_EQ(v.kind, ValueKind::sockaddr);
	EXPECT_EQ(v.addr().family, morvo::FAMILY_INET6);
	EXPECT_EQ(v.addr().addr[15], 1);
	EXPECT_EQ(v.addr().port, 443);

	// Family 1 is followed by the path and its NUL, so its length varies, and a lone NUL is a
	// valid empty path.
	v = morvo::decode_param(p, g.place(cat({{1}, str(std::string("/run/sock\0", 10))})));
	ASSERT_EQ(v.kind, ValueKind::sockaddr);
	EXPECT_EQ(v.addr().path, "/run/sock");
	v = morvo::decode_param(p, g.place({1, 0}));
	EXPECT_EQ(v.kind, ValueKind::sockaddr);
	EXPECT_EQ(v.addr().path, "") << "an unnamed local address";

	struct Bad {
		std::vector<u8> bytes;
		const char *why;
	} bad[] = {{{2, 127, 0, 0, 1, 0x50}, "IPv4 one byte short"},
		   {{10, 0, 0, 0}, "IPv6 truncated"},
		   {{2, 1, 2, 3, 4, 5, 6, 7}, "IPv4 with a trailing byte"},
		   {{99, 1, 2}, "unknown family"}};
	for (const Bad &b : bad) {
		v = morvo::decode_param(p, g.place(b.bytes));
		EXPECT_EQ(v.kind, ValueKind::malformed) << b.why;
		EXPECT_EQ(v.raw.size(), b.bytes.size()) << b.why;
		// Family 0 shows that no half-filled address is left behind. The raw bytes are still kept,
		// so a printer can show them.
		EXPECT_EQ(v.addr().family, 0) << b.why << ": no address is read out of a malformed one";
	}
}

TEST(Decoder, SocketTuples)
{
	GuardedBytes g;
	const ParamInfo &p = schema_param(PARAM_SOCKTUPLE);

	// One family byte, then address and port for the source and again for the destination: 1 + 4 +
	// 2 + 4 + 2 = 13 bytes.
	morvo::Value v = morvo::decode_param(
		p, g.place(cat({{2, 10, 0, 0, 1}, le(40000, 2), {10, 0, 0, 2}, le(53, 2)})));
	ASSERT_EQ(v.kind, ValueKind::socktuple);
	EXPECT_EQ(v.tuple().src[0], 10);
	EXPECT_EQ(v.tuple().src[3], 1);
	EXPECT_EQ(v.tuple().sport, 40000);
	EXPECT_EQ(v.tuple().dst[3], 2);
	EXPECT_EQ(v.tuple().dport, 53);

	std::vector<u8> a6(16, 0), b6(16, 0);
	a6[15] = 1;
	// The destination is an IPv4 address mapped into IPv6. It must stay in its 16-byte form, with
	// 192 at index 12.
	b6[10] = b6[11] = 0xff;
	b6[12] = 192;
	v = morvo::decode_param(p, g.place(cat({{10}, a6, le(1, 2), b6, le(2, 2)})));
	ASSERT_EQ(v.kind, ValueKind::socktuple);
	EXPECT_EQ(v.tuple().src[15], 1);
	EXPECT_EQ(v.tuple().dst[12], 192);
	EXPECT_EQ(v.tuple().sport, 1);
	EXPECT_EQ(v.tuple().dport, 2);

	// A local tuple has two 8-byte ids in place of addresses and ports, then the path.
	v = morvo::decode_param(p, g.place(cat({{1}, le(0xaaaa, 8), le(0xbbbb, 8), str(std::string("/srv\0", 5))})));
	ASSERT_EQ(v.kind, ValueKind::socktuple);
	EXPECT_EQ(v.tuple().src_id, 0xaaaau);
	EXPECT_EQ(v.tuple().dst_id, 0xbbbbu);
	EXPECT_EQ(v.tuple().path, "/srv");

	// The first three are one byte short of the least their family needs: 12 of 13, 36 of 37 and
	// 16 of 17. The last has a family the decoder does not know.
	for (const std::vector<u8> &bad :
	     {cat({{2}, std::vector<u8>(11, 0)}), cat({{10}, std::vector<u8>(35, 0)}),
	      cat({{1}, std::vector<u8>(15, 0)}), std::vector<u8>{7, 0, 0}}) {
		v = morvo::decode_param(p, g.place(bad));
		EXPECT_EQ(v.kind, ValueKind::malformed) << "length " << bad.size();
		EXPECT_EQ(v.tuple().family, 0) << "length " << bad.size();
	}
}

TEST(Decoder, DescriptorLists)
{
	GuardedBytes g;
	const ParamInfo &p = schema_param(PARAM_FDLIST);
	// A two-byte count, then 10 bytes for each entry, 8 for the descriptor and 2 for its flags, so
	// two entries take 22 bytes.
	morvo::Value v = morvo::decode_param(p, g.place(cat({le(2, 2), le((u64)-1, 8), le(0, 2), le(7, 8), le(0x5, 2)})));
	ASSERT_EQ(v.kind, ValueKind::fdlist);
	ASSERT_EQ(v.fd_count, 2);
	EXPECT_EQ(v.fd_entry(0).fd, -1);
	EXPECT_EQ(v.fd_entry(1).fd, 7);
	EXPECT_EQ(v.fd_entry(1).flags, 5);
	EXPECT_EQ(v.fd_entry(2).fd, 0) << "past the count";

	// A count of zero is a present but empty list, which differs from a parameter with no bytes at
	// all.
	v = morvo::decode_param(p, g.place(le(0, 2)));
	EXPECT_EQ(v.kind, ValueKind::fdlist);
	EXPECT_EQ(v.fd_count, 0);

	/* A count that promises more entries than the length holds. */
	v = morvo::decode_param(p, g.place(cat({le(3, 2), le(1, 8), le(1, 2)})));
	EXPECT_EQ(v.kind, ValueKind::malformed);
	EXPECT_EQ(v.fd_count, 0);
	// One byte is too short even for the count. The case after it holds one whole entry and a byte
	// too many, and is refused as well.
	EXPECT_EQ(morvo::decode_param(p, g.place({1})).kind, ValueKind::malformed);
	EXPECT_EQ(morvo::decode_param(p, g.place(cat({le(1, 2), le(1, 8), le(1, 2), {0}}))).kind,
		  ValueKind::malformed);
}

TEST(Decoder, DynamicParametersFollowTheirSelector)
{
	GuardedBytes g;
	const ParamInfo &p = schema_param(PARAM_DYNAMIC);
	ASSERT_GT(p.ninfo, 1);
	// Walks the rows of the table. The first byte selects the row and the rest must fit that row's
	// type.
	for (u8 sel = 0; sel < p.ninfo; sel++) {
		const ParamInfo &row = p.info.dynamic[sel];
		std::vector<u8> value;
		switch (row.type) {
		case PARAM_STRING: value = str(std::string("key\0", 4)); break;
		case PARAM_BYTES: value = {1, 2, 3}; break;
		case PARAM_SIGNAL: value = le(9, 1); break;
		case PARAM_UINT32: value = le(77, 4); break;
		// Types not listed get 8 bytes. A schema row of another width needs its own case here, or
		// its value comes out malformed.
		default: value = le(77, 8);
		}
		const morvo::Value v = morvo::decode_param(p, g.place(cat({{sel}, value})));
		EXPECT_EQ(v.dyn_index, sel);
		EXPECT_EQ(v.type, row.type) << "the value is typed by the selected row";
		EXPECT_EQ(v.param, &p) << "and keeps the schema parameter's name";
		EXPECT_NE(v.kind, ValueKind::malformed) << "row " << (int)sel;
		// The selector byte is not part of raw.
		EXPECT_EQ(v.raw.size(), value.size());
	}
	// Valid selectors run from 0 to ninfo - 1, so ninfo is the first one outside.
	morvo::Value v = morvo::decode_param(p, g.place({p.ninfo, 0, 0, 0, 0, 0, 0, 0, 0}));
	EXPECT_EQ(v.kind, ValueKind::malformed) << "selector outside the table";
	v = morvo::decode_param(p, g.place({0}));
	EXPECT_EQ(v.kind, ValueKind::empty) << "a selector with no value";
}

// Broken lengths fall into two groups. When the header and slots can be read, decode_event returns
// 0, sets error and decodes what it can; when they cannot, it returns -EBADMSG.
TEST(Decoder, RecordsWhoseLengthsDoNotAddUpAreReportedNotOverread)
{
	GuardedBytes g;
	morvo::DecodedEvent ev;

	ASSERT_EQ(morvo::decode_event(g.place(record(PPME_CLOSE_X, {le(0, 8), le(3, 8)})), &ev), 0);
	EXPECT_EQ(ev.error, nullptr);
	ASSERT_EQ(ev.params.size(), 2u);
	EXPECT_EQ(ev.params[1].i, 3);
	EXPECT_EQ(ev.params[1].name(), "fd");
	EXPECT_FALSE(ev.is_enter());

	/* The second length claims more than the record holds. */
	std::vector<u8> rec = record(PPME_CLOSE_X, {le(0, 8), le(3, 8)});
	// The slots start at byte 26, so 28 is the low byte of the second one. It now claims 200 bytes
	// where 8 are left.
	rec[28] = 200;
	ASSERT_EQ(morvo::decode_event(g.place(rec), &ev), 0);
	EXPECT_NE(ev.error, nullptr);
	EXPECT_EQ(ev.params[0].kind, ValueKind::sint);
	EXPECT_EQ(ev.params[1].kind, ValueKind::malformed);
	EXPECT_EQ(ev.params[1].raw.size(), 8u) << "what is left of the record, no more";

	/* Lengths that leave bytes over. */
	ASSERT_EQ(morvo::decode_event(g.place(cat({record(PPME_CLOSE_X, {le(0, 8), le(3, 8)}, 2), {0, 0}})), &ev), 0);
	// The length field is right this time, but the two values end two bytes before it does.
	EXPECT_NE(ev.error, nullptr);

	/* A len field larger than the record: only the record is read. */
	ASSERT_EQ(morvo::decode_event(g.place(record(PPME_CLOSE_X, {le(0, 8), le(3, 8)}, 100)), &ev), 0);
	EXPECT_NE(ev.error, nullptr);
	// Both values still fit inside the bytes given, so they decode although the length field is
	// wrong.
	EXPECT_EQ(ev.params[1].kind, ValueKind::sint);

	/* A parameter count unlike the schema's: decode what both agree on. */
	ASSERT_EQ(morvo::decode_event(g.place(record(PPME_CLOSE_X, {le(0, 8)}, 0, 1)), &ev), 0);
	EXPECT_NE(ev.error, nullptr);
	EXPECT_EQ(ev.params.size(), 1u);

	/* Undecodable: shorter than a header, type outside the schema, length
	 * slots past the end. */
	EXPECT_EQ(morvo::decode_event(g.place(std::vector<u8>(25, 0)), &ev), -EBADMSG);
	// PPM_EVENT_MAX is the first type with no row in the schema.
	EXPECT_EQ(morvo::decode_event(g.place(record(PPM_EVENT_MAX, {})), &ev), -EBADMSG);
	std::vector<u8> slots = record(PPME_CLOSE_X, {});
	// Byte 22 is the low byte of the parameter count. Thirty parameters need 60 bytes of slots,
	// and the record ends right after its header.
	slots[22] = 30;
	EXPECT_EQ(morvo::decode_event(g.place(slots), &ev), -EBADMSG);
}

/* ---- Round trip through the driver's encoder ------------------------------ */

struct RoundTrip : SimTest {
	std::vector<u8> buf = std::vector<u8>(70000, 0);
	Consumer consumer{};
	// Owns the source bytes whose addresses are passed to val_to_ring as numbers.
	std::vector<std::string> strings;

	/* What the test wrote for one parameter, to compare with the decoder. */
	struct Written {
		s32 type;
		u64 value = 0;
		std::vector<u8> bytes;
		// -1 stands for a parameter without a selector and is compared with dyn_index as it is.
		int dyn = -1;
		bool empty = false;
	};

	// Gives the width of the types stored as plain numbers. On false *width is left unset, so
	// callers must test the result before using it.
	static bool fixed(s32 t, u32 *width)
	{
		switch (t) {
		case PARAM_INT8: case PARAM_UINT8: case PARAM_SIGNAL: case PARAM_FLAGS8: case PARAM_ENUM8:
			*width = 1; return true;
		case PARAM_INT16: case PARAM_UINT16: case PARAM_SYSCALLID: case PARAM_FLAGS16: case PARAM_ENUM16:
			*width = 2; return true;
		case PARAM_INT32: case PARAM_UINT32: case PARAM_FLAGS32: case PARAM_UID: case PARAM_GID:
		case PARAM_SIGSET: case PARAM_MODE: case PARAM_ENUM32:
			*width = 4; return true;
		case PARAM_INT64: case PARAM_UINT64: case PARAM_ERRNO: case PARAM_FD: case PARAM_PID:
		case PARAM_RELTIME: case PARAM_ABSTIME:
			*width = 8; return true;
		default:
			return false;
		}
	}

	/* Appends one value of row type `t` with val_to_ring, as a filler would. */
	int append(FillerArgs *args, s32 t, u32 seed, u8 dyn, Written *w)
	{
		u32 width;
		w->type = t;
		if (fixed(t, &width)) {
			// Gives neighbouring seeds different values with different bytes, so a mixed-up width
			// or order shows. For seed 1 and a one-byte type the masked result is 0x22.
			w->value = 0x8877665544332211ull * (seed + 1);
			// Eight bytes need no mask, and a shift by 64 would be undefined.
			if (width < 8)
				w->value &= (1ull << (8 * width)) - 1;
			return val_to_ring(args, w->value, 0, false, dyn);
		}
		switch (t) {
		case PARAM_STRING: case PARAM_FSPATH: case PARAM_FSRELPATH: {
			// The expected bytes leave out the NUL, because the decoder's text ends before it.
			strings.push_back("/text/" + std::to_string(seed));
			w->bytes.assign(strings.back().begin(), strings.back().end());
			return val_to_ring(args, (u64)strings.back().c_str(), 0, false, dyn);
		}
		case PARAM_BYTES:
			// Starts with a zero byte, so code that treated the buffer as a string would lose all
			// of it.
			w->bytes = {0, (u8)seed, 0xff, 'x'};
			break;
		case PARAM_SOCKADDR:
			w->bytes = {2, 10, 1, 2, (u8)seed, 0x35, 0};
			break;
		case PARAM_SOCKTUPLE:
			w->bytes = cat({{2, 10, 0, 0, 1}, le(seed, 2), {10, 0, 0, 2}, le(80, 2)});
			break;
		case PARAM_FDLIST:
			w->bytes = cat({le(1, 2), le(seed, 8), le(1, 2)});
			break;
		// Types with no sample value here go in as empty parameters. Something must still be
		// pushed, or the slots of the later parameters would no longer line up with the schema.
		default:
			w->empty = true;
			return push_empty_param(args);
		}
		// The length is passed along because these values may contain zero bytes.
		strings.emplace_back(w->bytes.begin(), w->bytes.end());
		return val_to_ring(args, (u64)strings.back().data(), (u32)w->bytes.size(), false, dyn);
	}

	void check(const morvo::Value &v, const Written &w, const std::string &where)
	{
		if (w.empty) {
			EXPECT_EQ(v.kind, ValueKind::empty) << where;
			return;
		}
		// An ASSERT here leaves only check(), so the loop that calls it goes on to the next
		// parameter.
		ASSERT_NE(v.kind, ValueKind::malformed) << where << ": " << v.error;
		EXPECT_EQ(v.type, w.type) << where;
		u32 width;
		if (fixed(w.type, &width)) {
			EXPECT_EQ(v.u, w.value) << where;
			return;
		}
		switch (v.kind) {
		case ValueKind::string:
			EXPECT_EQ(std::vector<u8>(v.text.begin(), v.text.end()), w.bytes) << where;
			break;
		case ValueKind::bytes:
			EXPECT_EQ(std::vector<u8>(v.raw.begin(), v.raw.end()), w.bytes) << where;
			break;
		case ValueKind::sockaddr:
			// The family byte comes first in the encoding, so address byte 3 is at index 4.
			EXPECT_EQ(v.addr().addr[3], w.bytes[4]) << where;
			EXPECT_EQ(v.addr().port, 0x35) << where;
			break;
		case ValueKind::socktuple:
			// The source port follows one family byte and four address bytes, hence index 5.
			EXPECT_EQ(v.tuple().sport, get_le16(&w.bytes[5])) << where;
			EXPECT_EQ(v.tuple().dport, 80) << where;
			break;
		case ValueKind::fdlist:
			ASSERT_EQ(v.fd_count, 1) << where;
			s64 fd;
			// The descriptor follows the two-byte count and is copied out because it is not
			// aligned there.
			std::memcpy(&fd, &w.bytes[2], 8);
			EXPECT_EQ(v.fd_entry(0).fd, fd) << where;
			break;
		default:
			ADD_FAILURE() << where << ": unexpected kind " << (int)v.kind;
		}
	}
};

// For each event type, fills the parameters through the driver's encoder, adds a header by hand
// and decodes the result. An encoder and decoder that disagree on any type in the schema fail here
// with the event and parameter named.
TEST_F(RoundTrip, EveryEventOfTheSchemaDecodesAsTheEncoderWroteIt)
{
	for (u32 type = 0; type < PPM_EVENT_MAX; type++) {
		const EventInfo &info = g_event_info[type];
		// Clears what the last event left, so a value that was not written cannot pass by chance.
		std::fill(buf.begin(), buf.end(), 0);
		FillerArgs args{};
		args.settings = &consumer.settings;
		args.param_area = buf.data() + MORVO_EVENT_HEADER_LEN;
		args.event_type = type;
		args.nargs = info.nparams;
		// Offsets are counted from param_area. The values start behind the slots, and after the
		// loop data_offset is the size of slots and values together, which gives len.
		args.data_offset = 2 * info.nparams;
		args.params = info.params;
		// With the slots and the 26-byte header this stays well inside the 70000 bytes of buf.
		args.data_room = 60000 - 2 * info.nparams;
		strings.clear();
		// Each parameter adds at most one string, so the vector does not grow while addresses into
		// it are in use. Short strings live inside the string object and would move with it.
		strings.reserve(2 * PPM_MAX_EVENT_PARAMS);

		std::vector<Written> written(info.nparams);
		for (u32 i = 0; i < info.nparams; i++) {
			const ParamInfo &p = info.params[i];
			int r;
			if (p.type == PARAM_DYNAMIC && p.info.dynamic && p.ninfo) {
				// The row follows from the parameter's position, so this test does not reach each
				// row; the test of selectors above walks them all.
				const u8 sel = (u8)(i % p.ninfo);
				// The seed differs from one parameter to the next, so swapped values are noticed.
				r = append(&args, p.info.dynamic[sel].type, type * 32 + i, sel, &written[i]);
				written[i].dyn = sel;
			} else {
				r = append(&args, p.type, type * 32 + i, 0, &written[i]);
			}
			ASSERT_EQ(r, FILL_SUCCESS) << "event " << type << " param " << i;
		}
		const u32 len = MORVO_EVENT_HEADER_LEN + args.data_offset;
		const u64 ts = 1000 + type;
		const s64 tid = 77;
		std::memcpy(buf.data() + MORVO_EVENT_TS_OFFSET, &ts, 8);
		std::memcpy(buf.data() + MORVO_EVENT_TID_OFFSET, &tid, 8);
		std::memcpy(buf.data() + MORVO_EVENT_LEN_OFFSET, &len, 4);
		const u16 t16 = (u16)type;
		std::memcpy(buf.data() + MORVO_EVENT_TYPE_OFFSET, &t16, 2);
		std::memcpy(buf.data() + MORVO_EVENT_NPARAMS_OFFSET, &info.nparams, 4);

		morvo::DecodedEvent ev;
		// The span ends at len, not at the end of buf, so the length field and the bytes given
		// agree.
		ASSERT_EQ(morvo::decode_event(std::span<const u8>(buf.data(), len), &ev), 0) << "event " << type;
		EXPECT_EQ(ev.error, nullptr) << "event " << type << ": " << ev.error;
		EXPECT_EQ(ev.ts, ts);
		EXPECT_EQ(ev.type, type);
		ASSERT_EQ(ev.params.size(), info.nparams);
		for (u32 i = 0; i < info.nparams; i++) {
			const std::string where = std::string(info.name) + " (" + std::to_string(type) + ") " +
						  info.params[i].name;
			// A dynamic parameter keeps the schema's name even though its type is that of the
			// selected row.
			EXPECT_EQ(ev.params[i].name(), info.params[i].name) << where;
			EXPECT_EQ(ev.params[i].dyn_index, written[i].dyn) << where;
			check(ev.params[i], written[i], where);
		}
	}
}

} // namespace
