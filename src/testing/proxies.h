#pragma once
// Test support: fake HTTP and SOCKS5 proxies and a fixed-answer web server on 127.0.0.1 (all on
// testnet.h's Server), and the settings and addresses that point at them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/conn.h"
#include "engine/context.h"
#include "engine/proxy.h"
#include "testing/net.h"

namespace engine::testing {

// An HTTP proxy: CONNECT tunnels (to 127.0.0.1 only) and absolute-form requests forwarded to
// 127.0.0.1. Records every request head. `connectReply` may replace the 200 reply to CONNECT.
class FakeHttpProxy {
 public:
  std::function<std::string(const std::string& head)> connectReply;

  FakeHttpProxy();

  std::string addr() const { return server_.addr(); }
  uint16_t port() const { return server_.port(); }
  std::vector<std::string> heads() const;

 private:
  void serve(int fd);

  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  Server server_;  // last: its threads use the members above
};

// An HTTP server answering every request with `response` and closing.
class FakeWebServer {
 public:
  explicit FakeWebServer(std::string response);
  uint16_t port() const { return server_.port(); }
  std::string addr() const { return server_.addr(); }

 private:
  std::string response_;
  Server server_;
};

// A SOCKS5 server: records what the client offered and asked for; relays to 127.0.0.1 or
// localhost targets and echoes for any other.
class FakeSocks5 {
 public:
  struct Script {
    bool wantAuth = false;
    unsigned char authStatus = 0;
    unsigned char reply = 0;
  };
  struct Seen {
    std::string methods, user, pass;
    int atyp = 0;
    std::string host;
    int port = 0;
  };

  explicit FakeSocks5(Script s);
  uint16_t port() const { return server_.port(); }
  Seen seen() const;

 private:
  void serve(int fd);
  void record(const Seen& s);

  Script script_;
  mutable std::mutex mu_;
  Seen seen_;
  Server server_;
};

// A complete 200 response with a plain-text body that closes the connection.
std::string okResponse(const std::string& body);

// Settings naming a proxy of `type` on 127.0.0.1:port.
Config proxyConfig(const std::string& type, uint16_t port, std::string user = "",
                   std::string pass = "");

// ProxyURL(c), which the test expects to name a proxy.
ProxyAddress addressOf(const Config& c);

// Reads from c until `n` bytes came or the far end closed, through a buffer of `step` bytes.
std::string readN(Conn& c, const Context& ctx, size_t n, size_t step = 4096);

}  // namespace engine::testing
