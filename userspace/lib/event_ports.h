/*
 * The IP ports an event names, for filtering a capture by port: those of
 * its socket addresses and of both ends of its socket tuples. Local
 * sockets have no ports.
 *
 * Pure functions over a decoded event; safe from any thread.
 */
#ifndef MORVO_USER_EVENT_PORTS_H
#define MORVO_USER_EVENT_PORTS_H

#include <cstdint>
#include <span>

#include "decoder.h"

namespace morvo {

/* Whether an address or a tuple endpoint of the event has one of `ports`. */
bool event_has_port(const DecodedEvent &ev, std::span<const uint16_t> ports);

} // namespace morvo

#endif
