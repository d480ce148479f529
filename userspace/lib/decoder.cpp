/*
 * Parameter decoding by wire class. Every read goes through `bytes`, whose
 * size is the parameter's recorded length clipped to the record.
 */
#include "decoder.h"

#include <cerrno>
#include <cstring>

#include "morvo_abi.h"

namespace morvo {

namespace {

template <typename T> T load(const uint8_t *p)
{
	T v;
	std::memcpy(&v, p, sizeof(T));
	return v;
}

/* A fixed-width value (b.size() is its width, 1, 2, 4 or 8). */
uint64_t load_le(std::span<const uint8_t> b)
{
	switch (b.size()) {
	case 1: return b[0];
	case 2: return load<uint16_t>(b.data());
	case 4: return load<uint32_t>(b.data());
	default: return load<uint64_t>(b.data());
	}
}

int64_t sign_extend(uint64_t v, size_t width)
{
	if (width >= 8)
		return (int64_t)v;
	const unsigned shift = 64 - 8 * (unsigned)width;
	return (int64_t)(v << shift) >> shift;
}

Value &malformed(Value &v, const char *why)
{
	v.kind = ValueKind::malformed;
	v.error = why;
	return v;
}

/* Wire width and class of each type number, looked up once per parameter:
 * a table built from the schema's own rules. */
struct TypeTraits {
	static constexpr size_t SLOTS = 64;
	uint8_t width[SLOTS];
	ParamWireClass wire[SLOTS];
	constexpr TypeTraits() : width(), wire()
	{
		for (size_t i = 0; i < SLOTS; i++) {
			width[i] = (uint8_t)param_fixed_width((int32_t)i);
			wire[i] = param_wire_class((int32_t)i);
		}
	}
};
constexpr TypeTraits type_traits;

/* Wire width of the fixed-size types, 0 for the others: the encoder's own. */
size_t fixed_width(ParamType t)
{
	return (uint32_t)t < TypeTraits::SLOTS ? type_traits.width[t] : param_fixed_width(t);
}

ParamWireClass wire_class(ParamType t)
{
	return (uint32_t)t < TypeTraits::SLOTS ? type_traits.wire[t] : param_wire_class(t);
}

/* The info word is a name table only for the named classes, as the encoder
 * reads it; `c` is the wire class of p's type. */
inline const NameValue *names_of(const ParamInfo &p, ParamWireClass c)
{
	return c == WIRE_FLAGS || c == WIRE_ENUM ? p.info.names : nullptr;
}

std::string_view text_of(std::span<const uint8_t> b)
{
	const void *nul = std::memchr(b.data(), 0, b.size());
	const size_t n = nul ? (size_t)((const uint8_t *)nul - b.data()) : b.size();
	return std::string_view((const char *)b.data(), n);
}

Value &decode_sockaddr(Value &v, std::span<const uint8_t> b)
{
	const uint8_t family = b[0];
	v.addr.family = family;
	switch (family) {
	case FAMILY_INET:
		if (b.size() != 7)
			return malformed(v, "IPv4 socket address is not 7 bytes");
		std::memcpy(v.addr.addr.data(), &b[1], 4);
		v.addr.port = load<uint16_t>(&b[5]);
		break;
	case FAMILY_INET6:
		if (b.size() != 19)
			return malformed(v, "IPv6 socket address is not 19 bytes");
		std::memcpy(v.addr.addr.data(), &b[1], 16);
		v.addr.port = load<uint16_t>(&b[17]);
		break;
	case FAMILY_UNIX:
		v.addr.path = text_of(b.subspan(1));
		break;
	default:
		return malformed(v, "unknown socket address family");
	}
	v.kind = ValueKind::sockaddr;
	return v;
}

Value &decode_socktuple(Value &v, std::span<const uint8_t> b)
{
	const uint8_t family = b[0];
	SockTuple &t = v.tuple;
	t.family = family;
	switch (family) {
	case FAMILY_INET:
		if (b.size() != 13)
			return malformed(v, "IPv4 socket tuple is not 13 bytes");
		std::memcpy(t.src.data(), &b[1], 4);
		t.sport = load<uint16_t>(&b[5]);
		std::memcpy(t.dst.data(), &b[7], 4);
		t.dport = load<uint16_t>(&b[11]);
		break;
	case FAMILY_INET6:
		if (b.size() != 37)
			return malformed(v, "IPv6 socket tuple is not 37 bytes");
		std::memcpy(t.src.data(), &b[1], 16);
		t.sport = load<uint16_t>(&b[17]);
		std::memcpy(t.dst.data(), &b[19], 16);
		t.dport = load<uint16_t>(&b[35]);
		break;
	case FAMILY_UNIX:
		if (b.size() < 17)
			return malformed(v, "local socket tuple shorter than its two identities");
		t.src_id = load<uint64_t>(&b[1]);
		t.dst_id = load<uint64_t>(&b[9]);
		t.path = text_of(b.subspan(17));
		break;
	default:
		return malformed(v, "unknown socket tuple family");
	}
	v.kind = ValueKind::socktuple;
	return v;
}

Value &decode_fdlist(Value &v, std::span<const uint8_t> b)
{
	if (b.size() < 2)
		return malformed(v, "descriptor list shorter than its count");
	const uint16_t count = load<uint16_t>(b.data());
	if (b.size() != 2 + 10ull * count)
		return malformed(v, "descriptor list length disagrees with its count");
	v.fd_count = count;
	v.kind = ValueKind::fdlist;
	return v;
}

/* `c` is the wire class of v.type, looked up once by the caller. */
Value &decode_typed(Value &v, std::span<const uint8_t> b, ParamWireClass c, const NameValue *names)
{
	v.raw = b;
	if (b.empty()) {
		v.kind = ValueKind::empty;
		return v;
	}
	if (const size_t w = fixed_width(v.type)) {
		if (b.size() != w)
			return malformed(v, "length differs from the type's width");
		v.u = load_le(b);
		v.i = sign_extend(v.u, w);
		switch (c) {
		case WIRE_FLAGS:
			v.names = names;
			v.kind = names ? ValueKind::flags : ValueKind::uint;
			break;
		case WIRE_ENUM:
			v.names = names;
			v.kind = names ? ValueKind::enumeration : ValueKind::uint;
			break;
		default:
			v.kind = c == WIRE_SINT ? ValueKind::sint : ValueKind::uint;
		}
		return v;
	}
	switch (c) {
	case WIRE_STRING:
		v.text = text_of(b);
		v.kind = ValueKind::string;
		return v;
	case WIRE_SOCKADDR:
		return decode_sockaddr(v, b);
	case WIRE_SOCKTUPLE:
		return decode_socktuple(v, b);
	case WIRE_FDLIST:
		return decode_fdlist(v, b);
	case WIRE_DYNAMIC:
		return malformed(v, "dynamic parameter inside a dynamic table");
	default:
		v.kind = ValueKind::bytes;
		return v;
	}
}

} // namespace

FdEntry Value::fd_entry(uint16_t n) const
{
	if (kind != ValueKind::fdlist || n >= fd_count)
		return FdEntry{0, 0};
	const uint8_t *p = raw.data() + 2 + 10 * (size_t)n;
	return FdEntry{load<int64_t>(p), load<uint16_t>(p + 8)};
}

namespace {

/* Decodes into a freshly constructed value in place: a Value is large, and
 * the decoder's inner loop builds one per parameter. */
void decode_param_into(const ParamInfo &param, std::span<const uint8_t> bytes, Value &v)
{
	v.param = &param;
	v.type = param.type;
	v.fmt = param.fmt;
	v.raw = bytes;
	if (bytes.empty())
		return;
	if (param.type != PARAM_DYNAMIC) {
		const ParamWireClass c = wire_class(param.type);
		decode_typed(v, bytes, c, names_of(param, c));
		return;
	}

	const uint8_t sel = bytes[0];
	v.dyn_index = sel;
	if (!param.info.dynamic || sel >= param.ninfo) {
		malformed(v, "dynamic selector outside its table");
		return;
	}
	const ParamInfo &row = param.info.dynamic[sel];
	v.type = row.type;
	v.fmt = row.fmt;
	/* A selector alone is a recorded value that happened to be empty. */
	const ParamWireClass c = wire_class(row.type);
	decode_typed(v, bytes.subspan(1), c, names_of(row, c));
}

} // namespace

Value decode_param(const ParamInfo &param, std::span<const uint8_t> bytes)
{
	Value v;
	decode_param_into(param, bytes, v);
	return v;
}

int decode_event(std::span<const uint8_t> rec, DecodedEvent *out)
{
	/* A fresh event, but the parameter vector keeps its storage from one
	 * record to the next. */
	std::vector<Value> params = std::move(out->params);
	params.clear();
	*out = DecodedEvent{};
	out->params = std::move(params);
	if (rec.size() < MORVO_EVENT_HEADER_LEN)
		return -EBADMSG;
	const uint8_t *p = rec.data();
	out->ts = load<uint64_t>(p + MORVO_EVENT_TS_OFFSET);
	out->tid = (int64_t)load<uint64_t>(p + MORVO_EVENT_TID_OFFSET);
	out->len = load<uint32_t>(p + MORVO_EVENT_LEN_OFFSET);
	out->type = load<uint16_t>(p + MORVO_EVENT_TYPE_OFFSET);
	out->nparams = load<uint32_t>(p + MORVO_EVENT_NPARAMS_OFFSET);
	if (out->type >= PPM_EVENT_MAX)
		return -EBADMSG;
	out->info = &g_event_info[out->type];

	/* The record is what we were handed; a len beyond it is not ours. */
	size_t end = rec.size();
	if (out->len < end)
		end = out->len;
	if (out->len != rec.size())
		out->error = "length field differs from the record";
	if (MORVO_EVENT_HEADER_LEN + 2ull * out->nparams > end)
		return -EBADMSG;
	if (out->nparams != out->info->nparams)
		out->error = "parameter count differs from the schema";

	const uint32_t n = out->nparams < out->info->nparams ? out->nparams : out->info->nparams;
	out->params.reserve(n);
	size_t off = MORVO_EVENT_HEADER_LEN + 2ull * out->nparams;
	bool overrun = false;
	for (uint32_t i = 0; i < n; i++) {
		const ParamInfo &param = out->info->params[i];
		const uint16_t l = load<uint16_t>(p + MORVO_EVENT_HEADER_LEN + 2 * i);
		if (overrun || off + l > end) {
			Value v;
			v.param = &param;
			v.type = param.type;
			v.fmt = param.fmt;
			if (!overrun)
				v.raw = rec.subspan(off, end - off);
			out->params.push_back(malformed(v, "parameter runs past the end of the record"));
			overrun = true;
			out->error = "parameter lengths run past the end of the record";
			continue;
		}
		decode_param_into(param, rec.subspan(off, l), out->params.emplace_back());
		off += l;
	}
	if (!overrun && n == out->nparams && off != end && !out->error)
		out->error = "parameter lengths do not add up to the record length";
	return 0;
}

} // namespace morvo
