/*
 * The C interface's items: events with their typed parameters, and loss
 * records (handle.h has the item's layout).
 *
 * Everything handed out points into the item, which the handle keeps until
 * its next morvo_next(); string parameters get a NUL-terminated copy, made
 * on request and kept with the item.
 */
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "drop_counters.h"
#include "format.h"
#include "format_proc.h"
#include "handle.h"

using namespace morvo;

/* The public header spells the wire's address families on its own. */
static_assert(MORVO_FAMILY_UNIX == FAMILY_UNIX && MORVO_FAMILY_INET == FAMILY_INET &&
		      MORVO_FAMILY_INET6 == FAMILY_INET6,
	      "morvo.h's address families are the wire's");

namespace {

// A null pointer counts as "not an event", so callers need no null test of their own before
// relying on a true result.
bool is_event(const morvo_event *ev)
{
	return ev && ev->item.kind == StreamItem::Kind::event;
}

// Guards the reads of ev->decoded: false for null, for a loss item and for a record that failed to
// decode.
bool has_params(const morvo_event *ev)
{
	return is_event(ev) && ev->decoded_ok;
}

morvo_value_kind kind_of(ValueKind k)
{
	switch (k) {
	case ValueKind::empty: return MORVO_VALUE_EMPTY;
	case ValueKind::sint: return MORVO_VALUE_INT;
	case ValueKind::uint: return MORVO_VALUE_UINT;
	case ValueKind::string: return MORVO_VALUE_STRING;
	case ValueKind::bytes: return MORVO_VALUE_BYTES;
	case ValueKind::sockaddr: return MORVO_VALUE_SOCKADDR;
	case ValueKind::socktuple: return MORVO_VALUE_SOCKTUPLE;
	case ValueKind::fdlist: return MORVO_VALUE_FDLIST;
	case ValueKind::flags: return MORVO_VALUE_FLAGS;
	case ValueKind::enumeration: return MORVO_VALUE_ENUM;
	case ValueKind::malformed: return MORVO_VALUE_MALFORMED;
	}
	// Reached only by a value outside the enumerators above, which is then reported as malformed.
	return MORVO_VALUE_MALFORMED;
}

/* The item keeps the copy; the caller's view lives as long as the item. */
const char *string_copy(const morvo_event *ev, unsigned index, std::string_view text)
{
	// Filling the cache writes to an item the caller sees as const, so even reading a parameter
	// depends on the handle's one-thread rule.
	auto &slots = const_cast<morvo_event *>(ev)->strings;
	if (slots.size() <= index)
		slots.resize(ev->decoded.params.size());
	// A repeated request reuses the first copy; replacing it would free the string an earlier
	// caller may still point to.
	if (!slots[index])
		slots[index] = std::make_unique<std::string>(text);
	return slots[index]->c_str();
}

// The caller must have checked index against the parameter count. Fields common to all kinds are
// set first, then the switch adds or overrides what one kind needs. Copying a string may throw
// std::bad_alloc, which the extern "C" caller has to catch.
void fill_param(const morvo_event *ev, unsigned index, morvo_param *out)
{
	const Value &v = ev->decoded.params[index];
	*out = morvo_param{};
	// A value without a schema entry gets an empty name, not a null pointer.
	out->name = v.param ? v.param->name : "";
	out->type = (unsigned)v.type;
	out->kind = kind_of(v.kind);
	out->i = v.i;
	out->u = v.u;
	// Set for every kind, since a malformed value is handed out as these raw bytes; only strings
	// replace them below.
	out->data = v.raw.data();
	out->len = v.raw.size();
	out->error = v.error;
	switch (v.kind) {
	case ValueKind::string:
		out->data = string_copy(ev, index, v.text);
		// The length comes from the text, not from strlen(): for the five bytes "ab\0cd" len is 5,
		// though a C string function would stop at 2.
		out->len = v.text.size();
		break;
	case ValueKind::sockaddr: {
		const SockAddr a = v.addr();
		out->addr.family = a.family;
		std::memcpy(out->addr.addr, a.addr.data(), sizeof(out->addr.addr));
		out->addr.port = a.port;
		out->addr.path = a.path.data();
		out->addr.path_len = a.path.size();
		break;
	}
	case ValueKind::socktuple: {
		const SockTuple t = v.tuple();
		out->tuple.family = t.family;
		std::memcpy(out->tuple.src, t.src.data(), sizeof(out->tuple.src));
		std::memcpy(out->tuple.dst, t.dst.data(), sizeof(out->tuple.dst));
		out->tuple.sport = t.sport;
		out->tuple.dport = t.dport;
		out->tuple.src_id = t.src_id;
		out->tuple.dst_id = t.dst_id;
		out->tuple.path = t.path.data();
		out->tuple.path_len = t.path.size();
		break;
	}
	case ValueKind::fdlist:
		out->fd_count = v.fd_count;
		break;
	default:
		break;
	}
}

} // namespace

