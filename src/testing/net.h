#pragma once
// Test support: blocking socket helpers and a small TCP server on 127.0.0.1 for the fake proxies,
// trackers and peers of the tests. Every accepted or connected socket has 5-second send and
// receive timeouts, so a handler waiting for a client that never comes ends by itself.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/socketio.h"

namespace engine::testing {

void setTimeouts(int fd);
// Writes as the program does (within 5 seconds by default).
using base::sendAll;
// Reads up to and including the first empty line; bytes after it go to `extra`.
std::string recvHead(int fd, std::string* extra = nullptr);
// n bytes, or fewer when the peer closed first.
std::string recvExactly(int fd, size_t n);
// True when the peer closes within the receive timeout (any data before that is dropped).
bool waitForClose(int fd);
// Sends back whatever arrives until the peer closes.
void echo(int fd);
// A connected socket to 127.0.0.1:port, or -1.
int connectLocal(uint16_t port);
// Copies bytes both ways until one side closes or both stay silent for 5 seconds.
void relay(int a, int b);
// The port of "host:port".
uint16_t portOf(const std::string& hostPort);
// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort();

// A TCP server on 127.0.0.1 running `handler` for each connection on a thread of its own; the
// socket is closed when the handler returns. The destructor stops accepting and joins them all.
class Server {
 public:
  using Handler = std::function<void(int fd)>;

  explicit Server(Handler h);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  void acceptLoop();

  Handler handler_;
  int lfd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<std::jthread> conns_;  // touched by the acceptor, then by the destructor
  std::jthread acceptor_;
};

}  // namespace engine::testing
