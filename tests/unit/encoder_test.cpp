// The parameter encoder: wire form per type class, the room rules, user vs
// kernel sources, the dynamic selector and the error paths with their logs.
#include "sim_fixture.h"
#include "main/consumer.h"
#include "ppm_events/val_to_ring.h"
#include "ppm_events/snaplen.h"
#include "ppm_fillers/filler_helpers.h"
#include "ppm_events/push_params.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct EncoderTest : SimTest {
	std::vector<u8> ring = std::vector<u8>(80000, 0xEE);
	Consumer consumer{};
	FillerArgs args{};

	/* Prepares args for parameter `param` of `event`, with `room` data bytes. */
	void start(u32 event, u32 param, u32 room)
	{
		args = {};
		consumer.settings.snaplen = 80;
		args.settings = &consumer.settings;
		args.param_area = ring.data() + MORVO_EVENT_HEADER_LEN;
		args.event_type = event;
		args.nargs = g_event_info[event].nparams;
		args.curarg = param;
		args.data_offset = 2 * args.nargs;
		args.data_room = room;
		args.params = g_event_info[event].params;
	}
	void start_type(s32 type, u32 room, bool want_info = false)
	{
		auto found = find_param_of_type(type, want_info);
		ASSERT_TRUE(found) << "no parameter of type " << type;
		start(found->first, found->second, room);
	}
	u16 slot(u32 i) const { return get_le16(args.param_area + 2 * i); }
	const u8 *data() const { return args.param_area + 2 * args.nargs; }
};

TEST_F(EncoderTest, IntegersStoreTheirLowBytesLittleEndian)
{
	struct Case {
		s32 type;
		u32 width;
	} cases[] = {{PARAM_UINT8, 1}, {PARAM_SIGNAL, 1}, {PARAM_UINT16, 2}, {PARAM_SYSCALLID, 2},
		     {PARAM_UINT32, 4}, {PARAM_MODE, 4}, {PARAM_INT64, 8}, {PARAM_ERRNO, 8},
		     {PARAM_FD, 8}, {PARAM_PID, 8}};
	const u64 val = 0x1122334455667788ull;
	/* The fillers' inline integer path must do what the encoder does. */
	using Encode = int (*)(FillerArgs *, u64);
	const struct {
		const char *name;
		Encode encode;
	} encoders[] = {
		{"val_to_ring", [](FillerArgs *a, u64 v) { return val_to_ring(a, v, 0, false, 0); }},
		{"val_to_ring_int", [](FillerArgs *a, u64 v) { return val_to_ring_int(a, v); }},
	};
	for (const auto &e : encoders)
		for (const Case &c : cases) {
			SCOPED_TRACE(std::string(e.name) + " type " + std::to_string(c.type));
			start_type(c.type, 100);
			const u32 arg = args.curarg;
			const u32 offset = args.data_offset;
			ASSERT_EQ(e.encode(&args, val), FILL_SUCCESS);
			EXPECT_EQ(slot(arg), c.width);
			EXPECT_EQ(std::memcmp(args.param_area + offset, &val, c.width), 0);
			EXPECT_EQ(args.curarg, arg + 1);
			EXPECT_EQ(args.data_room, 100 - c.width);
			EXPECT_EQ(args.data_offset, offset + c.width);

			start_type(c.type, c.width - 1);
			EXPECT_EQ(e.encode(&args, val), FILL_BUFFER_FULL);
			EXPECT_EQ(args.curarg, arg) << "a failing call leaves curarg";

			start_type(c.type, 100);
			args.curarg = args.nargs;
			sim::clear_log();
			EXPECT_EQ(e.encode(&args, val), FILL_FAILURE);
			EXPECT_TRUE(sim::log_contains("val_to_ring: too many arguments"));
		}
	/* Not an integer: the inline path hands it to the encoder. */
	start_type(PARAM_STRING, 100);
	const u32 arg = args.curarg;
	ASSERT_EQ(val_to_ring_int(&args, (u64)(uptr) "ab"), FILL_SUCCESS);
	EXPECT_EQ(slot(arg), 3);
}