extern "C" {

// Null is reported as a loss item, because is_event() is false for it.
morvo_item_kind morvo_event_kind(const morvo_event *ev)
{
	return is_event(ev) ? MORVO_ITEM_EVENT : MORVO_ITEM_LOSS;
}

uint64_t morvo_event_ts(const morvo_event *ev)
{
	return ev ? ev->item.ts : 0;
}

// The 0 returned for null is also a valid CPU number, so it cannot serve as an error sign.
unsigned morvo_event_cpu(const morvo_event *ev)
{
	return ev ? ev->item.cpu : 0;
}

int64_t morvo_event_tid(const morvo_event *ev)
{
	return has_params(ev) ? ev->decoded.tid : -1;
}

// Depends on comm_known, as morvo_event_comm() does, so process id and command name are known or
// unknown together, whether or not the record decoded.
int64_t morvo_event_pid(const morvo_event *ev)
{
	return is_event(ev) && ev->comm_known ? ev->pid : -1;
}

const char *morvo_event_comm(const morvo_event *ev)
{
	return is_event(ev) && ev->comm_known ? ev->comm.c_str() : nullptr;
}

unsigned morvo_event_type(const morvo_event *ev)
{
	return has_params(ev) ? ev->decoded.type : 0;
}

const char *morvo_event_name(const morvo_event *ev)
{
	// A decoded event may still have no schema entry; its name is then null while
	// morvo_event_type() still gives the number.
	return has_params(ev) && ev->decoded.info ? ev->decoded.info->name : nullptr;
}

char morvo_event_dir(const morvo_event *ev)
{
	if (!has_params(ev))
		return 0;
	return ev->decoded.is_enter() ? 'E' : 'X';
}

const char *morvo_event_error(const morvo_event *ev)
{
	if (!is_event(ev))
		return nullptr;
	// decoded.error is consulted only after a successful decode; otherwise a fixed text stands in
	// for it.
	return ev->decoded_ok ? ev->decoded.error : "the record cannot be decoded";
}

const void *morvo_event_record(const morvo_event *ev, size_t *len)
{
	if (!is_event(ev)) {
		if (len)
			*len = 0;
		return nullptr;
	}
	if (len)
		*len = ev->item.record.size();
	return ev->item.record.data();
}

unsigned morvo_event_nparams(const morvo_event *ev)
{
	return has_params(ev) ? (unsigned)ev->decoded.params.size() : 0;
}

int morvo_event_param(const morvo_event *ev, unsigned index, morvo_param *out)
{
	if (!out)
		return -EINVAL;
	// The count is 0 for null, loss items and undecodable records, so this one test also keeps
	// fill_param() away from them.
	if (index >= morvo_event_nparams(ev))
		return -ERANGE;
	// No exception may cross the C interface. After -ENOMEM, *out may be partly filled.
	try {
		fill_param(ev, index, out);
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	return 0;
}

// The first parameter with a matching name wins. With a null out this is a pure index lookup, and
// an item without parameters gives -ENOENT.
int morvo_event_param_by_name(const morvo_event *ev, const char *name, morvo_param *out)
{
	if (!name)
		return -EINVAL;
	const unsigned n = morvo_event_nparams(ev);
	for (unsigned i = 0; i < n; i++)
		if (ev->decoded.params[i].name() == name) {
			if (out) {
				if (const int r = morvo_event_param(ev, i, out); r < 0)
					return r;
			}
			return (int)i;
		}
	return -ENOENT;
}

int morvo_param_fd(const morvo_event *ev, unsigned index, unsigned n, int64_t *fd, unsigned *poll_flags)
{
	if (index >= morvo_event_nparams(ev))
		return -ERANGE;
	const Value &v = ev->decoded.params[index];
	// A parameter of another kind and an entry past the end give the same -ERANGE.
	if (v.kind != ValueKind::fdlist || n >= v.fd_count)
		return -ERANGE;
	const FdEntry e = v.fd_entry((uint16_t)n);
	if (fd)
		*fd = e.fd;
	if (poll_flags)
		*poll_flags = e.flags;
	return 0;
}

int morvo_event_param_text(const morvo_event *ev, unsigned index, char *buf, size_t size)
{
	if (index >= morvo_event_nparams(ev))
		return -ERANGE;
	try {
		const Value &v = ev->decoded.params[index];
		std::string text;
		// Process events try their own formatter first; the general one takes over when it
		// declines the value.
		if (!is_proc_event(ev->decoded) || !format_proc_value_text(text, v))
			format_value_text(text, v);
		// A null buf or a size of 0 only measures the text; testing size also keeps size - 1 from
		// wrapping around.
		if (buf && size > 0) {
			// One byte is kept for the NUL: with 10 characters and size 8, 7 are copied, buf[7]
			// ends them and 10 is returned.
			const size_t n = text.size() < size - 1 ? text.size() : size - 1;
			std::memcpy(buf, text.data(), n);
			buf[n] = '\0';
		}
		// Capped so that a huge length cannot turn negative and be taken for an errno.
		return text.size() > INT32_MAX ? INT32_MAX : (int)text.size();
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
}

uint64_t morvo_loss_count(const morvo_event *ev)
{
	return ev && !is_event(ev) ? ev->item.loss.drops.lost() : 0;
}

int morvo_loss_category(const morvo_event *ev, unsigned n, const char **name, uint64_t *count)
{
	if (!ev || is_event(ev))
		return -EINVAL;
	try {
		auto *e = const_cast<morvo_event *>(ev);
		// Built on the first request and kept with the item, so later calls with n = 1, 2, ...
		// only index into it.
		if (e->breakdown.empty())
			e->breakdown = loss_breakdown(ev->item.loss.drops);
	} catch (const std::bad_alloc &) {
		return -ENOMEM;
	}
	if (n >= ev->breakdown.size())
		return -ENOENT;
	/* The labels are constant strings of the drop counter table. */
	if (name)
		*name = ev->breakdown[n].first.data();
	if (count)
		*count = ev->breakdown[n].second;
	return 0;
}

} // extern "C"
