/*
 * The parameter encoder: appends one parameter of the event under
 * construction, encoded as the schema row declares it.
 *
 * Probe context (preemption disabled, the ring's own CPU). Writes only into
 * the reserved, unpublished part of the ring through FillerArgs; a failed
 * call may leave bytes behind, which is harmless because the recorder then
 * never publishes the event. User memory is read only through the
 * non-sleeping readers.
 */
#include "val_to_ring.h"
#include "snaplen.h"
#include "user_access.h"
#include "morvo_abi.h"
#include "../tables/event_info.h"
#include "../platform/cpu_time.h"
#include "../platform/log.h"
#include "../platform/tasks.h"

namespace {

enum class ParamClass : u8 { invalid, int1, int2, int4, int8, string, bytes, structured, dynamic };

constexpr ParamClass class_of(s32 type)
{
	switch (encoded_fixed_width(type)) {
	case 1:
		return ParamClass::int1;
	case 2:
		return ParamClass::int2;
	case 4:
		return ParamClass::int4;
	case 8:
		return ParamClass::int8;
	default:
		break;
	}
	switch (type) {
	case PARAM_STRING: case PARAM_FSPATH: case PARAM_FSRELPATH:
		return ParamClass::string;
	case PARAM_BYTES:
		return ParamClass::bytes;
	case PARAM_SOCKADDR: case PARAM_SOCKTUPLE: case PARAM_FDLIST:
		return ParamClass::structured;
	case PARAM_DYNAMIC:
		return ParamClass::dynamic;
	default:
		return ParamClass::invalid;
	}
}

/* Looked up once per parameter on the hot path: a table, not a switch. */
constexpr u32 TYPE_SLOTS = 64;
struct ClassTable {
	ParamClass c[TYPE_SLOTS];
	constexpr ClassTable() : c()
	{
		for (u32 i = 0; i < TYPE_SLOTS; i++)
			c[i] = class_of((s32)i);
	}
};
constexpr ClassTable param_classes;

inline ParamClass lookup_class(s32 type)
{
	return (u32)type < TYPE_SLOTS ? param_classes.c[type] : ParamClass::invalid;
}

/* strscpy: copies at most size - 1 characters and always terminates when
 * size > 0; returns the length copied, or -E2BIG when the text was cut. */
s64 core_strscpy(char *dst, const char *src, u32 size)
{
	if (size == 0)
		return -E2BIG;
	for (u32 i = 0; i < size; i++) {
		dst[i] = src[i];
		if (src[i] == '\0')
			return i;
	}
	dst[size - 1] = '\0';
	return -E2BIG;
}

void log_too_many_args(const FillerArgs *args)
{
	plat_log_deferred(PLAT_LOG_ERR,
		 "morvo: (%u)val_to_ring: too many arguments for event #%u, type=%u, curarg=%u, nargs=%u tid:%u\n",
		 plat_smp_processor_id(), args->ring_events, args->event_type, args->curarg, args->nargs,
		 (u32)plat_task_pid(plat_current()));
	/* The header and the first three length slots, to see what went wrong. */
	const u8 *record = args->param_area - MORVO_EVENT_HEADER_LEN;
	for (int i = 0; i < 4; i++)
		plat_log_deferred(PLAT_LOG_INFO, "morvo: %*ph\n", 8, record + 8 * i);
}

int invalid_type(const FillerArgs *args, s32 declared_type)
{
	plat_log_deferred(PLAT_LOG_ERR,
		 "morvo: val_to_ring: invalid argument type %d. Event %u (%s) might have less parameters than what has been declared in nparams\n",
		 declared_type, args->event_type, g_event_info[args->event_type].name);
	return FILL_FAILURE;
}

/* With from_user set, val is the value of a UserAddr the typed pushers
 * took apart (push_params.h), already at the task's width. */
inline UserAddr user_value(u64 val) { return UserAddr::native(val); }

inline u8 *length_slot(FillerArgs *args) { return args->param_area + 2 * args->curarg; }

/*
 * A user byte buffer is copied in two steps so that the snaplen decision
 * can look at the first 16 bytes before the rest is read. When no decision
 * looks at them, one copy of the same range gives the same result (the
 * range is readable as a whole exactly when both of its parts are) at half
 * the cost.
 */
int encode_user_bytes(FillerArgs *args, u8 *dst, UserAddr val, u32 val_len, u32 room, u32 *len)
{
	const u32 first = min_t<u32>(val_len, 16);
	if (first >= room)
		return FILL_BUFFER_FULL;
	u32 snaplen = 0;
	if (val_len > 16 && (!args->apply_snaplen || payload_independent_snaplen(args, &snaplen))) {
		u32 want = min_t<u32>(val_len, room);
		if (args->apply_snaplen && val_len > snaplen)
			want = min_t<u32>(room, snaplen);
		/* The two-step form reads the first 16 bytes even when it
		 * keeps fewer. */
		*len = ppm_copy_from_user(dst, val, max_t<u32>(want, first)) == 0 ? want : 0;
		return FILL_SUCCESS;
	}
	if (ppm_copy_from_user(dst, val, first) != 0) {
		*len = 0;
		return FILL_SUCCESS;
	}
	if (val_len <= 16) {
		*len = val_len;
		return FILL_SUCCESS;
	}
	u32 want = min_t<u32>(val_len, room);
	if (args->apply_snaplen) {
		const u32 s = compute_snaplen(args, dst, 16);
		if (val_len > s) {
			want = min_t<u32>(room, s);
			if (want <= 16) {
				*len = want;
				return FILL_SUCCESS;
			}
		}
	}
	*len = ppm_copy_from_user(dst + 16, val + 16, want - 16) == 0 ? want : 0;
	return FILL_SUCCESS;
}

} // namespace

