#pragma once
// Non-blocking TCP sockets for the proxy dialers of this folder: waiting on a socket under a
// context, splitting "host:port" and connecting. Internal to src/engine.

#include <chrono>
#include <optional>
#include <string>

#include "engine/context.h"
#include "engine/error.h"

namespace engine {

// Waits until fd is ready for `events` (poll flags), the context ends (its cause as the message)
// or `limit` passes ("i/o timeout"). Without a context and a limit it waits as long as it takes.
// Any thread; blocks.
Status waitFd(int fd, short events, const Context* ctx,
              std::optional<std::chrono::steady_clock::time_point> limit = {});

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits "host:port" or "[host]:port". Fails with "address <s>: <why>".
Result<HostPort> splitHostPort(const std::string& s);

// Closes fd unless it is negative.
void closeFd(int fd);

// A non-blocking TCP connection to hostPort, trying each resolved address in turn, ended by the
// context or after `timeout`; the caller owns the socket. The name lookup itself is not
// interruptible. Fails with "dial tcp <hostPort>: <why>".
Result<int> tcpConnect(const std::string& hostPort, const Context& ctx,
                       std::optional<std::chrono::steady_clock::duration> timeout = {});

}  // namespace engine
