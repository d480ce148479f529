/*
 * Ports of the socket parameters of a decoded event.
 */
#include "event_ports.h"

#include <algorithm>

namespace morvo {

namespace {

bool is_ip(uint8_t family) { return family == FAMILY_INET || family == FAMILY_INET6; }

} // namespace

bool event_has_port(const DecodedEvent &ev, std::span<const uint16_t> ports)
{
	auto wanted = [&](uint16_t p) { return std::find(ports.begin(), ports.end(), p) != ports.end(); };
	for (const Value &v : ev.params) {
		if (v.kind == ValueKind::sockaddr && is_ip(v.addr.family) && wanted(v.addr.port))
			return true;
		if (v.kind == ValueKind::socktuple && is_ip(v.tuple.family) &&
		    (wanted(v.tuple.sport) || wanted(v.tuple.dport)))
			return true;
	}
	return false;
}

} // namespace morvo
