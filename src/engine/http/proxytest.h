#pragma once
// The proxy test of the settings: whether web requests and peer tunnels go through a proxy.

#include <string>

#include "engine/config.h"
#include "engine/error.h"

namespace engine::http {

// Where the proxy test looks: the IP-echo service and the host:port it tunnels to.
struct ProxyTestTarget {
  std::string echoURL;       // answers GET with the caller's address as plain text
  std::string tunnelTarget;  // host:port dialled through the tunnel
  std::string caFile;        // trusted certificates for an https echoURL; empty: system roots
};
// The build's IP-echo service, tunnelled to at its host on port 443.
ProxyTestTarget defaultProxyTestTarget();

// Tests the proxy of `c` (not the one in force, which is left alone): a GET of the echo service
// through exactly that proxy (connect and TLS within 15 s, all within 20 s; at most 100 bytes of
// the body kept), then a tunnel to target.tunnelTarget within 15 s, closed at once. Returns the
// trimmed body. Blocks for up to about 35 s. Failures:
//   "укажите тип, адрес и порт прокси"  - c names no usable proxy
//   "прокси не работает: <cause>"       - the request failed
//   "прокси вернул <status>"            - the echo service answered other than 200
//   "веб-запросы идут, но туннель для торрентов не открывается: <cause>" - the tunnel failed
Result<std::string> TestProxy(const Config& c,
                              const ProxyTestTarget& target = defaultProxyTestTarget());

}  // namespace engine::http
