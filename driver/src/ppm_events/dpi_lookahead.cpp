/*
 * The HTTP words the snaplen lookahead compares the first four payload
 * bytes with, as one little-endian 32-bit load.
 *
 * Written once by module init, before any device exists; read-only in
 * probe context afterwards.
 */
#include "dpi_lookahead.h"

namespace {

/* The value a little-endian load of these four bytes yields. */
constexpr u32 le_word(const char (&w)[5])
{
	return (u32)(u8)w[0] | (u32)(u8)w[1] << 8 | (u32)(u8)w[2] << 16 | (u32)(u8)w[3] << 24;
}

static_assert(le_word("GET ") == 0x20544547 && le_word("HTTP") == 0x50545448, "little-endian words");

} // namespace

constinit u32 g_http_options_intval = 0;
constinit u32 g_http_get_intval = 0;
constinit u32 g_http_head_intval = 0;
constinit u32 g_http_post_intval = 0;
constinit u32 g_http_put_intval = 0;
constinit u32 g_http_delete_intval = 0;
constinit u32 g_http_trace_intval = 0;
constinit u32 g_http_connect_intval = 0;
constinit u32 g_http_resp_intval = 0;

int dpi_lookahead_init()
{
	g_http_options_intval = le_word("OPTI");
	g_http_get_intval = le_word("GET ");
	g_http_head_intval = le_word("HEAD");
	g_http_post_intval = le_word("POST");
	g_http_put_intval = le_word("PUT ");
	g_http_delete_intval = le_word("DELE");
	g_http_trace_intval = le_word("TRAC");
	g_http_connect_intval = le_word("CONN");
	g_http_resp_intval = le_word("HTTP");
	return 0;
}
