/*
 * Finding the kernel's tracepoints and attaching the probes on demand, with
 * one reference bit per consumer.
 *
 * Process context. set_consumer_tracepoints runs with g_consumer_mutex held;
 * the lookups (find_tracepoints, visit_tracepoint, tracepoint_handle,
 * tracepoints_clear) run at module load and unload, when no device exists. The masks and tp_set are plain
 * words written only under the mutex; probes read tp_set without it.
 */
#ifndef MORVO_MAIN_TRACEPOINTS_H
#define MORVO_MAIN_TRACEPOINTS_H

#include "../platform/core.h"
#include "recorder.h"

struct Consumer;

extern const char *const kmod_prog_names[KMOD_PROG_COUNT];

extern u32 g_tracepoints_attached;
extern u32 g_tracepoints_refs[KMOD_PROG_COUNT];

extern "C" void visit_tracepoint(plat_tracepoint *tp, void *priv);
/* Looks the seven tracepoints up; false when one is missing. */
bool find_tracepoints();
/* The tracepoint of a hooked id, or none. */
plat_tracepoint *tracepoint_handle(u32 id);
void set_consumer_tracepoints(Consumer *consumer, u32 requested);
/* Forgets the handles and the masks (module unload, and tests). */
void tracepoints_clear();

#endif