// The one-step integer stores (a whole fixed layout, or a run of integer
// parameters) against the encoder taking one value at a time: at every
// room, and for blocks where the one-step form does not apply, the event's
// bytes, the block and the result must be the same. Bytes past the event's
// end are not the event's (the one-step form may clear a few there).
struct OneStepEncoderTest : EncoderTest {
	static constexpr u64 VALS[3] = {0x8877665544332211ull, 0xfedcba9876543210ull, 0x0123456789abcdefull};
	/* The bytes a case can reach: the header, the lengths and at most 100
	 * bytes of room, with a wide margin. Filling and checking the whole
	 * fixture buffer per case made this sweep the slowest test under ASan. */
	static constexpr size_t WINDOW = 4096;

	struct Outcome {
		int res;
		u32 curarg, data_offset, data_room;
		std::vector<u8> bytes; /* header and parameters, up to the event's end */
		bool clean_past_end;   /* past it, only the ring's old bytes or zeros */
	};
	Outcome outcome(int res) const
	{
		const auto end = ring.begin() + MORVO_EVENT_HEADER_LEN + args.data_offset;
		const bool clean = std::all_of(end, ring.begin() + WINDOW, [](u8 b) { return b == 0xEE || b == 0; });
		return {res, args.curarg, args.data_offset, args.data_room, std::vector<u8>(ring.begin(), end), clean};
	}
	Outcome one_at_a_time(u32 event, u32 param, u32 room, u32 n)
	{
		std::fill(ring.begin(), ring.begin() + WINDOW, 0xEE);
		start(event, param, room);
		int res = FILL_SUCCESS;
		for (u32 k = 0; k < n && res == FILL_SUCCESS; k++)
			res = val_to_ring(&args, VALS[k], 0, false, 0);
		return outcome(res);
	}
	template <typename Push> Outcome one_step(u32 event, u32 param, u32 room, Push push)
	{
		std::fill(ring.begin(), ring.begin() + WINDOW, 0xEE);
		start(event, param, room);
		return outcome(push());
	}
	static void expect_same(const Outcome &got, const Outcome &want)
	{
		EXPECT_EQ(got.res, want.res);
		EXPECT_EQ(got.curarg, want.curarg);
		EXPECT_EQ(got.data_offset, want.data_offset);
		EXPECT_EQ(got.data_room, want.data_room);
		EXPECT_EQ(got.bytes, want.bytes);
		EXPECT_TRUE(got.clean_past_end) << "no part of a value lands past the event";
	}
};

TEST_F(OneStepEncoderTest, FixedLayoutsStoreWhatOneValueAtATimeStores)
{
	constexpr const FixedLayout &L = SYSCALL_X_LAYOUT;
	struct Case {
		u32 room;
		u32 curarg;
		u32 event;
	} cases[] = {{0, 0, L.event}, {1, 0, L.event}, {2, 0, L.event}, {3, 0, L.event}, {4, 0, L.event},
		     {50, 0, L.event}, {50, 1, L.event}, {50, 2, L.event}, {50, 0, PPME_SYSCALL_E}};
	for (const Case &c : cases) {
		SCOPED_TRACE("room " + std::to_string(c.room) + " curarg " + std::to_string(c.curarg) + " event " +
			     std::to_string(c.event));
		const Outcome want = one_at_a_time(c.event, c.curarg, c.room, 2);
		expect_same(one_step(c.event, c.curarg, c.room,
				     [&] { return push_fixed_layout<L>(&args, VALS[0], VALS[1]); }),
			    want);
	}
}

