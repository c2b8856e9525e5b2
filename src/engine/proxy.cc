#include "engine/proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stop_token>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/base64.h"
#include "engine/url.h"

#ifndef OSTREL_IP_ECHO_URL
#define OSTREL_IP_ECHO_URL "https://api.ipify.org"
#endif

namespace engine {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------
// Address and the proxy in force

std::string ProxyAddress::url() const {
  return scheme + "://" + hostPort;
}

std::optional<ProxyAddress> ProxyURL(const Config& c) {
  if (c.ProxyType != "http" && c.ProxyType != "https" && c.ProxyType != "socks5") return {};
  std::string host = trimSpace(c.ProxyHost);
  if (host.empty() || c.ProxyPort < 1 || c.ProxyPort > 65535) return {};
  ProxyAddress a;
  a.scheme = c.ProxyType;
  a.host = host;
  std::string port = std::to_string(c.ProxyPort);
  a.hostPort = host.find(':') != std::string::npos ? "[" + host + "]:" + port : host + ":" + port;
  if (!c.ProxyUser.empty()) {
    a.hasUser = true;
    a.user = c.ProxyUser;
    a.pass = c.ProxyPass;
  }
  return a;
}

namespace {
std::atomic<std::shared_ptr<const ProxyAddress>> current;
}  // namespace

void applyProxy(const Config& c) {
  auto p = ProxyURL(c);
  current.store(p ? std::make_shared<const ProxyAddress>(std::move(*p)) : nullptr);
}

std::shared_ptr<const ProxyAddress> currentProxy() {
  return current.load();
}

namespace {

// The proxy as curl takes it: "socks5h" so that the proxy resolves host names.
std::string curlProxyURL(const ProxyAddress& p) {
  if (p.scheme == "socks5") return "socks5h://" + p.hostPort;
  return p.url();
}

Status setoptFailed(CURLcode rc) {
  return fail(std::string("curl: ") + curl_easy_strerror(rc));
}

// Points the handle at p (or back at the environment's proxy when p is null).
Status curlUseProxy(CURL* h, const ProxyAddress* p) {
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, const char* v) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, v);
  };
  if (p == nullptr) {
    set(CURLOPT_PROXY, nullptr);
    set(CURLOPT_NOPROXY, nullptr);
    set(CURLOPT_PROXYUSERNAME, nullptr);
    set(CURLOPT_PROXYPASSWORD, nullptr);
  } else {
    std::string url = curlProxyURL(*p);
    set(CURLOPT_PROXY, url.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_PROXYUSERNAME, p->hasUser ? p->user.c_str() : nullptr);
    set(CURLOPT_PROXYPASSWORD, p->hasUser ? p->pass.c_str() : nullptr);
  }
  if (rc != CURLE_OK) return setoptFailed(rc);
  return {};
}

}  // namespace

Status setRequestProxy(void* curlEasy) {
  auto p = currentProxy();
  return curlUseProxy(static_cast<CURL*>(curlEasy), p.get());
}

// ---------------------------------------------------------------------------------------------
// Sockets

