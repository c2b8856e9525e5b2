#pragma once
// HTTP CONNECT tunnels through an "http" or "https" proxy.

#include <string>

#include "engine/conn.h"
#include "engine/context.h"
#include "engine/error.h"
#include "engine/proxy.h"

namespace engine {

// One HTTP CONNECT tunnel to `target` through an "http" or "https" proxy (TLS verified against
// the system's roots and the proxy's host name). Only ctx bounds the connect, the TLS handshake
// and the reply. A reply other than exactly 200 fails with "прокси ответил <code> <reason>";
// network, TLS and malformed-reply failures carry their own texts. Nothing is left open on
// failure. Any thread; blocks.
Result<Conn> dialConnect(const Context& ctx, const ProxyAddress& proxy, const std::string& target);

}  // namespace engine
