/*
 * Runs the HTTP library's connections on the loopback address with its own limits on time and
 * size. `process_and_close_socket` registers each accepted socket, lets the library answer one
 * request through a `ConnStream`, then lingers, unregisters and closes, in that order.
 * `Connections` keeps the open sockets and the worker threads under one mutex, so that `stop` can
 * cut off waiting peers and `joinAll` can collect the threads. `serveLoopback` starts the listener
 * thread, `stopServing` ends it, and `readBody` enforces the limit on a body.
 */
#include "bridge/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxHeaderBytes = size_t{1} << 20;
// After the reply: how long and how much of what the client still sends is read and dropped
// before the socket is closed, so that the close does not reset the reply away.
constexpr milliseconds kLinger{2000};
constexpr size_t kLingerBytes = size_t{1} << 20;
// An over-long body is still read this far so that the client sees the refusal.
constexpr size_t kBodyDrain = size_t{256} << 10;

int pollFor(int fd, short events, milliseconds timeout) {
  // poll waits without end on a negative timeout, so a deadline already past is reported as a
  // timeout here.
  if (timeout.count() <= 0) return 0;
  pollfd p{.fd = fd, .events = events, .revents = 0};
  for (;;) {
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(timeout.count(), 1 << 30)));
    if (n >= 0 || errno != EINTR) return n;
  }
}

void addrOf(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return;
  if (ss.ss_family != AF_INET) return;
  const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
  char buf[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) ip = buf;
  port = ntohs(in->sin_port);
}

// One accepted connection as the HTTP library reads and writes it. Until the request's header has
// been read, every wait ends at the header deadline and at most kMaxHeaderBytes are delivered;
// after it, each wait is bounded by the idle timeout.
class ConnStream final : public httplib::Stream {
 public:
  ConnStream(int fd, Clock::time_point headerDeadline, milliseconds idle)
      : fd_(fd), headerDeadline_(headerDeadline), idle_(idle) {}

  void headerRead() { headerRead_ = true; }

