#pragma once
// Tunnels through the user's proxy for peer connections.

#include <functional>
#include <string>

#include "engine/conn.h"
#include "engine/context.h"
#include "engine/error.h"
#include "engine/proxy.h"

namespace engine {

// Opens a TCP connection to `target` ("host:port", "[v6]:port") through a proxy. `network` is
// not looked at. Safe to call from many threads at once.
using DialFunc = std::function<Result<Conn>(const Context& ctx, const std::string& network,
                                            const std::string& target)>;

// The tunnel dialer for a proxy: "http" and "https" tunnel with dialConnect, "socks5" speaks
// SOCKS5 (the proxy's own connection limited to 20 seconds; user name and password offered only
// with user information; host names passed to the proxy unresolved). Another scheme fails with
// "неизвестный тип прокси \"<scheme>\"".
Result<DialFunc> proxyDialer(const ProxyAddress& proxy);

}  // namespace engine
