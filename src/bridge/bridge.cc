#include "bridge/bridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/wire.h"

namespace bridge {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxHeaderBytes = size_t{1} << 20;
// An over-long body is still read this far so that the client sees the refusal.
constexpr size_t kBodyDrain = size_t{256} << 10;
// After the reply: how long and how much of what the client still sends is read and dropped
// before the socket is closed, so that the close does not reset the reply away.
constexpr milliseconds kLinger{2000};
constexpr size_t kLingerBytes = size_t{1} << 20;

int pollFor(int fd, short events, milliseconds timeout) {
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

// The open connections and their threads: one thread per connection, at most `max` at once.
class Connections {
 public:
  explicit Connections(size_t max) : max_(max) {}

  // Registers an accepted socket so that stop() can shut it down; false once stopping.
  bool add(int fd) {
    std::lock_guard lk(mu_);
    if (stopping_) return false;
    fds_.insert(fd);
    return true;
  }
  // Must come before the socket is closed, so that stop() never touches a reused descriptor.
  void remove(int fd) {
    std::lock_guard lk(mu_);
    fds_.erase(fd);
  }

  // Runs fn on a thread of its own, first waiting while `max` connections are being served.
  // When stopping, or when no thread can be started, fn runs on the caller's thread (it then
  // finds its socket refused or serves it there).
  void start(std::function<void()> fn) {
    std::unique_lock lk(mu_);
    reap();
    cv_.wait(lk, [&] { return stopping_ || active_ < max_; });
    if (!stopping_) {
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
        ++active_;
        return;
      } catch (const std::system_error&) {
        fn = std::move(w.fn);
        workers_.pop_back();
      }
    }
    lk.unlock();
    fn();
  }

  // Joins every connection thread; called once the accept loop has ended.
  void joinAll() {
    std::list<Worker> all;
    {
      std::lock_guard lk(mu_);
      all.splice(all.end(), workers_);
    }
    for (auto& w : all) {
      if (w.thread.joinable()) w.thread.join();
    }
  }

  // Refuses new connections and shuts down the open ones: their reads and writes end at once.
  void stop() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
  }

 private:
  struct Worker {
    std::function<void()> fn;
    std::thread thread;
    bool done = false;  // guarded by mu_
  };

  // Joins the threads that have finished; mu_ held (they no longer need it).
  void reap() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;      // guarded by mu_
  std::set<int> fds_;          // guarded by mu_
  std::list<Worker> workers_;  // guarded by mu_
  size_t active_ = 0;          // guarded by mu_
};

class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(Connections& c) : conns_(c) {}
  void enqueue(std::function<void()> fn) override { conns_.start(std::move(fn)); }
  void shutdown() override { conns_.joinAll(); }

 private:
  Connections& conns_;
};

// The HTTP library's server with our own handling of each accepted socket: one request per
// connection, read through ConnStream, and a lingering close.
class HttpServer final : public httplib::Server {
 public:
  HttpServer(Connections& conns, const ServeOptions& opts) : conns_(conns), opts_(opts) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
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
        ok = false;
      }
    }
    linger(sock);
    conns_.remove(sock);
    ::close(sock);
    return ok;
  }

  static void linger(int fd) {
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

  Connections& conns_;
  const ServeOptions& opts_;
};

// ---- wire replies ----

void writeJSON(httplib::Response& res, const engine::json& value) {
  res.status = 200;
  res.set_content(wire::encodeJSON(value), "application/json; charset=utf-8");
}

void writeError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}

void forbidden(httplib::Response& res) {
  writeError(res, 403, "forbidden");
}

void writeEmpty(httplib::Response& res) {
  res.status = 200;
}

engine::json okReply() {
  return engine::json{{"ok", true}};
}

