/*
 * A small HTTP/1.1 server on loopback whose answers the test supplies. One thread accepts
 * connections and starts a thread for each, which reads requests, passes them to the handler, and
 * keeps the connection until the handler closes it or the peer stops sending. The list of open
 * sockets is shared under mu_. A handler can answer with sendStatus or with serveFile, which adds
 * ranges and deliberate faults.
 */
#include "testing/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace engine::http::testing {

std::string Req::header(const std::string& lowerName) const {
  auto f = headers.find(lowerName);
  return f == headers.end() ? std::string() : f->second;
}

bool Conn::write(const char* data, size_t n) {
  while (n > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
    // into a failed write instead of a SIGPIPE that would kill the test.
    ssize_t w = ::send(fd_, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool Conn::write(const std::string& bytes) {
  return write(bytes.data(), bytes.size());
}

TestServer::TestServer(Handler h) : handler_(std::move(h)) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listenFd_, 64);
  // The address was bound with port 0, so the system chose the port and getsockname is how it
  // becomes known.
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stopping_ when no connection comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lk(mu_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  });
}

TestServer::~TestServer() {
  stopping_ = true;
  // Once the acceptor is joined, no socket or thread can be added. shutdown then wakes threads
  // blocked in recv, and the lock is dropped before joining them because each takes mu_ in forget.
  acceptor_.join();
  {
    std::lock_guard lk(mu_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
  ::close(listenFd_);
}

std::string TestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void TestServer::serve(int fd) {
  std::string buf;
  char tmp[8192];
  while (!stopping_) {
    size_t end;
    // buf may already hold bytes of the body or of the next request; they are kept between rounds,
    // so pipelined requests work.
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) {
        forget(fd);
        return;
      }
      buf.append(tmp, static_cast<size_t>(n));
    }
    Req r;
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    auto sp1 = line.find(' ');
    auto sp2 = line.find(' ', sp1 + 1);
    r.method = line.substr(0, sp1);
    r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string h = head.substr(pos, e - pos);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = h.find_first_not_of(' ', colon + 1);
        r.headers[name] = v == std::string::npos ? "" : h.substr(v);
      }
      pos = e + 2;
    }
    size_t bodyLen =
        r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
    while (buf.size() < bodyLen) {
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) break;
      buf.append(tmp, static_cast<size_t>(n));
    }
    r.body = buf.substr(0, std::min(bodyLen, buf.size()));
    buf.erase(0, r.body.size());
    // Counted before the handler runs, so a request still being answered is included.
    ++requests_;
    Conn c(fd);
    handler_(r, c);
    if (c.closed()) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  forget(fd);
}

void TestServer::forget(int fd) {
  // Removing and closing under one lock keeps the destructor from shutting down a descriptor
  // number that has already been closed and perhaps reused.
  std::lock_guard lk(mu_);
  std::erase(fds_, fd);
  ::close(fd);
}

void sendStatus(Conn& c, int code, const std::string& reason, const std::string& body) {
  c.write("HTTP/1.1 " + std::to_string(code) + " " + reason +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

void serveFile(const std::string& data, const Req& r, Conn& c, const FileOptions& o) {
  size_t start = 0, end = data.size();  // [start, end)
  bool partial = false;
  std::string range = r.header("range");
  // An If-Range that differs from the ETag means the client holds another state of the file, so
  // the range is ignored and everything is sent with 200.
  bool stale = !o.etag.empty() && !r.header("if-range").empty() && r.header("if-range") != o.etag;
  if (o.ranges && range.starts_with("bytes=") && !stale) {
    std::string spec = range.substr(6);
    auto dash = spec.find('-');
    start = std::stoul(spec.substr(0, dash));
    // HTTP ranges include their last byte, while `end` does not. For 1000 bytes, "bytes=200-499"
    // gives start 200 and end 500, so 300 bytes are sent; "bytes=200-" leaves end at 1000.
    if (dash + 1 < spec.size()) end = std::min(end, std::stoul(spec.substr(dash + 1)) + 1);
    partial = true;
  }
  std::string h = partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
  h += "Content-Type: " + o.contentType + "\r\n";
  if (o.ranges) h += "Accept-Ranges: bytes\r\n";
  if (!o.disposition.empty()) h += "Content-Disposition: " + o.disposition + "\r\n";
  if (!o.etag.empty()) h += "ETag: " + o.etag + "\r\n";
  if (partial) {
    h += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
         (o.starTotal ? "*" : std::to_string(data.size())) + "\r\n";
  }
  if (o.length) {
    h += "Content-Length: " + std::to_string(end - start) + "\r\n";
  } else {
    // Without a Content-Length only the end of the connection marks the end of the body.
    c.close();
  }
  h += "\r\n";
  if (!c.write(h) || r.method == "HEAD") return;
  size_t sent = 0;
  for (size_t p = start; p < end;) {
    size_t n = std::min<size_t>(65536, end - p);
    // Cuts the body at an exact byte: with dropAfter 100000 the first chunk sends 65536 bytes, the
    // second is shortened to 34464, and the connection ends short of the announced length.
    if (o.dropAfter && sent + n > o.dropAfter) {
      if (o.beforeChunk) o.beforeChunk(o.dropAfter - sent);
      c.write(data.data() + p, o.dropAfter - sent);
      c.close();
      return;
    }
    if (o.beforeChunk) o.beforeChunk(n);
    if (!c.write(data.data() + p, n)) {
      c.close();
      return;
    }
    p += n;
    sent += n;
    // sent equals n only after the first chunk, so the stall happens once, with part of the body
    // delivered.
    if (o.stallMs && sent == n) std::this_thread::sleep_for(std::chrono::milliseconds(o.stallMs));
    if (o.chunkDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(o.chunkDelayMs));
  }
}

}  // namespace engine::http::testing
