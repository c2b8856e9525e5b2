#pragma once
// SOCKS5 tunnels (RFC 1928, with RFC 1929 user name and password). Internal to src/engine: other
// callers reach it through proxyDialer (dialer.h).

#include <string>

#include "engine/conn.h"
#include "engine/context.h"
#include "engine/error.h"
#include "engine/proxy.h"

namespace engine {

// One SOCKS5 tunnel to `target` through a "socks5" proxy: the TCP connection to the proxy within
// 20 seconds (and ctx), user name and password offered only with user information (each at most
// 255 bytes), host names passed to the proxy unresolved. Fails with
// "socks connect <proxy host:port>-><target>: <why>", or the connection's own failure text. Any
// thread; blocks.
Result<Conn> dialSocks5(const Context& ctx, const ProxyAddress& proxy, const std::string& target);

}  // namespace engine