engine::json failReply(const std::string& message) {
  return engine::json{{"error", message}, {"ok", false}};
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// The Host header names this machine's loopback address (or is absent). Anything else is a page
// that had its own host name resolved to 127.0.0.1 and now calls us as its own origin.
bool loopbackHost(const httplib::Request& req) {
  if (!req.has_header("Host")) return true;
  std::string host = req.get_header_value("Host");
  if (startsWith(host, "[")) {
    const auto end = host.find(']');
    if (end == std::string::npos) return false;
    host.resize(end + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host.empty() || host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// A request whose body the library would have to read; without one the body is empty.
bool hasBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  return req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
}

class Routes {
 public:
  Routes(std::shared_ptr<Handler> h, std::string version)
      : h_(std::move(h)), version_(std::move(version)) {}

  // Every request passes here first, whatever its method. Answers it, or leaves a POST with a
  // body to `withBody` once the guards passed.
  httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!loopbackHost(req)) {
      forbidden(res);
      return R::Handled;
    }
    const std::string& path = req.path;
    const bool post = req.method == "POST";
    if (path == "/ping") {
      if (allow(req, res)) ping(req, res);
    } else if (path == "/add") {
      if (!allow(req, res)) return R::Handled;
      if (!post || !startsWith(req.get_header_value("Content-Type"), "application/json")) {
        writeError(res, 400, "POST application/json");
      } else if (hasBody(req)) {
        return R::Unhandled;
      } else {
        add(res, "");
      }
    } else if (path == "/win/detail") {
      if (!tokenOK(req)) {
        forbidden(res);
      } else if (auto v = h_->Detail(req.get_param_value("id"))) {
        writeJSON(res, *v);
      } else {
        writeError(res, 404, "not found");
      }
    } else if (path == "/win/pending") {
      const std::string key = req.get_param_value("key");
      if (!tokenOK(req)) {
        forbidden(res);
      } else if (req.method == "GET") {
        if (auto v = h_->Pending(key)) {
          writeJSON(res, *v);
        } else {
          writeError(res, 404, "not found");
        }
      } else if (post) {
        if (hasBody(req)) return R::Unhandled;
        addPending(res, key, "");
      } else if (req.method == "DELETE") {
        h_->DropPending(key);
        writeJSON(res, okReply());
      } else {
        writeEmpty(res);
      }
    } else if (path == "/win/action") {
      if (!tokenOK(req)) {
        forbidden(res);
      } else if (post) {
        auto st = h_->WinAction(req.get_param_value("id"), req.get_param_value("do"));
        writeJSON(res, st ? okReply() : failReply(st.error().message));
      } else {
        writeEmpty(res);
      }
    } else {
      writeError(res, 404, "not found");
    }
    return R::Handled;
  }

  // POST "/add" and "/win/pending" with a body, after `route` let them through.
  void withBody(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader) {
    const bool isAdd = req.path == "/add";
    auto body = readBody(req, reader, isAdd ? wire::kAddBodyLimit : wire::kPendingBodyLimit);
    if (!body) {
      writeError(res, 400, body.error().message);
    } else if (isAdd) {
      add(res, *body);
    } else {
      addPending(res, req.get_param_value("key"), *body);
    }
  }

 private:
  // Guard of the extension routes. False when the reply is already made: 403 for a web page,
  // 204 for a preflight.
  static bool allow(const httplib::Request& req, httplib::Response& res) {
    const std::string origin = req.get_header_value("Origin");
    if (!origin.empty()) {
      if (!startsWith(origin, "chrome-extension://") && !startsWith(origin, "moz-extension://")) {
        forbidden(res);
        return false;
      }
      res.set_header("Access-Control-Allow-Origin", origin);
      res.set_header("Access-Control-Allow-Methods", "GET, POST");
      res.set_header("Access-Control-Allow-Headers", "Content-Type");
      res.set_header("Vary", "Origin");
    } else if (req.has_header("Sec-Fetch-Site")) {
      const std::string site = req.get_header_value("Sec-Fetch-Site");
      if (site != "none" && site != "same-origin" &&
          !startsWith(req.get_header_value("Sec-Fetch-Dest"), "empty")) {
        forbidden(res);
        return false;
      }
    }
    if (req.method == "OPTIONS") {
      res.status = 204;
      return false;
    }
    return true;
  }

  // Guard of the window routes: the handler's token in X-Ostrel-Token, compared in constant time,
  // and no Origin at all (no web page or extension may use these routes).
  bool tokenOK(const httplib::Request& req) const {
    const std::string token = h_->Token();
    if (token.empty() || !req.get_header_value("Origin").empty()) return false;
    if (!req.has_header("X-Ostrel-Token")) return false;
    const std::string got = req.get_header_value("X-Ostrel-Token");
    return got.size() == token.size() && CRYPTO_memcmp(got.data(), token.data(), token.size()) == 0;
  }

  static engine::Result<std::string> readBody(const httplib::Request& req,
                                              const httplib::ContentReader& reader, size_t limit) {
    const auto tooLarge = [] { return engine::fail("request body too large"); };
    if (req.has_header("Content-Length") &&
        req.get_header_value<uint64_t>("Content-Length") > limit + kBodyDrain) {
      return tooLarge();
    }
    std::string body;
    bool over = false;
    size_t dropped = 0;
    const bool ok = reader([&](const char* data, size_t n) {
      if (!over && n <= limit - body.size()) {
        body.append(data, n);
        return true;
      }
      over = true;
      dropped += n;
      return dropped <= kBodyDrain;
    });
    if (over) return tooLarge();
    if (!ok) return engine::fail("request body could not be read");
    return body;
  }

  void ping(const httplib::Request& req, httplib::Response& res) {
    h_->Seen(req.get_param_value("browser"));
    const engine::Config c = h_->Config();
    writeJSON(res, engine::json{{"app", "Ostrel Download Manager"},
                                {"intercept", c.Intercept},
                                {"minSizeKB", c.MinSizeKB},
                                {"skipExts", c.SkipExts},
                                {"version", version_}});
  }

  void add(httplib::Response& res, const std::string& body) {
    auto c = wire::decodeJSON<Catch>(body);
    if (!c) {
      writeError(res, 400, c.error().message);
      return;
    }
    h_->Seen(c->Browser);
    auto st = h_->Catch(*c);
    if (st) {
      writeJSON(res, okReply());
      return;
    }
    const bool fallback = std::holds_alternative<ErrFallback>(st.error());
    const std::string& msg = fallback ? std::get<ErrFallback>(st.error()).Msg
                                      : std::get<engine::Error>(st.error()).message;
    writeJSON(res, engine::json{{"error", msg}, {"fallback", fallback}, {"ok", false}});
  }

  void addPending(httplib::Response& res, const std::string& key, const std::string& body) {
    auto r = wire::decodeJSON<engine::AddRequest>(body);
    if (!r) {
      writeError(res, 400, r.error().message);
      return;
    }
    auto id = h_->AddPending(key, *r);
    writeJSON(res, id ? engine::json{{"id", *id}, {"ok", true}} : failReply(id.error().message));
  }

  std::shared_ptr<Handler> h_;
  std::string version_;
};

}  // namespace