namespace {

// Wakes a poll() on the eventfd when a context is cancelled.
struct Waker {
  int fd;
  void operator()() const noexcept {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
  }
};

// Waits until fd is ready for `events`, the context ends (its cause) or `limit` passes
// ("i/o timeout"). Without a context and a limit it waits as long as it takes.
Status waitFd(int fd, short events, const Context* ctx,
              std::optional<Clock::time_point> limit = {}) {
  std::optional<Clock::time_point> until = limit;
  int efd = -1;
  std::optional<std::stop_callback<Waker>> cb;
  if (ctx != nullptr) {
    if (ctx->done()) return fail(ctx->cause());
    if (auto d = ctx->deadline(); d && (!until || *d < *until)) until = d;
    efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) return fail("eventfd: " + osText(errno));
    cb.emplace(ctx->token(), Waker{efd});
  }
  Status result;
  for (;;) {
    int timeout = -1;
    if (until) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    pollfd fds[2] = {{fd, events, 0}, {efd, static_cast<short>(POLLIN), 0}};
    int n = ::poll(fds, efd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) {
      result = fail("poll: " + osText(errno));
      break;
    }
    if (ctx != nullptr && ctx->done()) {
      result = fail(ctx->cause());
      break;
    }
    if (n > 0 && fds[0].revents != 0) break;
    if (limit && Clock::now() >= *limit) {
      result = fail("i/o timeout");
      break;
    }
  }
  cb.reset();
  if (efd >= 0) ::close(efd);
  return result;
}

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits "host:port" or "[host]:port".
Result<HostPort> splitHostPort(const std::string& s) {
  auto bad = [&](const char* why) { return fail("address " + s + ": " + why); };
  HostPort hp;
  std::size_t colon;
  if (!s.empty() && s[0] == '[') {
    std::size_t end = s.find(']');
    if (end == std::string::npos) return bad("missing ']' in address");
    if (end + 1 >= s.size() || s[end + 1] != ':') return bad("missing port in address");
    hp.host = s.substr(1, end - 1);
    colon = end + 1;
  } else {
    colon = s.rfind(':');
    if (colon == std::string::npos) return bad("missing port in address");
    hp.host = s.substr(0, colon);
    if (hp.host.find(':') != std::string::npos) return bad("too many colons in address");
  }
  hp.port = s.substr(colon + 1);
  if (hp.port.empty()) return bad("missing port in address");
  return hp;
}

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

// A non-blocking TCP connection to hostPort, trying each resolved address in turn, ended by the
// context or after `timeout`. The name lookup itself is not interruptible.
Result<int> tcpConnect(const std::string& hostPort, const Context& ctx,
                       std::optional<Clock::duration> timeout = {}) {
  auto dialErr = [&](const std::string& why) { return fail("dial tcp " + hostPort + ": " + why); };
  auto hp = splitHostPort(hostPort);
  if (!hp) return dialErr(hp.error().message);
  std::optional<Clock::time_point> limit;
  if (timeout) limit = Clock::now() + *timeout;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &res);
  if (gai != 0) {
    std::string why = gai == EAI_SYSTEM ? osText(errno) : ::gai_strerror(gai);
    return dialErr("lookup " + hp->host + ": " + why);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(res, &::freeaddrinfo);

  std::string lastErr = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ctx.done()) return dialErr(ctx.cause());
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = "socket: " + osText(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      lastErr = "connect: " + osText(errno);
      closeFd(fd);
      continue;
    }
    if (auto w = waitFd(fd, POLLOUT, &ctx, limit); !w) {
      closeFd(fd);
      return dialErr(w.error().message);
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      lastErr = "connect: " + osText(soErr);
      closeFd(fd);
      continue;
    }
    return fd;
  }
  return dialErr(lastErr);
}

// ---------------------------------------------------------------------------------------------
// TLS over our non-blocking sockets. A socket BIO of our own sends with MSG_NOSIGNAL, so a peer
// that went away gives an error rather than SIGPIPE.

int bioFd(BIO* b) {
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
}

int bioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t r = ::send(bioFd(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}

int bioRead(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  ssize_t r = ::recv(bioFd(b), data, static_cast<std::size_t>(len), 0);
  if (r == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default:
      return 0;
  }
}

const BIO_METHOD* socketMethod() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ostrel socket");
    if (bm != nullptr) {
      BIO_meth_set_write(bm, bioWrite);
      BIO_meth_set_read(bm, bioRead);
      BIO_meth_set_ctrl(bm, bioCtrl);
    }
    return bm;
  }();
  return m;
}

// The text of the thread's OpenSSL error queue (which it clears), or `fallback`.
std::string sslErrorText(const std::string& fallback) {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? fallback : text;
}

