/*
 * Runs a small HTTP proxy on the loopback interface that passes each connection on through the
 * dial function it was given. start() opens the listening socket and the acceptor thread;
 * acceptLoop() gives each caller a thread running serve(), which reads the request head, checks
 * the password, dials the target and copies bytes both ways until one side ends. The tunnel list
 * is shared under mu_, and stop_ tells the threads to finish. The destructor joins them all, so no
 * thread outlives the relay.
 */
#include "engine/torrent/relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>

#include "base/socketio.h"
#include "engine/base64.h"
#include "engine/url.h"
#include "platform/random.h"

namespace engine::torrent {

namespace {

constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxTunnels = 256;
constexpr int kHeadTimeoutMs = 10'000;

// Writes to the caller wait as long as it takes to read: a stop shuts its socket down.
constexpr std::optional<std::chrono::milliseconds> kNoSendLimit = std::nullopt;

// Reads up to the end of the request head; what came after it stays in `rest`.
bool readHead(int fd, const Context& stop, std::string& head, std::string& rest) {
  // Gives up on a closed socket, a stop, a head still unfinished at 16 KiB, or 100 quiet polls of
  // 100 ms each (10 s). Polls that bring data do not count as waiting.
  std::string buf;
  int waited = 0;
  while (buf.size() < kMaxHead && !stop.done()) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 100);
    if (r == 0) {
      waited += 100;
      if (waited >= kHeadTimeoutMs) return false;
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    char tmp[4096];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
    size_t end = buf.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = buf.substr(0, end + 4);
      rest = buf.substr(end + 4);
      return true;
    }
  }
  return false;
}

// Goes through all bytes even after a mismatch, so the time taken does not tell how much of the
// password was right. Only a wrong length returns early.
bool equalTimeSafe(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

struct Head {
  std::string method, target, version;
  std::string auth;    // Proxy-Authorization, trimmed
  std::string fields;  // the other header lines, each ending in CRLF
};

// Expects text from readHead, which contains at least one CRLF. The request line is cut at its
// first and last space, so one with a single space is refused.
bool parseHead(const std::string& text, Head& h) {
  size_t eol = text.find("\r\n");
  std::string_view line(text.data(), eol);
  size_t a = line.find(' ');
  size_t b = line.rfind(' ');
  if (a == std::string_view::npos || b == a) return false;
  h.method = std::string(line.substr(0, a));
  h.target = std::string(line.substr(a + 1, b - a - 1));
  h.version = std::string(line.substr(b + 1));
  size_t pos = eol + 2;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string_view field(text.data() + pos, end - pos);
    size_t colon = field.find(':');
    std::string name = toLower(std::string(field.substr(0, colon)));
    // The relay's own password is taken out here and so is not passed on to the far end;
    // "Proxy-Connection" is dropped too, being meant for this hop.
    if (name == "proxy-authorization" && colon != std::string_view::npos) {
      h.auth = trimSpace(std::string(field.substr(colon + 1)));
    } else if (name != "proxy-connection") {
      h.fields.append(field).append("\r\n");
    }
    pos = end + 2;
  }
  return !h.method.empty() && !h.target.empty();
}

}  // namespace

Relay::Relay(DialFunc dial) : dial_(std::move(dial)) {}

Result<std::unique_ptr<Relay>> Relay::start(DialFunc dial) {
  std::unique_ptr<Relay> r(new Relay(std::move(dial)));
  // Password, expected header and port are all set before the acceptor thread starts, so the
  // threads can read them without a lock.
  r->password_ = platform::randomHex(16);
  r->expected_ = "Basic " + base64Encode(r->user_ + ":" + r->password_);
  r->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (r->listenFd_ < 0) return fail(std::generic_category().message(errno));
  // The port stays 0, which lets the system pick a free one; getsockname() then reads it back into
  // sa.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(r->listenFd_, reinterpret_cast<sockaddr*>(&sa), len) != 0 ||
      ::listen(r->listenFd_, 64) != 0 ||
      ::getsockname(r->listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return fail(std::generic_category().message(errno));
  }
  r->port_ = ntohs(sa.sin_port);
  r->acceptor_ = std::thread([raw = r.get()] { raw->acceptLoop(); });
  return r;
}

