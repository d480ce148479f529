/*
 * The yardstick of the recording benchmarks: a sys_exit probe that does only
 * what any tracer must do to put the same bytes in the same ring, written
 * without the recorder's generality.
 *
 * For each event it reads the syscall number, looks up its routing row and
 * the event's parameter count, takes the clock, and for each consumer checks
 * the tracepoint set and the syscall mask, finds the current CPU's ring,
 * takes the ring's busy guard, counts n_events, checks the room, writes the
 * header (timestamp, tid, length, event type, parameter count), the
 * parameter length slots and the values (the payload copied from user memory
 * with page faults disabled, cut at the consumer's snaplen), and commits with
 * the ring's own barrier. It knows the two events it records (the generic
 * exit and the read exit) and nothing else.
 *
 * Same context rules as the real probe: preemption disabled, on the ring's
 * CPU.
 */
#ifndef MORVO_BENCH_BASELINE_TRACER_H
#define MORVO_BENCH_BASELINE_TRACER_H

#include "platform/probe_abi.h"

namespace bench {

void baseline_sys_exit_probe(void *data, plat_regs *regs, long ret);

} // namespace bench

#endif
