#ifndef MORVO_PPM_EVENTS_DPI_LOOKAHEAD_H
#define MORVO_PPM_EVENTS_DPI_LOOKAHEAD_H

#include "../platform/core.h"

/*
 * The first four payload bytes of the HTTP methods and of a response, as a
 * little-endian 32-bit load yields them; set once by dpi_lookahead_init at
 * module load, read-only in probe context afterwards.
 */
extern u32 g_http_options_intval;
extern u32 g_http_get_intval;
extern u32 g_http_head_intval;
extern u32 g_http_post_intval;
extern u32 g_http_put_intval;
extern u32 g_http_delete_intval;
extern u32 g_http_trace_intval;
extern u32 g_http_connect_intval;
extern u32 g_http_resp_intval;
int dpi_lookahead_init();

#endif
