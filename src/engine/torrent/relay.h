#pragma once
// Inside the BitTorrent side: a loopback HTTP proxy that passes libtorrent's connections on
// through the engine's own proxy dialer. libtorrent cannot speak TLS to a proxy, so an HTTPS
// proxy is reached this way: libtorrent talks plain HTTP to 127.0.0.1, the relay tunnels on.
//
// Only callers that know the relay's random password are served (other local users cannot use
// the proxy credentials through it).

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/context.h"
#include "engine/dialer.h"
#include "engine/error.h"

namespace engine::torrent {

class Relay {
 public:
  // Listens on 127.0.0.1 on a port the system chooses. Errors: the cause.
  static Result<std::unique_ptr<Relay>> start(DialFunc dial);
  // Stops accepting, ends every tunnel and waits for them.
  ~Relay();
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

 private:
  explicit Relay(DialFunc dial);
  void acceptLoop();
  void serve(int fd);

  DialFunc dial_;
  int listenFd_ = -1;
  int port_ = 0;
  std::string user_ = "ostrel";
  std::string password_;
  std::string expected_;  // the Proxy-Authorization value callers must send
  Context stop_;
  std::mutex mu_;
  struct Tunnel {
    int fd;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::list<Tunnel> tunnels_;  // guarded by mu_
  std::thread acceptor_;
};

}  // namespace engine::torrent
