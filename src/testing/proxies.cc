/*
 * Plays the far end of proxied connections: an HTTP proxy, a SOCKS5 proxy and a web server with
 * one answer, each run by a Server on a thread per connection. The two proxies read a request,
 * record it under mu_, then connect to loopback and relay bytes. A tunnel request is recorded
 * before its reply goes out, so a test that has seen the reply can already inspect the record.
 */
#include "testing/proxies.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace engine::testing {

namespace {

int byte(const std::string& s, size_t i) {
  // Going through unsigned char makes 0xFF read as 255, not -1, where char is signed.
  return static_cast<unsigned char>(s[i]);
}

}  // namespace

FakeHttpProxy::FakeHttpProxy() : server_([this](int fd) { serve(fd); }) {}

std::vector<std::string> FakeHttpProxy::heads() const {
  std::lock_guard lk(mu_);
  return heads_;
}

void FakeHttpProxy::serve(int fd) {
  std::string extra;
  std::string head = recvHead(fd, &extra);
  if (head.empty()) return;
  {
    std::lock_guard lk(mu_);
    heads_.push_back(head);
  }
  std::string line = head.substr(0, head.find("\r\n"));
  std::string target = line.substr(line.find(' ') + 1);
  target = target.substr(0, target.find(' '));
  if (line.starts_with("CONNECT ")) {
    // connectReply is read here without the lock, so it must be set before the first client
    // connects.
    std::string reply = connectReply ? connectReply(head) : "HTTP/1.1 200 OK\r\n\r\n";
    if (!reply.starts_with("HTTP/1.1 200") || !target.starts_with("127.0.0.1:")) {
      sendAll(fd, reply);
      return;
    }
    // Connected before the reply is sent, so a dead target drops the client without a 200.
    int up = connectLocal(portOf(target));
    if (up < 0) return;
    if (sendAll(fd, reply)) relay(fd, up);
    ::close(up);
    return;
  }
  const std::string prefix = "http://127.0.0.1:";
  if (!target.starts_with(prefix)) return;
  size_t slash = target.find('/', prefix.size());
  // Cut at the slash because portOf takes the last colon, and the path may hold one too.
  int up = connectLocal(portOf(target.substr(0, slash)));
  if (up < 0) return;
  std::string path = slash == std::string::npos ? "/" : target.substr(slash);
  std::string rewritten = line.substr(0, line.find(' ') + 1) + path + line.substr(line.rfind(' ')) +
                          head.substr(line.size());
  if (sendAll(up, rewritten + extra)) relay(fd, up);
  ::close(up);
}

FakeWebServer::FakeWebServer(std::string response)
    : response_(std::move(response)), server_([this](int fd) {
        if (!recvHead(fd).empty()) sendAll(fd, response_);
      }) {}

FakeSocks5::FakeSocks5(Script s) : script_(s), server_([this](int fd) { serve(fd); }) {}

FakeSocks5::Seen FakeSocks5::seen() const {
  std::lock_guard lk(mu_);
  return seen_;
}

void FakeSocks5::serve(int fd) {
  Seen seen;
  // The greeting is version 5, a count, and that many method bytes. The method sent back comes
  // from the script, whatever the client offered.
  std::string h = recvExactly(fd, 2);
  if (h.size() != 2 || h[0] != 5) return;
  seen.methods = recvExactly(fd, static_cast<size_t>(byte(h, 1)));
  if (script_.wantAuth) {
    sendAll(fd, std::string{5, 2});
    // User name and password each follow a length byte; the first byte read here is the version
    // and goes unchecked.
    std::string v = recvExactly(fd, 2);
    if (v.size() != 2) return;
    seen.user = recvExactly(fd, static_cast<size_t>(byte(v, 1)));
    std::string pl = recvExactly(fd, 1);
    if (pl.empty()) return;
    seen.pass = recvExactly(fd, static_cast<size_t>(byte(pl, 0)));
    sendAll(fd, std::string{1, static_cast<char>(script_.authStatus)});
    if (script_.authStatus != 0) return record(seen);
  } else {
    sendAll(fd, std::string{5, 0});
  }
  std::string req = recvExactly(fd, 4);
  if (req.size() != 4) return record(seen);
  seen.atyp = byte(req, 3);
  // Types 1 and 4 carry a raw IPv4 or IPv6 address, stored as text; any other type is read as a
  // length-prefixed name.
  if (seen.atyp == 1 || seen.atyp == 4) {
    std::string a = recvExactly(fd, seen.atyp == 1 ? 4 : 16);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(seen.atyp == 1 ? AF_INET : AF_INET6, a.data(), text, sizeof text);
    seen.host = text;
  } else {
    std::string len = recvExactly(fd, 1);
    seen.host = recvExactly(fd, len.empty() ? 0 : static_cast<size_t>(byte(len, 0)));
  }
  std::string p = recvExactly(fd, 2);
  // High byte first: 31 and 144 give 31 * 256 + 144 = 8080.
  if (p.size() == 2) seen.port = byte(p, 0) * 256 + byte(p, 1);
  record(seen);
  // Bound address: a domain name, so the client has to read a length-prefixed field.
  sendAll(fd, std::string{5, static_cast<char>(script_.reply), 0, 3, 4, 'b', 'n', 'd', '!', 0, 1});
  if (script_.reply != 0) return;
  if (seen.host == "127.0.0.1" || seen.host == "localhost") {
    int up = connectLocal(static_cast<uint16_t>(seen.port));
    if (up < 0) return;
    relay(fd, up);
    ::close(up);
  } else {
    echo(fd);
  }
}

void FakeSocks5::record(const Seen& s) {
  std::lock_guard lk(mu_);
  // Replaces the previous record, so seen() shows the latest connection that got this far.
  seen_ = s;
}

std::string okResponse(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

Config proxyConfig(const std::string& type, uint16_t port, std::string user, std::string pass) {
  Config c;
  c.ProxyType = type;
  c.ProxyHost = "127.0.0.1";
  c.ProxyPort = port;
  c.ProxyUser = std::move(user);
  c.ProxyPass = std::move(pass);
  return c;
}

ProxyAddress addressOf(const Config& c) {
  auto p = ProxyURL(c);
  EXPECT_TRUE(p.has_value());
  // EXPECT_TRUE does not stop the test, so a default address stands in for a missing one.
  return p.value_or(ProxyAddress{});
}

std::string readN(Conn& c, const Context& ctx, size_t n, size_t step) {
  std::string out;
  std::vector<char> buf(step);
  while (out.size() < n) {
    // Never asks for more than is still missing, so later bytes stay unread: with n = 10 and step
    // = 4, full reads take 4, 4 and 2.
    auto r = c.read(ctx, buf.data(), std::min(step, n - out.size()));
    if (!r || *r == 0) break;
    out.append(buf.data(), *r);
  }
  return out;
}

}  // namespace engine::testing
