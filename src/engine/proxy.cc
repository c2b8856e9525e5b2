/*
 * Turns the proxy settings into a checked address and publishes it as an immutable snapshot.
 * applyProxy replaces the shared pointer as a whole, so whoever holds a result of currentProxy
 * keeps a consistent address while the settings change.
 */
#include "engine/proxy.h"

#include <atomic>
#include <utility>

#include "engine/url.h"

namespace engine {

std::string ProxyAddress::url() const {
  return scheme + "://" + hostPort;
}

std::optional<ProxyAddress> ProxyURL(const Config& c) {
  if (c.ProxyType != "http" && c.ProxyType != "https" && c.ProxyType != "socks5") return {};
  std::string host = trimSpace(c.ProxyHost);
  if (host.empty() || c.ProxyPort < 1 || c.ProxyPort > 65535) return {};
  ProxyAddress a;
  a.scheme = c.ProxyType;
  a.host = host;
  std::string port = std::to_string(c.ProxyPort);
  // Brackets keep the colons of an IPv6 literal apart from the one before the port: "::1" becomes
  // "[::1]:8080".
  a.hostPort = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  if (!c.ProxyUser.empty()) {
    a.hasUser = true;
    a.user = c.ProxyUser;
    a.pass = c.ProxyPass;
  }
  return a;
}

namespace {
std::atomic<std::shared_ptr<const ProxyAddress>> current;
}  // namespace

void applyProxy(const Config& c) {
  auto p = ProxyURL(c);
  current.store(p ? std::make_shared<const ProxyAddress>(std::move(*p)) : nullptr);
}

std::shared_ptr<const ProxyAddress> currentProxy() {
  return current.load();
}

}  // namespace engine