  bool is_readable() const override { return pos_ < len_ || wait(POLLIN) > 0; }
  bool is_writable() const override { return wait(POLLOUT) > 0; }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == len_) {
      if (wait(POLLIN) <= 0) return -1;
      ssize_t n;
      do {
        n = ::recv(fd_, buf_, sizeof buf_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
      if (!headerRead_) {
        headerBytes_ += len_;
        // Whole receives are counted, so the start of a body that arrives with the header is
        // included. 256 full buffers of 4096 bytes make exactly 1 MiB and still pass; one more
        // byte fails the read.
        if (headerBytes_ > kMaxHeaderBytes) return -1;
      }
    }
    const size_t k = std::min(size, len_ - pos_);
    std::memcpy(ptr, buf_ + pos_, k);
    pos_ += k;
    return static_cast<ssize_t>(k);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, size_t size) override {
    size_t done = 0;
    while (done < size) {
      if (wait(POLLOUT) <= 0) return -1;
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which
      // would end the process by default. After a partial send the loop goes on with the rest.
      const ssize_t n = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return -1;
      }
      done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    addrOf(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    addrOf(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

 private:
  int wait(short events) const {
    milliseconds limit = idle_;
    if (!headerRead_ && events == POLLIN) {
      // Measured against a fixed point, so a client that trickles bytes gains no time. Rounded up
      // because 0.4 ms left would otherwise become 0, which `pollFor` takes as expired.
      limit = std::chrono::ceil<milliseconds>(headerDeadline_ - Clock::now());
    }
    return pollFor(fd_, events, limit);
  }

  int fd_;
  Clock::time_point headerDeadline_;
  milliseconds idle_;
  bool headerRead_ = false;
  size_t headerBytes_ = 0;
  char buf_[4096];
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Shuts down our side, then reads and drops what the client still sends, within kLinger and
// kLingerBytes.
void linger(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + kLinger;
  size_t dropped = 0;
  char buf[4096];
  while (dropped < kLingerBytes) {
    const auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (pollFor(fd, POLLIN, left) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    dropped += static_cast<size_t>(n);
  }
}

}  // namespace

bool Connections::add(int fd) {
  std::lock_guard lk(mu_);
  if (stopping_) return false;
  fds_.insert(fd);
  return true;
}

void Connections::remove(int fd) {
  std::lock_guard lk(mu_);
  fds_.erase(fd);
}

void Connections::start(std::function<void()> fn) {
  std::unique_lock lk(mu_);
  reap();
  cv_.wait(lk, [&] { return stopping_ || active_ < max_; });
  if (!stopping_) {
    // The thread keeps a reference to its list node, which stays valid while other nodes come and
    // go and when `joinAll` splices it away.
    auto& w = workers_.emplace_back();
    w.fn = std::move(fn);
    try {
      w.thread = std::thread([this, &w] {
        w.fn();
        {
          std::lock_guard done(mu_);
          w.done = true;
          --active_;
        }
        cv_.notify_all();
      });
      // The mutex is still held, so even a worker that finishes at once cannot decrement before
      // this.
      ++active_;
      return;
    } catch (const std::system_error&) {
      fn = std::move(w.fn);
      workers_.pop_back();
    }
  }
  // Reached when stopping or when no thread could be made. `fn` runs here without the mutex, which
  // it may need for `add` and `remove`.
  lk.unlock();
  fn();
}

void Connections::joinAll() {
  std::list<Worker> all;
  {
    std::lock_guard lk(mu_);
    all.splice(all.end(), workers_);
  }
  for (auto& w : all) {
    if (w.thread.joinable()) w.thread.join();
  }
}

void Connections::stop() {
  {
    std::lock_guard lk(mu_);
    stopping_ = true;
    // Wakes threads blocked on these sockets but closes nothing; each descriptor is closed by the
    // thread that serves it. Setting the flag under the same lock leaves no gap for a late `add`.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
}

void Connections::reap() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done) {
      // Needs the mutex held by the caller. A worker sets `done` during its last use of the mutex,
      // so this join does not deadlock.
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  const auto deadline = Clock::now() + opts_.headerTimeout;
  ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  if (!conns_.add(sock)) {
    ::close(sock);
    return false;
  }
  bool ok = false;
  {
    ConnStream strm(sock, deadline, opts_.idleTimeout);
    bool closed = false;
    try {
      ok = process_request(strm, true, closed, [&](httplib::Request& req) {
        strm.headerRead();
        // Replies are whole JSON values: no byte ranges of them. Bodies are read as JSON
        // whatever their declared type, so the library must not parse form data itself.
        req.ranges.clear();
        if (req.is_multipart_form_data()) req.headers.erase("Content-Type");
      });
    } catch (...) {
      // An exception must not skip the cleanup below or leave the worker's thread function, which
      // would end the process.
      ok = false;
    }
  }
  linger(sock);
  // Unregistered before the close: the system may give the number to a new socket at once, and
  // `stop` would then shut down the wrong one. Lingering comes earlier so that `stop` can still
  // cut it short.
  conns_.remove(sock);
  ::close(sock);
  return ok;
}

engine::Result<int> HttpServer::serveLoopback(int port) {
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  if (port < 0 || port > 65535) return engine::fail("cannot listen on " + addr + ": invalid port");
  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = bind_to_any_port("127.0.0.1");
  } else if (bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound < 0) {
    const int e = errno;
    return engine::fail("cannot listen on " + addr + ": " +
                        (e != 0 ? std::generic_category().message(e) : "bind failed"));
  }
  listener_ = std::thread([this] {
    listen_after_bind();
    // Lets the wait below end if the loop finishes before it was seen running.
    listenEnded_ = true;
  });
  // stop() only reaches a loop that has started.
  while (!is_running() && !listenEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return bound;
}

void HttpServer::stopServing() {
  stop();
  if (listener_.joinable()) listener_.join();
}

bool hasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

engine::Result<std::string> readBody(const httplib::Request& req,
                                     const httplib::ContentReader& reader, size_t limit) {
  const auto tooLarge = [] { return engine::fail(std::string(kBodyTooLarge)); };
  if (req.has_header("Content-Length") &&
      req.get_header_value<uint64_t>("Content-Length") > limit + kBodyDrain) {
    return tooLarge();
  }
  std::string body;
  if (req.has_header("Content-Length")) {
    body.reserve(std::min<uint64_t>(limit, req.get_header_value<uint64_t>("Content-Length")));
  }
  bool over = false;
  size_t dropped = 0;
  const bool ok = reader([&](const char* data, size_t n) {
    // `body` never exceeds `limit`, so the subtraction cannot wrap. With a limit of 100 and 90
    // bytes held, a piece of 11 is refused whole, and `over` then keeps later small pieces from
    // being added after the gap.
    if (!over && n <= limit - body.size()) {
      body.append(data, n);
      return true;
    }
    over = true;
    dropped += n;
    return dropped <= kBodyDrain;
  });
  // Tested before `ok`, because giving up the drain makes the reader fail as well and would hide
  // the real reason.
  if (over) return tooLarge();
  if (!ok) return engine::fail("request body could not be read");
  return body;
}

}  // namespace bridge
