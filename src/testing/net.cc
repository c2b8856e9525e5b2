/*
 * Gives tests blocking loopback sockets and a threaded TCP server. The server binds to port 0, so
 * the kernel picks a free port; one acceptor thread polls for connections and starts a thread for
 * each, which runs the handler and closes the socket. recvHead, recvExactly, echo and relay treat
 * a timeout, an error and an end of stream alike, so a silent client ends a handler instead of
 * hanging the test.
 */
#include "testing/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace engine::testing {

void setTimeouts(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads up to and including the first empty line; bytes after it go to `extra`.
std::string recvHead(int fd, std::string* extra) {
  std::string buf;
  char chunk[1024];
  for (;;) {
    // The whole buffer is searched after each read, so a terminator split across two reads is
    // still found.
    if (auto end = buf.find("\r\n\r\n"); end != std::string::npos) {
      if (extra != nullptr) *extra = buf.substr(end + 4);
      return buf.substr(0, end + 4);
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // No empty line came: the partial head is returned and `extra` stays untouched.
    if (n <= 0) return buf;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

std::string recvExactly(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) return out.substr(0, got);
    got += static_cast<size_t>(r);
  }
  return out;
}

// True when the peer closes within the receive timeout (any data before that is dropped).
bool waitForClose(int fd) {
  char c[256];
  for (;;) {
    ssize_t n = ::recv(fd, c, sizeof c, 0);
    if (n == 0) return true;
    // A timeout or a reset gives -1, so only an orderly shutdown counts as a close.
    if (n < 0) return false;
  }
}

void echo(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || !sendAll(fd, std::string_view(buf, static_cast<size_t>(n)))) return;
  }
}

int connectLocal(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  setTimeouts(fd);
  return fd;
}

// Copies bytes both ways until one side closes or both stay silent for 5 seconds.
void relay(int a, int b) {
  char buf[4096];
  for (;;) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(fds, 2, 5000) <= 0) return;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, even a hang-up without POLLIN: recv then reports the end and the loop
      // does not spin.
      if (fds[i].revents == 0) continue;
      int from = i == 0 ? a : b;
      int to = i == 0 ? b : a;
      ssize_t n = ::recv(from, buf, sizeof buf, 0);
      if (n <= 0 || !sendAll(to, std::string_view(buf, static_cast<size_t>(n)))) return;
    }
  }
}

uint16_t portOf(const std::string& hostPort) {
  return static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.rfind(':') + 1)));
}

// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

Server::Server(Handler h) : handler_(std::move(h)) {
  lfd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(lfd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(lfd_, 16) != 0 ||
      ::getsockname(lfd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
  }
  port_ = ntohs(sa.sin_port);
  // Started once lfd_ and port_ are set, since the thread polls lfd_ at once.
  acceptor_ = std::jthread([this] { acceptLoop(); });
}

Server::~Server() {
  stop_ = true;
  // Only the acceptor adds to conns_, so after this join the vector can be cleared without a lock.
  acceptor_.join();
  conns_.clear();  // joins
  ::close(lfd_);
}

void Server::acceptLoop() {
  while (!stop_) {
    pollfd p{lfd_, POLLIN, 0};
    // The 20 ms limit lets the loop notice stop_ when no connection arrives.
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(lfd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    setTimeouts(fd);
    conns_.emplace_back([this, fd] {
      handler_(fd);
      ::close(fd);
    });
  }
}

}  // namespace engine::testing