bool isIPLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Waits for what an SSL call that returned `err` needs, or reports its failure.
Status sslWait(int fd, int err, const Context* ctx, const char* op) {
  switch (err) {
    case SSL_ERROR_WANT_READ:
      return waitFd(fd, POLLIN, ctx);
    case SSL_ERROR_WANT_WRITE:
      return waitFd(fd, POLLOUT, ctx);
    case SSL_ERROR_SYSCALL: {
      int e = errno;
      ERR_clear_error();
      return fail(std::string("tls: ") + op + ": " + (e != 0 ? osText(e) : "connection closed"));
    }
    default:
      return fail(std::string("tls: ") + op + ": " + sslErrorText("error " + std::to_string(err)));
  }
}

// A TLS client on fd for `host`, verified against the system's roots. The SSL is freed on failure;
// fd stays the caller's.
Result<SSL*> tlsHandshake(int fd, const std::string& host, const Context& ctx) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sctx(SSL_CTX_new(TLS_client_method()),
                                                         &SSL_CTX_free);
  if (!sctx || socketMethod() == nullptr) return fail("tls: " + sslErrorText("setup failed"));
  SSL_CTX_set_min_proto_version(sctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_options(sctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(sctx.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(sctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(sctx.get()) != 1) {
    return fail("tls: " + sslErrorText("cannot load the system's certificates"));
  }
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sctx.get()), &SSL_free);
  BIO* bio = BIO_new(socketMethod());
  if (!ssl || bio == nullptr) {
    if (bio != nullptr) BIO_free(bio);
    return fail("tls: " + sslErrorText("setup failed"));
  }
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl.get(), bio, bio);

  bool ip = isIPLiteral(host);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  int ok = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
              : SSL_set1_host(ssl.get(), host.c_str());
  if (ok == 1 && !ip) {
    ok = static_cast<int>(SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME,
                                   TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str())));
  }
  if (ok != 1) return fail("tls: " + sslErrorText("bad server name " + host));

  for (;;) {
    int r = SSL_connect(ssl.get());
    if (r == 1) break;
    int err = SSL_get_error(ssl.get(), r);
    long verify = SSL_get_verify_result(ssl.get());
    if (err == SSL_ERROR_SSL && verify != X509_V_OK) {
      ERR_clear_error();
      return fail(std::string("tls: failed to verify certificate: ") +
                  X509_verify_cert_error_string(verify));
    }
    if (auto w = sslWait(fd, err, &ctx, "handshake"); !w) return std::unexpected(w.error());
  }
  return ssl.release();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Conn

struct ConnAccess {
  static Conn make(int fd, SSL* ssl) {
    Conn c;
    c.fd_ = fd;
    c.ssl_ = ssl;
    if (ssl != nullptr) c.sslMu_ = std::make_unique<std::mutex>();
    return c;
  }
  static void setPending(Conn& c, std::string bytes) {
    c.pending_ = std::move(bytes);
    c.pendingPos_ = 0;
  }
  static Result<std::size_t> readSome(Conn& c, const Context& ctx, char* buf, std::size_t n) {
    return c.readSome(&ctx, buf, n);
  }
  // Exactly n bytes (the SOCKS5 handshake must not read past its replies).
  static Status readFull(Conn& c, const Context& ctx, char* buf, std::size_t n) {
    while (n > 0) {
      auto r = c.readSome(&ctx, buf, n);
      if (!r) return std::unexpected(r.error());
      if (*r == 0) return fail("unexpected EOF");
      buf += *r;
      n -= *r;
    }
    return {};
  }
};

Conn::Conn(Conn&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      ssl_(std::exchange(o.ssl_, nullptr)),
      sslMu_(std::move(o.sslMu_)),
      pending_(std::move(o.pending_)),
      pendingPos_(std::exchange(o.pendingPos_, 0)) {}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    ssl_ = std::exchange(o.ssl_, nullptr);
    sslMu_ = std::move(o.sslMu_);
    pending_ = std::move(o.pending_);
    pendingPos_ = std::exchange(o.pendingPos_, 0);
  }
  return *this;
}

Conn::~Conn() {
  close();
}

void Conn::close() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);  // one try at close_notify; the socket never blocks
    SSL_free(ssl_);
    ERR_clear_error();
    ssl_ = nullptr;
  }
  closeFd(fd_);
  fd_ = -1;
  pending_.clear();
  pendingPos_ = 0;
}

