/*
 * The wire bits of the file_flags table: what the open family, pipe2, dup3,
 * socket, accept4 and the other descriptor-creating calls report as their
 * flags, converted from the kernel's bits by the fillers. The name table
 * (name_tables.cpp) is built from these very constants.
 *
 * Constant data.
 */
#ifndef MORVO_TABLES_FILE_FLAGS_H
#define MORVO_TABLES_FILE_FLAGS_H

#include "../platform/core.h"

constexpr u32 WIRE_O_RDONLY = 0x1;
constexpr u32 WIRE_O_WRONLY = 0x2;
constexpr u32 WIRE_O_RDWR = 0x3; /* both access bits */
constexpr u32 WIRE_O_CREAT = 0x4;
constexpr u32 WIRE_O_APPEND = 0x8;
constexpr u32 WIRE_O_DSYNC = 0x10;
constexpr u32 WIRE_O_EXCL = 0x20;
constexpr u32 WIRE_O_NONBLOCK = 0x40;
constexpr u32 WIRE_O_SYNC = 0x80;
constexpr u32 WIRE_O_TRUNC = 0x100;
constexpr u32 WIRE_O_DIRECT = 0x200;
constexpr u32 WIRE_O_DIRECTORY = 0x400;
constexpr u32 WIRE_O_LARGEFILE = 0x800;
constexpr u32 WIRE_O_CLOEXEC = 0x1000;
constexpr u32 WIRE_O_TMPFILE = 0x2000;
constexpr u32 WIRE_O_F_CREATED = 0x4000;
constexpr u32 WIRE_FD_UPPER_LAYER = 0x8000;
constexpr u32 WIRE_FD_LOWER_LAYER = 0x10000;

#endif