// Every run of two and of three parameters of every event, from every
// position, where one value at a time touches no memory behind the value
// (integers, ports, and runs past the last parameter).
TEST_F(OneStepEncoderTest, IntegerRunsStoreWhatOneValueAtATimeStores)
{
	const u32 rooms[] = {0, 1, 7, 8, 15, 16, 23, 24, 100};
	u32 runs = 0;
	for (u32 e = 0; e < PPM_EVENT_MAX; e++) {
		const EventInfo &info = g_event_info[e];
		for (u32 first = 0; first <= info.nparams; first++) {
			for (u32 n : {2u, 3u}) {
				bool plain = true;
				for (u32 i = first; i < first + n && i < info.nparams; i++)
					plain &= encoded_fixed_width(info.params[i].type) != 0 || info.params[i].type == PARAM_PORT;
				if (!plain)
					continue;
				runs++;
				for (u32 room : rooms) {
					SCOPED_TRACE("event " + std::to_string(e) + " from " + std::to_string(first) + " n " +
						     std::to_string(n) + " room " + std::to_string(room));
					const Outcome want = one_at_a_time(e, first, room, n);
					const Outcome got = n == 2 ? one_step(e, first, room,
									      [&] { return push_ints(&args, VALS[0], VALS[1]); })
								   : one_step(e, first, room, [&] {
									     return push_ints(&args, VALS[0], VALS[1], VALS[2]);
								     });
					expect_same(got, want);
				}
			}
		}
	}
	EXPECT_GT(runs, 500u) << "the sweep reached the schema's integer runs";
}

TEST_F(EncoderTest, DataRoomZeroFailsEveryValueButNotEmptyParams)
{
	start_type(PARAM_UINT8, 0);
	EXPECT_EQ(val_to_ring(&args, 1, 0, false, 0), FILL_BUFFER_FULL);
	EXPECT_EQ(val_to_ring(&args, 0, 0, false, 0), FILL_BUFFER_FULL);
	const u32 arg = args.curarg;
	EXPECT_EQ(push_empty_param(&args), FILL_SUCCESS);
	EXPECT_EQ(slot(arg), 0);
	EXPECT_EQ(args.curarg, arg + 1);
}

TEST_F(EncoderTest, KernelStringsAreCutToTheRoomAndTerminated)
{
	const u32 room = 10;
	start_type(PARAM_STRING, room);
	EXPECT_EQ(val_to_ring(&args, 0, 0, false, 0), FILL_SUCCESS);
	EXPECT_EQ(slot(args.curarg - 1), 0) << "a NULL string is an empty parameter";

	std::string exact(room - 1, 'k');
	start_type(PARAM_STRING, room);
	ASSERT_EQ(val_to_ring(&args, (u64)exact.c_str(), 0, false, 0), FILL_SUCCESS);
	EXPECT_EQ(slot(args.curarg - 1), room);
	EXPECT_EQ(std::string((const char *)data()), exact);

	std::string longer(room, 'k');
	start_type(PARAM_STRING, room);
	ASSERT_EQ(val_to_ring(&args, (u64)longer.c_str(), 0, false, 0), FILL_SUCCESS);
	EXPECT_EQ(slot(args.curarg - 1), room);
	EXPECT_EQ(std::string((const char *)data()), std::string(room - 1, 'k'));
}

TEST_F(EncoderTest, UserStrings)
{
	const u64 addr = 0x50000;
	sim::put_user_bytes(proc, addr, std::string(50, 'u') + '\0');

	start_type(PARAM_FSPATH, 20);
	ASSERT_EQ(val_to_ring(&args, addr, 0, true, 0), FILL_SUCCESS);
	EXPECT_EQ(slot(args.curarg - 1), 20);
	EXPECT_EQ(std::string((const char *)data()), std::string(19, 'u'));

	start_type(PARAM_FSPATH, 200);
	ASSERT_EQ(val_to_ring(&args, addr, 0, true, 0), FILL_SUCCESS);
	EXPECT_EQ(slot(args.curarg - 1), 51);

	start_type(PARAM_FSPATH, 200);
	ASSERT_EQ(val_to_ring(&args, 0x999000, 0, true, 0), FILL_SUCCESS) << "an unreadable path is empty";
	EXPECT_EQ(slot(args.curarg - 1), 0);
	EXPECT_EQ(args.data_room, 200u);
}

