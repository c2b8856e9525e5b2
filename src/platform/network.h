#pragma once
// What the machine's network is doing, as far as a download's retries care: whether it has a
// way out at all, and whether a host name is known not to exist. Both may be called from any
// thread.

#include <string>

namespace platform {

// True when the machine has a default route (IPv4 or IPv6) that is up, is not a reject route
// and does not lead into the loopback device; also true when the routing tables cannot be read,
// so that an unknown state never holds a download back.
bool networkAvailable();
// The same answer for the texts of /proc/net/route and /proc/net/ipv6_route.
bool hasDefaultRoute(const std::string& v4, const std::string& v6);

// True when the system's resolver answers that `host` does not exist (no such name, or a name
// without addresses); false when it resolves, or the resolver could not be asked or gave no
// answer (no network, a server failure). Blocks for the lookup.
bool nameMissing(const std::string& host);

}  // namespace platform