struct Server::Impl {
  Impl(std::shared_ptr<Handler> h, std::string version, ServeOptions o)
      : opts(o),
        conns(static_cast<size_t>(std::max(1, o.maxConnections))),
        routes(std::move(h), std::move(version)),
        http(conns, opts) {}

  const ServeOptions opts;
  Connections conns;
  Routes routes;
  HttpServer http;
  int port = 0;
  std::thread listener;
  std::atomic<bool> listenEnded{false};
  std::mutex stopMu;
  bool stopped = false;  // guarded by stopMu
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Stop();
}

int Server::Port() const {
  return impl_->port;
}

void Server::Stop() {
  std::lock_guard lk(impl_->stopMu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->conns.stop();
  impl_->http.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

engine::Result<std::unique_ptr<Server>> Serve(int port, std::shared_ptr<Handler> handler,
                                              std::string version, ServeOptions options) {
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  if (port < 0 || port > 65535) return engine::fail("cannot listen on " + addr + ": invalid port");

  auto impl = std::make_unique<Server::Impl>(std::move(handler), std::move(version), options);
  Server::Impl& s = *impl;
  auto& http = s.http;
  http.new_task_queue = [&s] { return new ThreadPerConnection(s.conns); };
  // Only SO_REUSEADDR: a port that another socket listens on must make the bind fail.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    return s.routes.route(req, res);
  });
  const httplib::Server::HandlerWithContentReader body =
      [&s](const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader& reader) { s.routes.withBody(req, res, reader); };
  http.Post("/add", body);
  http.Post("/win/pending", body);
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.headers.clear();
        writeError(res, 500, "internal error");
      });

  errno = 0;
  int bound = -1;
  if (port == 0) {
    bound = http.bind_to_any_port("127.0.0.1");
  } else if (http.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound < 0) {
    const int e = errno;
    return engine::fail("cannot listen on " + addr + ": " +
                        (e != 0 ? std::generic_category().message(e) : "bind failed"));
  }
  s.port = bound;
  s.listener = std::thread([&s] {
    s.http.listen_after_bind();
    s.listenEnded = true;
  });
  // stop() only reaches a loop that has started.
  while (!s.http.is_running() && !s.listenEnded) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  return std::make_unique<Server>(std::move(impl));
}

}  // namespace bridge