Relay::~Relay() {
  // The order matters. Once the acceptor has been joined no tunnel can be added, so the list is
  // complete. Shutting the sockets down then wakes threads blocked on a caller that does not read.
  // The joins happen without mu_, because serve() takes it on its way out.
  stop_.cancel("relay closed");
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Tunnel> all;
  {
    std::lock_guard lk(mu_);
    for (auto& t : tunnels_) ::shutdown(t.fd, SHUT_RDWR);
    all.swap(tunnels_);
  }
  for (auto& t : all) t.thread.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

void Relay::acceptLoop() {
  while (!stop_.done()) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms limit is what lets the loop notice a stop while nobody connects.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::list<Tunnel> ended;
    // Held until the new tunnel is in the list: serve() looks its entry up under the same lock, so
    // even a very short one finds it.
    std::lock_guard lk(mu_);
    for (auto i = tunnels_.begin(); i != tunnels_.end();) {
      if (i->finished->load()) {
        ended.splice(ended.end(), tunnels_, i++);
      } else {
        ++i;
      }
    }
    // Joining with mu_ held cannot deadlock: finished is set after serve() has returned, when the
    // thread no longer needs the lock. Ended threads are collected only when another caller
    // arrives.
    for (auto& t : ended) t.thread.join();
    if (tunnels_.size() >= kMaxTunnels) {
      ::close(fd);
      continue;
    }
    auto finished = std::make_shared<std::atomic<bool>>(false);
    tunnels_.push_back(Tunnel{fd, std::thread([this, fd, finished] {
                                serve(fd);
                                finished->store(true);
                              }),
                              finished});
  }
}

void Relay::serve(int fd) {
  std::string headText, rest;
  Head h;
  // A head that is incomplete or malformed gets no answer; the socket is just closed.
  bool ok = readHead(fd, stop_, headText, rest) && parseHead(headText, h);
  if (ok && !equalTimeSafe(h.auth, expected_)) {
    base::sendAll(fd,
                  "HTTP/1.1 407 Proxy Authentication Required\r\n"
                  "Proxy-Authenticate: Basic realm=\"ostrel\"\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n",
                  kNoSendLimit);
    ok = false;
  }

  // CONNECT host:port is tunnelled as it is; a plain request in absolute form ("GET
  // http://host/path") goes through a tunnel to its host, rewritten to the origin form.
  std::string target;
  std::string first;  // what goes up the tunnel before anything else
  if (ok && h.method == "CONNECT") {
    target = h.target;
    first = rest;
  } else if (ok) {
    auto u = parseURL(h.target);
    if (!u || u->scheme != "http" || u->host.empty()) {
      base::sendAll(fd,
                    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                    kNoSendLimit);
      ok = false;
    } else {
      std::string rest2 = h.target.substr(h.target.find("//") + 2);
      size_t slash = rest2.find('/');
      std::string hostPort = slash == std::string::npos ? rest2 : rest2.substr(0, slash);
      std::string path = slash == std::string::npos ? "/" : rest2.substr(slash);
      target = hostPort.find(':') != std::string::npos && hostPort.back() != ']' ? hostPort
                                                                                 : hostPort + ":80";
      // rest goes along because the start of a request body may have arrived together with the
      // head.
      first = h.method + " " + path + " " + h.version + "\r\n" + h.fields + "\r\n" + rest;
    }
  }

  if (ok) {
    Context ctx;
    // The tunnel ends with the relay.
    std::stop_callback ending(stop_.token(), [ctx] { ctx.cancel("relay closed"); });
    auto conn = dial_(ctx, "tcp", target);
    if (!conn) {
      base::sendAll(fd,
                    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
                    kNoSendLimit);
    } else if ((h.method != "CONNECT" ||
                base::sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n", kNoSendLimit)) &&
               (first.empty() || conn->write(ctx, first))) {
      // Far end → caller on a thread of its own; caller → far end here.
      std::thread down([&] {
        // This thread uses serve()'s locals by reference, so serve() must join it before
        // returning.
        char buf[16384];
        for (;;) {
          auto n = conn->read(ctx, buf, sizeof buf);
          if (!n || *n == 0 || !base::sendAll(fd, std::string_view(buf, *n), kNoSendLimit)) break;
        }
        ::shutdown(fd, SHUT_RDWR);
        // Tells the loop below that the far end is finished; it looks at ctx after each poll, so
        // within about 100 ms.
        ctx.cancel("closed");
      });
      char buf[16384];
      for (;;) {
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (ctx.done()) break;
        if (r == 0 || (r < 0 && errno == EINTR)) continue;
        if (r < 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0 || !conn->write(ctx, std::string_view(buf, static_cast<size_t>(n)))) break;
      }
      // Cancelled before the join, since the other thread may be waiting in a read on a silent far
      // end.
      ctx.cancel("closed");
      down.join();
    }
  }
  ::shutdown(fd, SHUT_RDWR);
  {
    // The number is cleared before close(): the system may hand it out again at once, and the
    // destructor would then shut down a stranger's socket. shutdown(-1) merely fails.
    std::lock_guard lk(mu_);
    for (auto& t : tunnels_) {
      if (t.fd == fd) t.fd = -1;
    }
  }
  ::close(fd);
}

}  // namespace engine::torrent