Result<std::size_t> Conn::read(char* buf, std::size_t n) {
  return readSome(nullptr, buf, n);
}
Result<std::size_t> Conn::read(const Context& ctx, char* buf, std::size_t n) {
  return readSome(&ctx, buf, n);
}
Status Conn::write(std::string_view data) {
  return writeAll(nullptr, data);
}
Status Conn::write(const Context& ctx, std::string_view data) {
  return writeAll(&ctx, data);
}

Result<std::size_t> Conn::readSome(const Context* ctx, char* buf, std::size_t n) {
  if (fd_ < 0) return fail("read: connection closed");
  if (n == 0) return std::size_t{0};
  if (pendingPos_ < pending_.size()) {
    std::size_t k = std::min(n, pending_.size() - pendingPos_);
    std::memcpy(buf, pending_.data() + pendingPos_, k);
    pendingPos_ += k;
    if (pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    return k;
  }
  for (;;) {
    if (ctx != nullptr && ctx->done()) return fail(ctx->cause());
    if (ssl_ != nullptr) {
      int err;
      std::size_t got = 0;
      {
        std::lock_guard lk(*sslMu_);
        ERR_clear_error();
        int r = SSL_read_ex(ssl_, buf, n, &got);
        err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      }
      if (err == SSL_ERROR_NONE) return got;
      if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (auto w = sslWait(fd_, err, ctx, "read"); !w) return std::unexpected(w.error());
      continue;
    }
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("read: " + osText(errno));
    if (auto w = waitFd(fd_, POLLIN, ctx); !w) return std::unexpected(w.error());
  }
}

Status Conn::writeAll(const Context* ctx, std::string_view data) {
  if (fd_ < 0) return fail("write: connection closed");
  while (!data.empty()) {
    if (ctx != nullptr && ctx->done()) return fail(ctx->cause());
    if (ssl_ != nullptr) {
      int err;
      std::size_t put = 0;
      {
        std::lock_guard lk(*sslMu_);
        ERR_clear_error();
        int r = SSL_write_ex(ssl_, data.data(), data.size(), &put);
        err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      }
      if (err == SSL_ERROR_NONE) {
        data.remove_prefix(put);
        continue;
      }
      if (auto w = sslWait(fd_, err, ctx, "write"); !w) return w;
      continue;
    }
    ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r >= 0) {
      data.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("write: " + osText(errno));
    if (auto w = waitFd(fd_, POLLOUT, ctx); !w) return w;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// HTTP CONNECT

namespace {

constexpr std::size_t kReplyChunk = 4096;
// A CONNECT reply's header larger than this is refused rather than buffered without end.
constexpr std::size_t kMaxReplyHeader = 64 * 1024;

// The end of the header (just past its empty line) in `buf`, scanning lines from `from`, which
// advances to the start of the first incomplete line; npos while the header is incomplete.
std::size_t headerEnd(const std::string& buf, std::size_t& from) {
  for (;;) {
    std::size_t nl = buf.find('\n', from);
    if (nl == std::string::npos) return std::string::npos;
    std::size_t len = nl - from;
    bool empty = len == 0 || (len == 1 && buf[from] == '\r');
    from = nl + 1;
    if (empty) return from;
  }
}

bool isDigit(char ch) {
  return ch >= '0' && ch <= '9';
}

struct Reply {
  std::string code;    // three digits
  std::string status;  // code and reason as received
};

// Parses the status line and header lines of an HTTP/1.x reply (header ends with its empty line).
Result<Reply> parseReply(std::string_view head) {
  std::vector<std::string_view> lines;
  while (!head.empty()) {
    std::size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    head.remove_prefix(nl == std::string_view::npos ? head.size() : nl + 1);
  }
  if (lines.empty()) return fail("malformed HTTP response");
  std::string_view first = lines[0];
  std::size_t sp = first.find(' ');
  if (sp == std::string_view::npos)
    return fail("malformed HTTP response \"" + std::string(first) + "\"");
  std::string_view proto = first.substr(0, sp);
  if (proto.size() != 8 || proto.substr(0, 5) != "HTTP/" || !isDigit(proto[5]) || proto[6] != '.' ||
      !isDigit(proto[7])) {
    return fail("malformed HTTP version \"" + std::string(proto) + "\"");
  }
  Reply r;
  std::string_view status = first.substr(sp + 1);
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  r.status = status;
  std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 || !std::all_of(code.begin(), code.end(), isDigit)) {
    return fail("malformed HTTP status code \"" + std::string(code) + "\"");
  }
  r.code = code;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) break;
    bool continued = i > 1 && (line[0] == ' ' || line[0] == '\t');
    std::size_t colon = line.find(':');
    if (!continued && (colon == std::string_view::npos || colon == 0)) {
      return fail("malformed MIME header line: " + std::string(line));
    }
  }
  return r;
}

}  // namespace

