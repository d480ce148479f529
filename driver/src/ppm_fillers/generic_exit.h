/*
 * The values of the generic syscall exit (SYSCALL_X_LAYOUT): the call's code
 * in the syscall table and its native number. Shared by its filler and by
 * the recorder, which stores the event without the filler's argument block.
 *
 * Pure; probe context.
 */
#ifndef MORVO_PPM_FILLERS_GENERIC_EXIT_H
#define MORVO_PPM_FILLERS_GENERIC_EXIT_H

#include "../tables/syscall_table.h"

/* The exit probe never routes a number past the table here; should one
 * come, it is recorded with the unknown code 0 and its own number. */
inline u32 generic_exit_code(u32 nr)
{
	return nr < SYSCALL_TABLE_SIZE ? g_syscall_table[nr].syscall_code : 0;
}

#endif
