/*
 * The widths of the parameters the encoder stores as fixed-width integers,
 * in two forms:
 *
 * - g_param_widths, of every event, derived from the schema where it is
 *   defined (event_table.cpp): the fillers' integer pushes read one byte
 *   per parameter here instead of looking its type up;
 * - FixedLayout, a compile-time restatement for events whose every
 *   parameter is such an integer, stored at constant offsets after one room
 *   check; event_table.cpp checks each against the schema at compile time,
 *   so the two cannot drift apart.
 *
 * Constant data; read in probe context.
 */
#ifndef MORVO_TABLES_FIXED_LAYOUTS_H
#define MORVO_TABLES_FIXED_LAYOUTS_H

#include "event_types.h"
#include "event_info.h"

/*
 * Width in bytes of a type the encoder stores as a fixed-width integer; 0
 * for every other type. PARAM_PORT has a width in the schema but only other
 * producers write it, so the encoder refuses it.
 */
constexpr u32 encoded_fixed_width(s32 type)
{
	return type == PARAM_PORT ? 0 : param_fixed_width(type);
}


/* The wire width of parameter i of each event when the encoder stores it as
 * a fixed-width integer (encoded_fixed_width of its type), 0 for every
 * other type and past nparams. */
struct ParamWidths {
	u8 of[PPM_EVENT_MAX][PPM_MAX_EVENT_PARAMS];
};
extern const ParamWidths g_param_widths;

constexpr u32 FIXED_LAYOUT_MAX_PARAMS = 8;

struct FixedLayout {
	u32 event;
	u32 nparams;
	u8 widths[FIXED_LAYOUT_MAX_PARAMS];

	/* Where parameter `param` starts in the data, after the slots. */
	constexpr u32 offset_of(u32 param) const
	{
		u32 n = 0;
		for (u32 i = 0; i < param; i++)
			n += widths[i];
		return n;
	}
	constexpr u32 data_bytes() const { return offset_of(nparams); }
};

/* The generic syscall exit: the syscall's code and its native number. */
inline constexpr FixedLayout SYSCALL_X_LAYOUT = {PPME_SYSCALL_X, 2, {2, 2}};

inline constexpr const FixedLayout *fixed_layouts[] = {&SYSCALL_X_LAYOUT};

#endif
