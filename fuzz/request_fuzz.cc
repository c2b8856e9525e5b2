// Raw request bytes as a browser, a window or any local program could send them to the bridge:
// each input is sent on a new loopback connection to one bridge server with a handler that
// answers at once, the writing side is then shut, and the reply is read until the bridge closes.
// The bridge answers or closes every connection within 10 s.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bridge/bridge.h"
#include "expect.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Inputs take the window routes past the token check with this token.
const std::string kToken = "0123456789abcdef0123456789abcdef";

class QuietHandler final : public bridge::Handler {
 public:
  engine::Result<std::string> AddPending(const std::string&, const engine::AddRequest&) override {
    return std::string("d00000000001");
  }
  engine::Status Catch(const bridge::Catch& c) override {
    if (c.URL.empty()) return engine::fail("пустая ссылка");
    return {};
  }
  engine::Config Config() override { return engine::Config{}; }
  std::optional<engine::json> Detail(const std::string& id) override {
    if (id.empty()) return std::nullopt;
    return engine::json{{"id", id}, {"name", "<a>.zip"}};
  }
  void DropPending(const std::string&) override {}
  std::optional<engine::json> Pending(const std::string& key) override {
    if (key.empty()) return std::nullopt;
    return engine::json{{"key", key}};
  }
  void Seen(const std::string&) override {}
  std::string Token() override { return kToken; }
  engine::Status WinAction(const std::string&, const std::string& action) override {
    if (action.empty()) return engine::fail("нет действия");
    return {};
  }
};

// The one server of the process; it serves until the process ends and is never destroyed.
int serverPort() {
  static bridge::Server* const server = [] {
    auto served = bridge::Serve(0, std::make_shared<QuietHandler>(), "0.0.0-fuzz",
                                {.headerTimeout = 5s, .idleTimeout = 5s});
    fuzz::expect(served.has_value(), "the bridge listens on a free port");
    return served->release();
  }();
  return server->Port();
}

int connectLoopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  fuzz::expect(fd >= 0, "a socket can be made");
  // Each connection comes from the next of 250 loopback addresses, so that the pairs of
  // addresses and ports that TCP keeps waiting after a close last for any number of runs.
  static uint32_t next = 0;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + next++ % 250);
  fuzz::expect(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0,
               "a loopback address can be bound");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Without blocking: the fuzzer's timer signals would interrupt a blocking connect.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  int err = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
      while (::poll(&p, 1, 10'000) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      err = ETIMEDOUT;
      if (p.revents != 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
  }
  if (err != 0) {
    errno = err;
    std::perror("connect");
    fuzz::expect(false, "the bridge accepts a connection");
  }
  // Closed with a reset once the bridge has closed its side: no TIME_WAIT on this side.
  const linger reset{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = connectLoopback(serverPort());
  const auto deadline = Clock::now() + 10s;
  size_t sent = 0;
  bool shut = false;
  char buf[4096];
  for (;;) {
    if (sent == size && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    fuzz::expect(left.count() > 0, "the bridge answers or closes within 10 s");
    pollfd p{.fd = fd, .events = static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), .revents = 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (!shut && (p.revents & POLLOUT) != 0) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        sent = size;  // the bridge stopped reading and closed
      }
    }
    if ((p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  ::close(fd);
  return 0;
}