Result<Conn> dialConnect(const Context& ctx, const ProxyAddress& proxy, const std::string& target) {
  auto fd = tcpConnect(proxy.hostPort, ctx);
  if (!fd) return std::unexpected(fd.error());
  SSL* ssl = nullptr;
  if (proxy.scheme == "https") {
    auto s = tlsHandshake(*fd, proxy.host, ctx);
    if (!s) {
      closeFd(*fd);
      return std::unexpected(s.error());
    }
    ssl = *s;
  }
  Conn conn = ConnAccess::make(*fd, ssl);

  std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
  if (proxy.hasUser) {
    req += "Proxy-Authorization: Basic " + base64Encode(proxy.user + ":" + proxy.pass) + "\r\n";
  }
  req += "\r\n";
  if (auto w = conn.write(ctx, req); !w) return std::unexpected(w.error());

  std::string buf;
  std::size_t scan = 0;
  std::size_t end = std::string::npos;
  char chunk[kReplyChunk];
  while (end == std::string::npos) {
    if (buf.size() >= kMaxReplyHeader) return fail("proxy reply header too long");
    auto n = ConnAccess::readSome(conn, ctx, chunk, sizeof chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return fail(buf.empty() ? "EOF" : "unexpected EOF");
    buf.append(chunk, *n);
    end = headerEnd(buf, scan);
  }
  auto reply = parseReply(std::string_view(buf).substr(0, end));
  if (!reply) return std::unexpected(reply.error());
  if (reply->code != "200") return fail("прокси ответил " + reply->status);
  if (end < buf.size()) ConnAccess::setPending(conn, buf.substr(end));
  return conn;
}

// ---------------------------------------------------------------------------------------------
// SOCKS5 (RFC 1928, with RFC 1929 user name and password)

namespace {

constexpr auto kSocksConnectTimeout = std::chrono::seconds(20);

const char* socksReplyText(unsigned char code) {
  switch (code) {
    case 1:
      return "general SOCKS server failure";
    case 2:
      return "connection not allowed by ruleset";
    case 3:
      return "network unreachable";
    case 4:
      return "host unreachable";
    case 5:
      return "connection refused";
    case 6:
      return "TTL expired";
    case 7:
      return "command not supported";
    case 8:
      return "address type not supported";
    default:
      return nullptr;
  }
}

Result<Conn> socksDial(const ProxyAddress& proxy, const Context& ctx, const std::string& target) {
  auto bad = [&](const std::string& why) {
    return fail("socks connect " + proxy.hostPort + "->" + target + ": " + why);
  };
  auto hp = splitHostPort(target);
  if (!hp) return bad(hp.error().message);
  int port = -1;
  if (!hp->port.empty() && hp->port.size() <= 5 &&
      std::all_of(hp->port.begin(), hp->port.end(), isDigit)) {
    port = std::stoi(hp->port);
  }
  if (port < 0 || port > 65535) return bad("bad port " + hp->port);
  if (proxy.hasUser && (proxy.user.size() > 255 || proxy.pass.size() > 255)) {
    return bad("user name or password longer than 255 bytes");
  }

  std::string req = {5, 1, 0};
  unsigned char a[sizeof(in6_addr)];
  if (::inet_pton(AF_INET, hp->host.c_str(), a) == 1) {
    req += '\x01';
    req.append(reinterpret_cast<const char*>(a), 4);
  } else if (::inet_pton(AF_INET6, hp->host.c_str(), a) == 1) {
    req += '\x04';
    req.append(reinterpret_cast<const char*>(a), 16);
  } else {
    if (hp->host.empty() || hp->host.size() > 255) return bad("bad host name " + hp->host);
    req += '\x03';
    req += static_cast<char>(hp->host.size());
    req += hp->host;
  }
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xff);

  auto fd = tcpConnect(proxy.hostPort, ctx, kSocksConnectTimeout);
  if (!fd) return std::unexpected(fd.error());
  Conn conn = ConnAccess::make(*fd, nullptr);

  // Greeting: no authentication, plus user name and password when we have them.
  std::string hello = proxy.hasUser ? std::string{5, 2, 0, 2} : std::string{5, 1, 0};
  if (auto w = conn.write(ctx, hello); !w) return bad(w.error().message);
  unsigned char choice[2];
  if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(choice), 2); !r) {
    return bad(r.error().message);
  }
  if (choice[0] != 5) return bad("unexpected protocol version " + std::to_string(choice[0]));
  if (choice[1] == 0xff) return bad("no acceptable authentication methods");
  if (choice[1] == 2 && proxy.hasUser) {
    std::string auth = {1};
    auth += static_cast<char>(proxy.user.size());
    auth += proxy.user;
    auth += static_cast<char>(proxy.pass.size());
    auth += proxy.pass;
    if (auto w = conn.write(ctx, auth); !w) return bad(w.error().message);
    unsigned char st[2];
    if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(st), 2); !r) {
      return bad(r.error().message);
    }
    if (st[0] != 1 || st[1] != 0) return bad("username/password authentication failed");
  } else if (choice[1] != 0) {
    return bad("unsupported authentication method " + std::to_string(choice[1]));
  }

  if (auto w = conn.write(ctx, req); !w) return bad(w.error().message);
  unsigned char head[4];
  if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(head), 4); !r) {
    return bad(r.error().message);
  }
  if (head[0] != 5) return bad("unexpected protocol version " + std::to_string(head[0]));
  if (head[1] != 0) {
    const char* text = socksReplyText(head[1]);
    return bad(text != nullptr ? text : "unknown error " + std::to_string(head[1]));
  }
  std::size_t rest;
  switch (head[3]) {
    case 1:
      rest = 4;
      break;
    case 4:
      rest = 16;
      break;
    case 3: {
      unsigned char len;
      if (auto r = ConnAccess::readFull(conn, ctx, reinterpret_cast<char*>(&len), 1); !r) {
        return bad(r.error().message);
      }
      rest = len;
      break;
    }
    default:
      return bad("unknown address type " + std::to_string(head[3]));
  }
  char bound[255 + 2];
  if (auto r = ConnAccess::readFull(conn, ctx, bound, rest + 2); !r) return bad(r.error().message);
  return conn;
}

