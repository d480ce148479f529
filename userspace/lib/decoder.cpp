/*
 * Parameter decoding by wire class. Every read of a value goes through its
 * `raw` span, whose size is the parameter's recorded length clipped to the
 * record; the socket accessors read the same span again, by the same rules.
 * The one exception, the integer path of the record loop, reads the eight
 * record bytes that end with the value and keeps only the value's own.
 */
#include "decoder.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "morvo_abi.h"

namespace morvo {

namespace {

/* The wire is little-endian, read here with the host's loads. */
static_assert(std::endian::native == std::endian::little, "a big-endian host needs byte swaps in load()");
static_assert(MORVO_EVENT_HEADER_LEN >= sizeof(uint64_t), "the integer path reads 8 bytes back from a value's end");

template <typename T> T load(const uint8_t *p)
{
	T v;
	std::memcpy(&v, p, sizeof(T));
	return v;
}

void malformed(Value &v, const char *why)
{
	v.kind = ValueKind::malformed;
	v.error = why;
}

/* The verdict of a parse: malformed for why, or of the given kind. */
void checked(Value &v, const char *why, ValueKind kind)
{
	if (why)
		return malformed(v, why);
	v.kind = kind;
}

/*
 * What decoding a value of one type takes, in one row per type number so
 * that the inner loop makes a single lookup: built from the schema's own
 * rules (param_fixed_width, param_wire_class), so it cannot disagree with
 * the encoder.
 */
struct TypePlan {
	uint8_t width;        /* fixed wire width (1, 2, 4 or 8), 0 for the variable-length classes */
	uint8_t sign_shift;   /* 64 - 8 * width: moves the value's sign bit to bit 63 and back */
	bool named;           /* the info word is a name table (flags, enumerations) */
	ValueKind plain;      /* kind of a fixed-width value without a name table */
	ValueKind with_names; /* kind of one with a name table */
	ParamWireClass wire;
};

constexpr TypePlan make_plan(int32_t type)
{
	const ParamWireClass c = param_wire_class(type);
	const uint8_t w = (uint8_t)param_fixed_width(type);
	const ValueKind plain = c == WIRE_SINT ? ValueKind::sint : ValueKind::uint;
	return TypePlan{
		.width = w,
		.sign_shift = (uint8_t)(w ? 64 - 8 * w : 0),
		.named = c == WIRE_FLAGS || c == WIRE_ENUM,
		.plain = plain,
		.with_names = c == WIRE_FLAGS ? ValueKind::flags : c == WIRE_ENUM ? ValueKind::enumeration : plain,
		.wire = c,
	};
}

struct PlanTable {
	static constexpr size_t SLOTS = 64;
	TypePlan row[SLOTS];
	TypePlan other; /* a type number past the table: whatever the schema makes of it */
	constexpr PlanTable() : row(), other(make_plan(-1))
	{
		for (size_t t = 0; t < SLOTS; t++)
			row[t] = make_plan((int32_t)t);
	}
};
constexpr PlanTable plans;
static_assert(PARAM_TASK_PID < PlanTable::SLOTS, "a schema type outside the plan table");

inline const TypePlan &plan_of(ParamType t)
{
	return (uint32_t)t < PlanTable::SLOTS ? plans.row[t] : plans.other;
}

/* A fixed-width value; p holds `width` bytes (1, 2, 4 or 8), no more. */
inline uint64_t load_fixed(const uint8_t *p, size_t width)
{
	switch (width) {
	case 1: return p[0];
	case 2: return load<uint16_t>(p);
	case 4: return load<uint32_t>(p);
	default: return load<uint64_t>(p);
	}
}

std::string_view text_of(std::span<const uint8_t> b)
{
	const void *nul = std::memchr(b.data(), 0, b.size());
	const size_t n = nul ? (size_t)((const uint8_t *)nul - b.data()) : b.size();
	return std::string_view((const char *)b.data(), n);
}

constexpr size_t IPV4_ADDR_LEN = 4, IPV6_ADDR_LEN = 16, PORT_LEN = 2;

/* An IP endpoint as the driver writes it, the address (alen bytes) then the
 * port; returns the byte after it. */
const uint8_t *read_endpoint(const uint8_t *p, size_t alen, std::array<uint8_t, 16> *addr, uint16_t *port)
{
	std::memcpy(addr->data(), p, alen);
	*port = load<uint16_t>(p + alen);
	return p + alen + PORT_LEN;
}

/* The one reading of each socket form, both for the check at decode time
 * and for the accessors: nullptr, or why b (non-empty) is not one. The
 * family byte comes first. */
const char *parse_sockaddr(std::span<const uint8_t> b, SockAddr *a)
{
	a->family = b[0];
	switch (a->family) {
	case FAMILY_INET:
		if (b.size() != 1 + IPV4_ADDR_LEN + PORT_LEN)
			return "IPv4 socket address is not 7 bytes";
		read_endpoint(&b[1], IPV4_ADDR_LEN, &a->addr, &a->port);
		return nullptr;
	case FAMILY_INET6:
		if (b.size() != 1 + IPV6_ADDR_LEN + PORT_LEN)
			return "IPv6 socket address is not 19 bytes";
		read_endpoint(&b[1], IPV6_ADDR_LEN, &a->addr, &a->port);
		return nullptr;
	case FAMILY_UNIX:
		a->path = text_of(b.subspan(1));
		return nullptr;
	default:
		return "unknown socket address family";
	}
}

const char *parse_socktuple(std::span<const uint8_t> b, SockTuple *t)
{
	t->family = b[0];
	switch (t->family) {
	case FAMILY_INET:
		if (b.size() != 1 + 2 * (IPV4_ADDR_LEN + PORT_LEN))
			return "IPv4 socket tuple is not 13 bytes";
		read_endpoint(read_endpoint(&b[1], IPV4_ADDR_LEN, &t->src, &t->sport), IPV4_ADDR_LEN, &t->dst,
			      &t->dport);
		return nullptr;
	case FAMILY_INET6:
		if (b.size() != 1 + 2 * (IPV6_ADDR_LEN + PORT_LEN))
			return "IPv6 socket tuple is not 37 bytes";
		read_endpoint(read_endpoint(&b[1], IPV6_ADDR_LEN, &t->src, &t->sport), IPV6_ADDR_LEN, &t->dst,
			      &t->dport);
		return nullptr;
	case FAMILY_UNIX:
		if (b.size() < 17)
			return "local socket tuple shorter than its two identities";
		t->src_id = load<uint64_t>(&b[1]);
		t->dst_id = load<uint64_t>(&b[9]);
		t->path = text_of(b.subspan(17));
		return nullptr;
	default:
		return "unknown socket tuple family";
	}
}

void decode_fdlist(Value &v, std::span<const uint8_t> b)
{
	if (b.size() < 2)
		return malformed(v, "descriptor list shorter than its count");
	const uint16_t count = load<uint16_t>(b.data());
	if (b.size() != 2 + 10ull * count)
		return malformed(v, "descriptor list length disagrees with its count");
	v.fd_count = count;
	v.kind = ValueKind::fdlist;
}

/*
 * The decoding steps below fill a freshly constructed Value: whatever they
 * do not set keeps its default (no names, no error, no descriptors), and
 * v.raw is already the value's bytes, never empty here.
 */

/* An integer of the plan's width whose bytes, little-endian, are the top
 * ones of `top` (the lower ones are not the value's and are shifted out);
 * `row` is the schema entry whose info word names it. */
inline void set_integer(Value &v, uint64_t top, const TypePlan &plan, const ParamInfo &row)
{
	v.u = top >> plan.sign_shift;
	v.i = (int64_t)top >> plan.sign_shift;
	const NameValue *names = plan.named ? row.info.names : nullptr;
	v.names = names;
	v.kind = names ? plan.with_names : plan.plain;
}

inline void decode_fixed(Value &v, const TypePlan &plan, const ParamInfo &row)
{
	if (v.raw.size() != plan.width)
		return malformed(v, "length differs from the type's width");
	set_integer(v, load_fixed(v.raw.data(), plan.width) << plan.sign_shift, plan, row);
}

/* The variable-length classes, rarer than the integers: kept out of line
 * so that the integer path stays short. */
[[gnu::noinline]] void decode_variable(Value &v, ParamWireClass c)
{
	const std::span<const uint8_t> b = v.raw;
	switch (c) {
	case WIRE_STRING:
		v.text = text_of(b);
		v.kind = ValueKind::string;
		return;
	case WIRE_SOCKADDR: {
		SockAddr a;
		return checked(v, parse_sockaddr(b, &a), ValueKind::sockaddr);
	}
	case WIRE_SOCKTUPLE: {
		SockTuple t;
		return checked(v, parse_socktuple(b, &t), ValueKind::socktuple);
	}
	case WIRE_FDLIST:
		return decode_fdlist(v, b);
	case WIRE_DYNAMIC:
		return malformed(v, "dynamic parameter inside a dynamic table");
	default:
		v.kind = ValueKind::bytes;
	}
}

/* A value typed by `row` (a parameter's own entry, or a dynamic row). */
inline void decode_typed(Value &v, const ParamInfo &row)
{
	if (v.raw.empty())
		return;
	const TypePlan &plan = plan_of(row.type);
	if (plan.width)
		return decode_fixed(v, plan, row);
	decode_variable(v, plan.wire);
}

/* A selector byte into the parameter's dynamic table, then a value of the
 * selected row's type. */
[[gnu::noinline]] void decode_dynamic(const ParamInfo &param, Value &v)
{
	const uint8_t sel = v.raw[0];
	v.dyn_index = sel;
	if (!param.info.dynamic || sel >= param.ninfo)
		return malformed(v, "dynamic selector outside its table");
	const ParamInfo &row = param.info.dynamic[sel];
	v.type = row.type;
	v.fmt = row.fmt;
	/* A selector alone is a recorded value that happened to be empty. */
	v.raw = v.raw.subspan(1);
	decode_typed(v, row);
}

/* Decodes a value constructed from its parameter and bytes, in place;
 * out of line, as the record loop calls it only for the rarer kinds. */
[[gnu::noinline]] void decode_value(Value &v)
{
	if (v.type == PARAM_DYNAMIC && !v.raw.empty())
		return decode_dynamic(*v.param, v);
	decode_typed(v, *v.param);
}

/* Parameters `i` onwards of a record whose lengths run past its end: the
 * first gets what is left of the record, the others nothing. */
[[gnu::cold, gnu::noinline]] void decode_overrun(std::span<const uint8_t> rec, size_t off, size_t end, uint32_t i,
						  uint32_t n, DecodedEvent *out)
{
	out->error = "parameter lengths run past the end of the record";
	for (const uint32_t first = i; i < n; i++) {
		Value &v = out->params.emplace_back(out->info->params[i],
						    i == first ? rec.subspan(off, end - off) : std::span<const uint8_t>());
		malformed(v, "parameter runs past the end of the record");
	}
}

} // namespace

SockAddr Value::addr() const
{
	SockAddr a;
	if (kind != ValueKind::sockaddr || raw.empty() || parse_sockaddr(raw, &a))
		return SockAddr{};
	return a;
}

SockTuple Value::tuple() const
{
	SockTuple t;
	if (kind != ValueKind::socktuple || raw.empty() || parse_socktuple(raw, &t))
		return SockTuple{};
	return t;
}

FdEntry Value::fd_entry(uint16_t n) const
{
	if (kind != ValueKind::fdlist || n >= fd_count)
		return FdEntry{0, 0};
	const uint8_t *p = raw.data() + 2 + 10 * (size_t)n;
	return FdEntry{load<int64_t>(p), load<uint16_t>(p + 8)};
}

Value decode_param(const ParamInfo &param, std::span<const uint8_t> bytes)
{
	Value v(param, bytes);
	decode_value(v);
	return v;
}

int decode_event(std::span<const uint8_t> rec, DecodedEvent *out)
{
	/* A fresh event, field by field: the parameter vector keeps its
	 * storage from one record to the next, and the header fields are
	 * all written below. */
	out->params.clear();
	out->info = nullptr;
	out->error = nullptr;
	if (rec.size() < MORVO_EVENT_HEADER_LEN) {
		out->ts = 0;
		out->tid = 0;
		out->len = 0;
		out->type = 0;
		out->nparams = 0;
		return -EBADMSG;
	}
	const uint8_t *p = rec.data();
	out->ts = load<uint64_t>(p + MORVO_EVENT_TS_OFFSET);
	out->tid = (int64_t)load<uint64_t>(p + MORVO_EVENT_TID_OFFSET);
	out->len = load<uint32_t>(p + MORVO_EVENT_LEN_OFFSET);
	out->type = load<uint16_t>(p + MORVO_EVENT_TYPE_OFFSET);
	out->nparams = load<uint32_t>(p + MORVO_EVENT_NPARAMS_OFFSET);
	if (out->type >= PPM_EVENT_MAX)
		return -EBADMSG;
	const EventInfo &info = g_event_info[out->type];
	out->info = &info;

	/* The record is what we were handed; a len beyond it is not ours. */
	size_t end = rec.size();
	if (out->len < end)
		end = out->len;
	if (out->len != rec.size())
		out->error = "length field differs from the record";
	if (MORVO_EVENT_HEADER_LEN + 2ull * out->nparams > end)
		return -EBADMSG;
	if (out->nparams != info.nparams)
		out->error = "parameter count differs from the schema";

	const uint32_t n = out->nparams < info.nparams ? out->nparams : info.nparams;
	std::vector<Value> &params = out->params;
	params.reserve(n);
	const uint8_t *lens = p + MORVO_EVENT_HEADER_LEN;
	const uint8_t *at = lens + 2ull * out->nparams, *const stop = p + end;
	for (uint32_t i = 0; i < n; i++) {
		const size_t l = load<uint16_t>(lens + 2 * i);
		if (l > (size_t)(stop - at)) {
			decode_overrun(rec, (size_t)(at - p), end, i, n, out);
			return 0;
		}
		const ParamInfo &param = info.params[i];
		Value &v = params.emplace_back(param, std::span<const uint8_t>(at, l));
		const TypePlan &plan = plan_of(param.type);
		/* Most values are integers of their type's width: read here as
		 * the eight record bytes that end with the value's last, which
		 * lie in the record because the header precedes every value. */
		if (l == plan.width && l != 0)
			set_integer(v, load<uint64_t>(at + l - 8), plan, param);
		else if (l != 0)
			decode_value(v);
		at += l;
	}
	if (n == out->nparams && at != stop && !out->error)
		out->error = "parameter lengths do not add up to the record length";
	return 0;
}

} // namespace morvo
