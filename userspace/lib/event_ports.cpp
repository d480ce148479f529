/*
 * Ports of the socket parameters of a decoded event.
 */
#include "event_ports.h"

#include <algorithm>

namespace morvo {

namespace {

// Keeps the port of any other family, such as a local socket, from being compared.
bool is_ip(uint8_t family) { return family == FAMILY_INET || family == FAMILY_INET6; }

} // namespace

bool event_has_port(const DecodedEvent &ev, std::span<const uint16_t> ports)
{
	auto wanted = [&](uint16_t p) { return std::find(ports.begin(), ports.end(), p) != ports.end(); };
	for (const Value &v : ev.params) {
		if (v.kind == ValueKind::sockaddr) {
			const SockAddr a = v.addr();
			if (is_ip(a.family) && wanted(a.port))
				return true;
		} else if (v.kind == ValueKind::socktuple) {
			const SockTuple t = v.tuple();
			if (is_ip(t.family) && (wanted(t.sport) || wanted(t.dport)))
				return true;
		}
	}
	return false;
}

} // namespace morvo
