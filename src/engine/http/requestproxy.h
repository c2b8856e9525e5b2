#pragma once
// The proxy of the engine's curl requests.

#include "engine/error.h"
#include "engine/proxy.h"

namespace engine::http {

// The per-request proxy choice for a curl easy handle (`curlEasy` is a CURL*); call it before
// every transfer, the handle may be reused. With a proxy in force (currentProxy()) every request
// goes through it, loopback included, the credentials given to curl apart from the URL; a SOCKS5
// proxy resolves host names itself. Without one the handle is put back to curl's own use of the
// environment: http_proxy (curl reads only the lower-case name for plain http), HTTPS_PROXY,
// ALL_PROXY and NO_PROXY. Fails only when curl refuses an option ("curl: <text>").
Status setRequestProxy(void* curlEasy);

// Points a curl easy handle at `proxy` as setRequestProxy does with the proxy in force, or back
// at the environment's proxy when it is null. Fails only when curl refuses an option.
Status curlUseProxy(void* curlEasy, const ProxyAddress* proxy);

}  // namespace engine::http
