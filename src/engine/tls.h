#pragma once
// TLS clients over the non-blocking sockets of sockets.h, for the proxy dialers of this folder.
// Writes use MSG_NOSIGNAL, so a peer that went away gives an error rather than SIGPIPE. Internal
// to src/engine.

#include <string>

#include "engine/context.h"
#include "engine/error.h"

typedef struct ssl_st SSL;

namespace engine {

// A TLS client on fd for `host` (a name or an IP literal), verified against the system's roots,
// at least TLS 1.2; only ctx bounds the handshake. The caller owns the SSL; it is freed on
// failure and fd stays the caller's either way. Fails with "tls: failed to verify certificate:
// <reason>" or another "tls: ..." text.
Result<SSL*> tlsHandshake(int fd, const std::string& host, const Context& ctx);

// Waits for what an SSL call on fd that returned the SSL error `err` needs, or fails with
// "tls: <op>: <why>". Clears the thread's OpenSSL error queue on failure.
Status sslWait(int fd, int err, const Context* ctx, const char* op);

}  // namespace engine