TEST_F(EncoderTest, LargeBuffersAreCappedAt65000)
{
	const u64 addr = 0x100000;
	const u32 big = 70000;
	sim::put_user_bytes(proc, addr, std::string(big, 'b'));
	std::vector<u8> kbuf(big, 'k');

	start_type(PARAM_BYTES, 75000);
	ASSERT_EQ(val_to_ring(&args, addr, big, true, 0), FILL_SUCCESS);
	EXPECT_EQ(slot(args.curarg - 1), 65000) << "a user buffer is cut to the room";
	EXPECT_EQ(data()[64999], 'b');

	start_type(PARAM_BYTES, 75000);
	EXPECT_EQ(val_to_ring(&args, (u64)kbuf.data(), big, false, 0), FILL_BUFFER_FULL);
	start_type(PARAM_SOCKADDR, 75000);
	EXPECT_EQ(val_to_ring(&args, (u64)kbuf.data(), big, false, 0), FILL_BUFFER_FULL);
	start_type(PARAM_SOCKADDR, 75000);
	ASSERT_EQ(val_to_ring(&args, (u64)kbuf.data(), 28, false, 0), FILL_SUCCESS);
	EXPECT_EQ(slot(args.curarg - 1), 28);
}

TEST_F(EncoderTest, UserBuffersAndTheSnaplen)
{
	const u64 addr = 0x200000;
	std::string payload;
	for (int i = 0; i < 100; i++)
		payload += (char)('A' + i % 26);
	sim::put_user_bytes(proc, addr, payload);

	struct Case {
		u32 len;
		u32 snaplen;
		bool apply;
		u32 room;
		int result;
		u32 want;
	} cases[] = {
		{16, 4, true, 100, FILL_SUCCESS, 16},  /* 16 bytes or fewer: never cut */
		{17, 4, true, 100, FILL_SUCCESS, 4},   /* cut to the snaplen, nothing more read */
		{100, 40, true, 100, FILL_SUCCESS, 40},
		{100, 40, false, 100, FILL_SUCCESS, 100}, /* the whole room may be used */
		{100, 40, false, 60, FILL_SUCCESS, 60},  /* cut by the room only */
		{100, 40, true, 30, FILL_SUCCESS, 30},
		{16, 80, false, 16, FILL_BUFFER_FULL, 0}, /* the first copy must fit */
	};
	for (const Case &c : cases) {
		start_type(PARAM_BYTES, c.room);
		consumer.settings.snaplen = c.snaplen;
		args.apply_snaplen = c.apply;
		const u32 arg = args.curarg;
		ASSERT_EQ(val_to_ring(&args, addr, c.len, true, 0), c.result) << c.len << "/" << c.snaplen;
		if (c.result != FILL_SUCCESS)
			continue;
		EXPECT_EQ(slot(arg), c.want) << c.len << "/" << c.snaplen << "/" << c.room;
		EXPECT_EQ(std::memcmp(data(), payload.data(), slot(arg)), 0);
	}

	// A buffer that runs into an unmapped page is recorded empty, whether
	// its first 16 bytes are readable or not, whether the snaplen rules look
	// at them (dynamic snaplen) or not, and even when the snaplen keeps
	// fewer bytes than the 16 that are read first.
	sim::unmap_user(proc, addr + 4096, 4096);
	sim::map_user(proc, addr, 4096);
	const struct {
		u32 readable, len, snaplen;
		bool apply, dynamic;
	} faults[] = {
		{50, 100, 80, false, false}, {50, 100, 80, true, false}, {50, 100, 80, true, true},
		{10, 100, 80, false, false}, {10, 100, 80, true, true},  {10, 17, 4, true, false},
		{10, 17, 4, true, true},
	};
	for (const auto &f : faults) {
		SCOPED_TRACE(std::to_string(f.readable) + " readable of " + std::to_string(f.len) + ", snaplen " +
			     std::to_string(f.snaplen) + (f.apply ? " applied" : "") + (f.dynamic ? " dynamic" : ""));
		start_type(PARAM_BYTES, 1000);
		consumer.settings.snaplen = f.snaplen;
		consumer.settings.dynamic_snaplen = f.dynamic;
		/* A descriptor (not a socket) for the rules to look behind. */
		args.snaplen_fd = f.dynamic ? 3 : -1;
		args.apply_snaplen = f.apply;
		ASSERT_EQ(val_to_ring(&args, addr + 4096 - f.readable, f.len, true, 0), FILL_SUCCESS);
		EXPECT_EQ(slot(args.curarg - 1), 0);
	}
	consumer.settings.dynamic_snaplen = false;
}