// Go's %q for a plain text: double quotes, with quotes, backslashes and control bytes escaped.
std::string quoted(const std::string& s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto u = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\x";
          out += hex[u >> 4];
          out += hex[u & 0xf];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

Result<DialFunc> proxyDialer(const ProxyAddress& proxy) {
  if (proxy.scheme == "http" || proxy.scheme == "https") {
    return DialFunc([proxy](const Context& ctx, const std::string&, const std::string& target) {
      return dialConnect(ctx, proxy, target);
    });
  }
  if (proxy.scheme == "socks5") {
    return DialFunc([proxy](const Context& ctx, const std::string&, const std::string& target) {
      return socksDial(proxy, ctx, target);
    });
  }
  return fail("неизвестный тип прокси " + quoted(proxy.scheme));
}

// ---------------------------------------------------------------------------------------------
// The proxy test

namespace {

constexpr long kTestConnectTimeoutMs = 15'000;
constexpr long kTestTimeoutMs = 20'000;
constexpr auto kTestTunnelTimeout = std::chrono::seconds(15);
constexpr std::size_t kTestBodyLimit = 100;

struct EchoResponse {
  std::string body;
  bool full = false;   // the body limit was reached and the transfer stopped on purpose
  std::string status;  // code and reason of the latest status line
  long code = 0;
  bool location = false;      // the latest header block has a Location header
  bool finalHeaders = false;  // a header block that is the answer (not 1xx, not a redirect) ended
};

std::size_t echoBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* r = static_cast<EchoResponse*>(user);
  std::size_t n = size * nmemb;
  std::size_t take = std::min(n, kTestBodyLimit - r->body.size());
  r->body.append(data, take);
  if (take < n) r->full = true;  // returning less than n stops the transfer
  return take;
}

std::size_t echoHeader(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* r = static_cast<EchoResponse*>(user);
  std::size_t n = size * nmemb;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    std::size_t sp = line.find(' ');
    std::string_view status = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
    r->status = status;
    r->code = 0;
    for (std::size_t i = 0; i < 3 && i < status.size() && isDigit(status[i]); ++i) {
      r->code = r->code * 10 + (status[i] - '0');
    }
    r->location = false;
    r->finalHeaders = false;
  } else if (line.empty()) {
    bool informational = r->code >= 100 && r->code < 200;
    bool redirect = r->code >= 300 && r->code < 400 && r->location;
    r->finalHeaders = !informational && !redirect;
  } else if (line.size() > 9 && toLower(std::string(line.substr(0, 9))) == "location:") {
    r->location = true;
  }
  return n;
}

}  // namespace

