/*
 * Events whose every parameter is a fixed-width integer, and the widths of
 * those parameters. Their fillers store the whole event at constant offsets
 * after one room check, where the general encoder looks each parameter's
 * type up and checks the room once per parameter.
 *
 * The widths restate the schema's; event_table.cpp, where the schema is
 * defined, checks each layout against it at compile time, so the two
 * cannot drift apart.
 *
 * Constant data; read in probe context.
 */
#ifndef MORVO_TABLES_FIXED_LAYOUTS_H
#define MORVO_TABLES_FIXED_LAYOUTS_H

#include "event_types.h"

constexpr u32 FIXED_LAYOUT_MAX_PARAMS = 8;

struct FixedLayout {
	u32 event;
	u32 nparams;
	u8 widths[FIXED_LAYOUT_MAX_PARAMS];

	constexpr u32 data_bytes() const
	{
		u32 n = 0;
		for (u32 i = 0; i < nparams; i++)
			n += widths[i];
		return n;
	}
	constexpr u32 offset_of(u32 param) const
	{
		u32 n = 0;
		for (u32 i = 0; i < param; i++)
			n += widths[i];
		return n;
	}
};

/* The generic syscall exit: the syscall's code and its native number. */
inline constexpr FixedLayout SYSCALL_X_LAYOUT = {PPME_SYSCALL_X, 2, {2, 2}};

inline constexpr const FixedLayout *fixed_layouts[] = {&SYSCALL_X_LAYOUT};

#endif