int val_to_ring(FillerArgs *args, u64 val, u32 val_len, bool from_user, u8 dyn_idx)
{
	if (unlikely(args->curarg >= args->nargs)) {
		log_too_many_args(args);
		return FILL_FAILURE;
	}
	if (unlikely(args->data_room == 0))
		return FILL_BUFFER_FULL;

	u32 room = min_t<u32>(args->data_room, PPM_MAX_ARG_SIZE);
	const ParamInfo *param = &args->params[args->curarg];
	s32 type = param->type;
	ParamClass cls = lookup_class(type);
	u16 slot = 0;

	if (cls == ParamClass::dynamic) {
		if (param->info.dynamic == nullptr) {
			put_le16(length_slot(args), 0);
			return invalid_type(args, type);
		}
		if (dyn_idx >= param->ninfo)
			return FILL_FAILURE;
		args->param_area[args->data_offset] = dyn_idx;
		args->data_offset += 1;
		args->data_room -= 1;
		slot = 1;
		room -= 1;
		cls = lookup_class(param->info.dynamic[dyn_idx].type);
		/* A dynamic table never nests another dynamic value. */
		if (cls == ParamClass::dynamic)
			cls = ParamClass::invalid;
	}
	put_le16(length_slot(args), slot);

	u8 *dst = args->param_area + args->data_offset;
	u32 len = 0;
	switch (cls) {
	case ParamClass::int1:
		if (room < 1)
			return FILL_BUFFER_FULL;
		*dst = (u8)val;
		len = 1;
		break;
	case ParamClass::int2:
		if (room < 2)
			return FILL_BUFFER_FULL;
		put_le16(dst, (u16)val);
		len = 2;
		break;
	case ParamClass::int4:
		if (room < 4)
			return FILL_BUFFER_FULL;
		put_le32(dst, (u32)val);
		len = 4;
		break;
	case ParamClass::int8:
		if (room < 8)
			return FILL_BUFFER_FULL;
		put_le64(dst, val);
		len = 8;
		break;
	case ParamClass::string:
		if (val == 0)
			break;
		if (from_user) {
			const s64 n = ppm_strncpy_from_user((char *)dst, user_value(val), room);
			if (n >= 0) {
				len = (u32)n;
				if (room > 0)
					dst[room - 1] = '\0';
			}
		} else {
			const s64 r = core_strscpy((char *)dst, (const char *)(uptr)val, room);
			len = r == -E2BIG ? room : (u32)r + 1;
		}
		break;
	case ParamClass::bytes:
		if (val == 0 || val_len == 0)
			break;
		if (from_user) {
			const int res = encode_user_bytes(args, dst, user_value(val), val_len, room, &len);
			if (res != FILL_SUCCESS)
				return res;
		} else {
			len = val_len;
			if (args->apply_snaplen)
				len = min_t<u32>(len, compute_snaplen(args, (const u8 *)(uptr)val, val_len));
			if (len >= room)
				return FILL_BUFFER_FULL;
			core_memcpy(dst, (const void *)(uptr)val, len);
		}
		break;
	case ParamClass::structured:
		if (val == 0)
			break;
		if (val_len >= room)
			return FILL_BUFFER_FULL;
		if (from_user) {
			len = ppm_copy_from_user(dst, user_value(val), val_len) == 0 ? val_len : 0;
		} else {
			core_memcpy(dst, (const void *)(uptr)val, val_len);
			len = val_len;
		}
		break;
	case ParamClass::dynamic:
	case ParamClass::invalid:
		return invalid_type(args, type);
	}

	put_le16(length_slot(args), (u16)(slot + len));
	args->data_offset += len;
	args->data_room -= len;
	args->curarg += 1;
	return FILL_SUCCESS;
}

int val_to_ring_ints(FillerArgs *args, const u64 *vals, u32 n)
{
	for (u32 k = 0; k < n; k++)
		if (const int res = val_to_ring_int(args, vals[k]); res != FILL_SUCCESS)
			return res;
	return FILL_SUCCESS;
}

int push_empty_param(FillerArgs *args)
{
	if (unlikely(args->curarg >= args->nargs)) {
		log_too_many_args(args);
		return FILL_FAILURE;
	}
	put_le16(length_slot(args), 0);
	args->curarg += 1;
	return FILL_SUCCESS;
}