ProxyTestTarget defaultProxyTestTarget() {
  ProxyTestTarget t;
  t.echoURL = OSTREL_IP_ECHO_URL;
  std::string host = hostOf(t.echoURL);
  t.tunnelTarget = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":443";
  return t;
}

Result<std::string> TestProxy(const Config& c, const ProxyTestTarget& target) {
  auto proxy = ProxyURL(c);
  if (!proxy) return fail("укажите тип, адрес и порт прокси");
  auto broken = [](std::string why) {
    return std::unexpected(Error::wrap("прокси не работает", Error(std::move(why))));
  };

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  if (!h) return broken("curl: cannot make a handle");
  EchoResponse resp;
  char errbuf[CURL_ERROR_SIZE] = {};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto v) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h.get(), opt, v);
  };
  set(CURLOPT_URL, target.echoURL.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_CONNECTTIMEOUT_MS, kTestConnectTimeoutMs);
  set(CURLOPT_TIMEOUT_MS, kTestTimeoutMs);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_WRITEFUNCTION, echoBody);
  set(CURLOPT_WRITEDATA, &resp);
  set(CURLOPT_HEADERFUNCTION, echoHeader);
  set(CURLOPT_HEADERDATA, &resp);
  if (!target.caFile.empty()) set(CURLOPT_CAINFO, target.caFile.c_str());
  if (rc != CURLE_OK) return broken(std::string("curl: ") + curl_easy_strerror(rc));
  if (auto s = curlUseProxy(h.get(), &*proxy); !s) return broken(s.error().message);

  rc = curl_easy_perform(h.get());
  bool answered = rc == CURLE_OK || resp.full || resp.finalHeaders || !resp.body.empty();
  if (!answered) {
    return broken(errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc));
  }
  h.reset();
  if (resp.code != 200) return fail("прокси вернул " + resp.status);

  auto dial = proxyDialer(*proxy);
  if (!dial) return std::unexpected(dial.error());
  Context ctx = Context::withTimeout(kTestTunnelTimeout);
  auto conn = (*dial)(ctx, "tcp", target.tunnelTarget);
  ctx.cancel();
  if (!conn) {
    return std::unexpected(
        Error::wrap("веб-запросы идут, но туннель для торрентов не открывается", conn.error()));
  }
  conn->close();
  return trimSpace(resp.body);
}

}  // namespace engine