TEST_F(EncoderTest, DynamicParameters)
{
	start_type(PARAM_DYNAMIC, 100, true);
	const ParamInfo &p = g_event_info[args.event_type].params[args.curarg];
	ASSERT_GT(p.ninfo, 1);

	const u32 arg = args.curarg;
	sim::clear_log();
	EXPECT_EQ(val_to_ring(&args, 7, 0, false, p.ninfo), FILL_FAILURE);
	EXPECT_TRUE(sim::log_lines().empty()) << "an out-of-range selector is not logged";
	EXPECT_EQ(args.curarg, arg);

	// Pick the selector of an integer row and check the selector byte and length.
	for (u8 i = 0; i < p.ninfo; i++) {
		const s32 t = p.info.dynamic[i].type;
		if (t != PARAM_INT64 && t != PARAM_UINT64 && t != PARAM_ERRNO && t != PARAM_FD)
			continue;
		start(args.event_type, arg, 100);
		ASSERT_EQ(val_to_ring(&args, 0x0102030405060708ull, 0, false, i), FILL_SUCCESS);
		EXPECT_EQ(slot(arg), 9);
		EXPECT_EQ(data()[0], i);
		EXPECT_EQ(data()[1], 0x08);
		EXPECT_EQ(args.data_offset, 2 * args.nargs + 9);
		return;
	}
	FAIL() << "no 8-byte row in the dynamic table";
}

TEST_F(EncoderTest, TooManyArgumentsIsLoggedWithADump)
{
	start_type(PARAM_UINT8, 100);
	std::memcpy(ring.data(), "\x01\x02\x03\x04\x05\x06\x07\x08", 8);
	args.curarg = args.nargs;
	args.ring_events = 42;
	sim::clear_log();
	EXPECT_EQ(val_to_ring(&args, 1, 0, false, 0), FILL_FAILURE);
	EXPECT_EQ(push_empty_param(&args), FILL_FAILURE);

	const auto lines = sim::log_lines();
	ASSERT_EQ(lines.size(), 10u);
	char want[200];
	std::snprintf(want, sizeof(want),
		      "morvo: (0)val_to_ring: too many arguments for event #42, type=%u, curarg=%u, nargs=%u tid:100\n",
		      args.event_type, args.nargs, args.nargs);
	EXPECT_EQ(lines[0].text, want);
	EXPECT_EQ(lines[0].level, PLAT_LOG_ERR);
	EXPECT_EQ(lines[1].text, "morvo: 01 02 03 04 05 06 07 08\n");
	EXPECT_EQ(lines[1].level, PLAT_LOG_INFO);
	EXPECT_EQ(lines[5].text, lines[0].text);
}

