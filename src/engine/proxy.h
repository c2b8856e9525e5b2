#pragma once
// The user's proxy: its address as the settings name it, and the proxy in force for the process.
// The curl clients take it per request (http/requestproxy.h), peer connections tunnel through it
// (dialer.h).

#include <memory>
#include <optional>
#include <string>

#include "engine/config.h"

namespace engine {

struct ProxyAddress {
  std::string scheme;    // "http", "https" or "socks5"
  std::string host;      // host name or address, without port or brackets
  std::string hostPort;  // "host:port", or "[host]:port" when host contains a colon
  bool hasUser = false;  // user information present (the password may be empty)
  std::string user;
  std::string pass;

  // "scheme://hostPort", never with the credentials.
  std::string url() const;
  bool operator==(const ProxyAddress&) const = default;
};

// The proxy named by the settings, or nullopt when ProxyType is not exactly "http", "https" or
// "socks5", the trimmed ProxyHost is empty or ProxyPort is outside 1..65535. User information
// (ProxyUser and ProxyPass as they stand) is attached only when ProxyUser is not empty.
std::optional<ProxyAddress> ProxyURL(const Config& c);

// Makes ProxyURL(c) the proxy in force for the process (none when it gives nullopt). Any thread;
// requests already configured keep the proxy they were given.
void applyProxy(const Config& c);
// The proxy in force, or null. Lock-free; any thread.
std::shared_ptr<const ProxyAddress> currentProxy();

}  // namespace engine