TEST_F(EncoderTest, TypesThisDriverCannotEncodeAreRejected)
{
	for (s32 type : {PARAM_TASK_FD, PARAM_STRING_ARRAY, PARAM_IPV4ADDR}) {
		auto found = find_param_of_type(type);
		if (!found)
			continue;
		start(found->first, found->second, 100);
		sim::clear_log();
		EXPECT_EQ(val_to_ring(&args, 1, 0, false, 0), FILL_FAILURE);
		char want[256];
		std::snprintf(want, sizeof(want),
			      "morvo: val_to_ring: invalid argument type %d. Event %u (%s) might have less parameters than what has been declared in nparams\n",
			      type, found->first, g_event_info[found->first].name);
		EXPECT_TRUE(sim::log_contains(want)) << want;
		return;
	}
	FAIL() << "the schema has no parameter of a type the driver cannot encode";
}

/*
 * The typed pushers let nothing but their own kind through: a user address
 * is no kernel pointer and no integer, a kernel pointer is no user address
 * and no integer. Checked by asking the compiler whether the call would
 * compile.
 */
template <typename T> constexpr bool pushes_int = requires(FillerArgs *a, T v) { push_int(a, v); };
template <typename T> constexpr bool pushes_ints = requires(FillerArgs *a, T v) { push_ints(a, 1, v); };
template <typename T> constexpr bool pushes_kernel_string = requires(FillerArgs *a, T v) { push_kernel_string(a, v); };
template <typename T> constexpr bool pushes_user_string = requires(FillerArgs *a, T v) { push_user_string(a, v); };
template <typename T> constexpr bool pushes_user_bytes = requires(FillerArgs *a, T v) { push_user_bytes(a, v, 1u); };
template <typename T> constexpr bool pushes_kernel_bytes = requires(FillerArgs *a, T v) { push_kernel_bytes(a, v, 1u); };
template <typename T> constexpr bool reads_user = requires(void *to, T v) { ppm_copy_from_user(to, v, 1); };
template <typename T> constexpr bool chains_ints = requires(EventParams &p, T v) { p.ints(v); };

static_assert(pushes_int<s64> && pushes_int<u32> && pushes_int<bool> && pushes_ints<u64>);
static_assert(!pushes_int<UserAddr> && !pushes_int<const char *> && !pushes_int<const u8 *>);
static_assert(!pushes_ints<UserAddr> && !pushes_ints<const char *> && !pushes_ints<void *>);
static_assert(!chains_ints<UserAddr> && !chains_ints<const char *>);
static_assert(pushes_kernel_string<const char *> && !pushes_kernel_string<UserAddr> && !pushes_kernel_string<u64>);
static_assert(pushes_user_string<UserAddr> && !pushes_user_string<const char *> && !pushes_user_string<u64>);
static_assert(pushes_user_bytes<UserAddr> && !pushes_user_bytes<const u8 *> && !pushes_user_bytes<u64>);
static_assert(pushes_kernel_bytes<const u8 *> && !pushes_kernel_bytes<UserAddr> && !pushes_kernel_bytes<u64>);
static_assert(reads_user<UserAddr> && !reads_user<u64> && !reads_user<const void *>);

/* The chained form gives what the single pushers give: the same bytes, and
 * the first failure sticks while later pushes do nothing. */
TEST_F(EncoderTest, EventParamsStopsAtTheFirstFailure)
{
	const std::string text = "abc";
	/* The open exit: fd, name, flags, mode, dev, ino; room for the fd, the
	 * name and one more 4-byte word. */
	start(PPME_OPEN_X, 0, 8 + 4 + 4);
	EventParams p(&args);
	p.ints((s64)5);
	p.kernel_string(text.c_str());
	EXPECT_EQ(p.result(), FILL_SUCCESS);
	EXPECT_EQ(args.curarg, 2u);
	p.ints(1u, 2u, 3u, 4ull); /* the 4 bytes left hold one flags word */
	EXPECT_EQ(p.result(), FILL_BUFFER_FULL);
	const u32 after = args.curarg;
	p.empty();
	p.ints(7);
	EXPECT_EQ(p.result(), FILL_BUFFER_FULL);
	EXPECT_EQ(args.curarg, after) << "nothing is pushed after a failure";
}

} // namespace
