#include "engine/proxy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base64.h"
#include "engine/url.h"
#include "testing/net.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using engine::testing::eventually;
using namespace engine::testing;

// An HTTP proxy: CONNECT tunnels (to 127.0.0.1 only) and absolute-form requests forwarded to
// 127.0.0.1. Records every request head. `connectReply` may replace the 200 reply to CONNECT.
class FakeHttpProxy {
 public:
  std::function<std::string(const std::string& head)> connectReply;

  FakeHttpProxy() : server_([this](int fd) { serve(fd); }) {}

  std::string addr() const { return server_.addr(); }
  uint16_t port() const { return server_.port(); }
  std::vector<std::string> heads() const {
    std::lock_guard lk(mu_);
    return heads_;
  }

 private:
  void serve(int fd) {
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
      std::string reply = connectReply ? connectReply(head) : "HTTP/1.1 200 OK\r\n\r\n";
      if (!reply.starts_with("HTTP/1.1 200") || !target.starts_with("127.0.0.1:")) {
        sendAll(fd, reply);
        return;
      }
      int up = connectLocal(portOf(target));
      if (up < 0) return;
      if (sendAll(fd, reply)) relay(fd, up);
      ::close(up);
      return;
    }
    const std::string prefix = "http://127.0.0.1:";
    if (!target.starts_with(prefix)) return;
    size_t slash = target.find('/', prefix.size());
    int up = connectLocal(portOf(target.substr(0, slash)));
    if (up < 0) return;
    std::string path = slash == std::string::npos ? "/" : target.substr(slash);
    std::string rewritten = line.substr(0, line.find(' ') + 1) + path +
                            line.substr(line.rfind(' ')) + head.substr(line.size());
    if (sendAll(up, rewritten + extra)) relay(fd, up);
    ::close(up);
  }

  mutable std::mutex mu_;
  std::vector<std::string> heads_;
  Server server_;  // last: its threads use the members above
};

// An HTTP server answering every request with `response` and closing.
class FakeWebServer {
 public:
  explicit FakeWebServer(std::string response)
      : response_(std::move(response)), server_([this](int fd) {
          if (!recvHead(fd).empty()) sendAll(fd, response_);
        }) {}
  uint16_t port() const { return server_.port(); }
  std::string addr() const { return server_.addr(); }

 private:
  std::string response_;
  Server server_;
};

std::string okResponse(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

Config proxyConfig(const std::string& type, uint16_t port, std::string user = "",
                   std::string pass = "") {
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
  return p.value_or(ProxyAddress{});
}

// Reads from c until `n` bytes came or the far end closed, through a buffer of `step` bytes.
std::string readN(Conn& c, const Context& ctx, size_t n, size_t step = 4096) {
  std::string out;
  std::vector<char> buf(step);
  while (out.size() < n) {
    auto r = c.read(ctx, buf.data(), std::min(step, n - out.size()));
    if (!r || *r == 0) break;
    out.append(buf.data(), *r);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// ProxyURL

TEST(ProxyURLTest, turnsUsableSettingsIntoAnAddressAndAnythingElseIntoNone) {
  struct Case {
    const char* name;
    std::string type, host;
    int64_t port;
    std::string user, pass;
    std::optional<ProxyAddress> want;
  };
  const Case cases[] = {
      {"http", "http", "proxy.lan", 3128, "", "",
       ProxyAddress{"http", "proxy.lan", "proxy.lan:3128"}},
      {"https", "https", "p", 443, "", "", ProxyAddress{"https", "p", "p:443"}},
      {"socks5 at the top port", "socks5", "p", 65535, "", "",
       ProxyAddress{"socks5", "p", "p:65535"}},
      {"upper-case type", "HTTP", "p", 8080, "", "", std::nullopt},
      {"type none", "none", "p", 8080, "", "", std::nullopt},
      {"empty type", "", "p", 8080, "", "", std::nullopt},
      {"port 0", "http", "p", 0, "", "", std::nullopt},
      {"port 65536", "http", "p", 65536, "", "", std::nullopt},
      {"blank host", "http", " \t ", 8080, "", "", std::nullopt},
      {"IPv6 literal", "http", "::1", 8080, "", "", ProxyAddress{"http", "::1", "[::1]:8080"}},
      {"host trimmed", "http", "  proxy.lan \n", 8080, "", "",
       ProxyAddress{"http", "proxy.lan", "proxy.lan:8080"}},
      {"user with empty password", "http", "p", 1, "user", "",
       ProxyAddress{"http", "p", "p:1", true, "user", ""}},
      {"credentials untrimmed", "socks5", "p", 1, " u ", " w ",
       ProxyAddress{"socks5", "p", "p:1", true, " u ", " w "}},
      {"password without user", "http", "p", 1, "", "secret", ProxyAddress{"http", "p", "p:1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cfg;
    cfg.ProxyType = c.type;
    cfg.ProxyHost = c.host;
    cfg.ProxyPort = c.port;
    cfg.ProxyUser = c.user;
    cfg.ProxyPass = c.pass;
    EXPECT_EQ(ProxyURL(cfg), c.want);
  }
}

TEST(ProxyURLTest, urlCarriesSchemeAndHostButNeverTheCredentials) {
  auto p = ProxyURL(proxyConfig("https", 8443, "user", "secret"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url(), "https://127.0.0.1:8443");
}

TEST(ProxyDialerTest, refusesAnUnknownSchemeQuotingIt) {
  auto d = proxyDialer(ProxyAddress{"ftp\"\n", "h", "h:1"});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().message, "неизвестный тип прокси \"ftp\\\"\\n\"");
}

// ---------------------------------------------------------------------------------------------
// HTTP CONNECT

TEST(ProxyConnectTest, sendsExactlyTheConnectRequestAndTunnelsToTheTarget) {
  Server target(echo);
  FakeHttpProxy proxy;
  struct Case {
    const char* name;
    std::string user, pass, auth;
  };
  const Case cases[] = {
      {"no credentials", "", "", ""},
      {"user with empty password", "user", "", "Proxy-Authorization: Basic dXNlcjo=\r\n"},
      {"password without user", "", "secret", ""},
      {"both", "Алиса", "p:w", "Proxy-Authorization: Basic " + base64Encode("Алиса:p:w") + "\r\n"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    auto dial = proxyDialer(addressOf(proxyConfig("http", proxy.port(), c.user, c.pass)));
    ASSERT_TRUE(dial);
    Context ctx = Context::withTimeout(5s);
    auto conn = (*dial)(ctx, "tcp", target.addr());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(conn->buffered(), 0u);
    ASSERT_TRUE(conn->write(ctx, "ping through the tunnel"));
    EXPECT_EQ(readN(*conn, ctx, 23), "ping through the tunnel");

    auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), i + 1);
    EXPECT_EQ(heads[i], "CONNECT " + target.addr() + " HTTP/1.1\r\nHost: " + target.addr() +
                            "\r\n" + c.auth + "\r\n");
  }
}

TEST(ProxyConnectTest, failsWithTheProxysStatusOnAnythingButExactly200AndClosesTheConnection) {
  struct Case {
    const char* name;
    std::string reply;
    std::string want;
  };
  const Case cases[] = {
      {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n",
       "прокси ответил 407 Proxy Authentication Required"},
      {"204", "HTTP/1.1 204 No Content\r\n\r\n", "прокси ответил 204 No Content"},
      {"HTTP/1.0 403 with a body", "HTTP/1.0 403 Forbidden\r\nContent-Length: 4\r\n\r\nnope",
       "прокси ответил 403 Forbidden"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n",
       "malformed HTTP response \"SSH-2.0-OpenSSH_9.2\""},
      {"bad code", "HTTP/1.1 2000 OK\r\n\r\n", "malformed HTTP status code \"2000\""},
      {"bad header", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
       "malformed MIME header line: no colon here"},
      {"closed mid-header", "HTTP/1.1 200 OK\r\n", "unexpected EOF"},
      {"closed at once", "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> closed{false};
    {
      Server proxy([&](int fd) {
        recvHead(fd);
        sendAll(fd, c.reply);
        // A reply that is complete leaves the closing to the client.
        if (c.reply.find("\r\n\r\n") == std::string::npos) ::shutdown(fd, SHUT_WR);
        closed = waitForClose(fd);
      });
      Context ctx = Context::withTimeout(5s);
      auto conn =
          dialConnect(ctx, addressOf(proxyConfig("http", proxy.port())), "peer.example:6881");
      ASSERT_FALSE(conn);
      EXPECT_EQ(conn.error().message, c.want);
    }
    EXPECT_TRUE(closed);
  }
}

TEST(ProxyConnectTest, deliversThePeersBytesThatCameWithTheReplyFirst) {
  // Padding moves the end of the reply past the first 4096-byte read.
  for (size_t pad : {0u, 5000u}) {
    SCOPED_TRACE(pad);
    Server proxy([&](int fd) {
      recvHead(fd);
      sendAll(fd, "HTTP/1.1 200 Connection established\r\nX-Pad: " + std::string(pad, 'a') +
                      "\r\n\r\nHELLO-FROM-PEER");
      if (recvExactly(fd, 2) == "ok") sendAll(fd, "MORE");
    });
    Context ctx = Context::withTimeout(5s);
    auto conn = dialConnect(ctx, addressOf(proxyConfig("http", proxy.port())), "peer.example:1");
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(readN(*conn, ctx, 15, 4), "HELLO-FROM-PEER");
    EXPECT_EQ(conn->buffered(), 0u);
    ASSERT_TRUE(conn->write(ctx, "ok"));
    EXPECT_EQ(readN(*conn, ctx, 100), "MORE");
  }
}

TEST(ProxyConnectTest, givesUpWhenTheContextEnds) {
  std::atomic<int> closes{0};
  Server silent([&](int fd) {
    recvHead(fd);
    if (waitForClose(fd)) ++closes;
  });
  auto proxy = addressOf(proxyConfig("http", silent.port()));

  Context timed = Context::withTimeout(200ms);
  auto r1 = dialConnect(timed, proxy, "peer.example:1");
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().message, "context deadline exceeded");

  Context ctx;
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel("stopped by the user");
  });
  auto r2 = dialConnect(ctx, proxy, "peer.example:1");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "stopped by the user");
  EXPECT_TRUE(eventually([&] { return closes == 2; }));
}

TEST(ProxyConnectTest, reportsAProxyThatCannotBeReached) {
  Context ctx = Context::withTimeout(5s);
  auto port = closedPort();
  auto conn = dialConnect(ctx, addressOf(proxyConfig("http", port)), "peer.example:1");
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().message,
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
}

// ---------------------------------------------------------------------------------------------
// HTTPS proxy

// A self-signed certificate for the name "localhost" and its key.
struct TestCert {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, &X509_free};

  TestCert() {
    key.reset(EVP_EC_gen("P-256"));
    cert.reset(X509_new());
    X509* x = cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, key.get(), EVP_sha256());
  }

  void writePEM(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    PEM_write_X509(f, cert.get());
    std::fclose(f);
  }
};

class ProxyTlsTest : public engine::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    cert.writePEM(path("ca.pem"));
    sctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(sctx.get(), cert.cert.get());
    SSL_CTX_use_PrivateKey(sctx.get(), cert.key.get());
  }
  void TearDown() override {
    unsetenv("SSL_CERT_FILE");
    TempDirTest::TearDown();
  }

  // A TLS CONNECT proxy: replies 200 with the first bytes of the peer, then echoes.
  void serve(int fd) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sctx.get()), &SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      return;
    }
    if (const char* sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name)) {
      std::lock_guard lk(mu);
      serverName = sni;
    }
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0) return;
      head.append(buf, static_cast<size_t>(n));
    }
    std::string reply = "HTTP/1.1 200 OK\r\n\r\nearly";
    if (SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size())) <= 0) return;
    for (;;) {
      int n = SSL_read(ssl.get(), buf, sizeof buf);
      if (n <= 0 || SSL_write(ssl.get(), buf, n) <= 0) break;
    }
    SSL_shutdown(ssl.get());
    ERR_clear_error();
  }

  TestCert cert;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> sctx{nullptr, &SSL_CTX_free};
  std::mutex mu;
  std::string serverName;  // guarded by mu
};

TEST_F(ProxyTlsTest, tunnelsThroughAnHttpsProxyWhoseCertificateMatchesItsName) {
  setenv("SSL_CERT_FILE", path("ca.pem").c_str(), 1);
  Server proxy([this](int fd) { serve(fd); });
  Config c = proxyConfig("https", proxy.port());
  c.ProxyHost = "localhost";
  Context ctx = Context::withTimeout(5s);
  auto conn = dialConnect(ctx, addressOf(c), "peer.example:6881");
  ASSERT_TRUE(conn) << conn.error().message;
  EXPECT_EQ(readN(*conn, ctx, 5), "early");
  ASSERT_TRUE(conn->write(ctx, std::string(100000, 'x')));
  EXPECT_EQ(readN(*conn, ctx, 100000), std::string(100000, 'x'));
  conn->close();
  std::lock_guard lk(mu);
  EXPECT_EQ(serverName, "localhost");
}

TEST_F(ProxyTlsTest, refusesAnHttpsProxyWithAWrongNameOrAnUntrustedCertificate) {
  Server proxy([this](int fd) { serve(fd); });
  struct Case {
    const char* name;
    bool trusted;
    std::string host;
    std::string want;
  };
  const Case cases[] = {
      {"name mismatch", true, "127.0.0.1",
       "tls: failed to verify certificate: IP address mismatch"},
      {"untrusted", false, "localhost",
       "tls: failed to verify certificate: self-signed certificate"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    if (tc.trusted) {
      setenv("SSL_CERT_FILE", path("ca.pem").c_str(), 1);
    } else {
      setenv("SSL_CERT_FILE", path("none.pem").c_str(), 1);
    }
    Config c = proxyConfig("https", proxy.port());
    c.ProxyHost = tc.host;
    Context ctx = Context::withTimeout(5s);
    auto conn = dialConnect(ctx, addressOf(c), "peer.example:6881");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, tc.want);
  }
}

// ---------------------------------------------------------------------------------------------
// SOCKS5

// A SOCKS5 server: records what the client offered and asked for; relays to 127.0.0.1 or
// localhost targets and echoes for any other.
class FakeSocks5 {
 public:
  struct Script {
    bool wantAuth = false;
    unsigned char authStatus = 0;
    unsigned char reply = 0;
  };
  struct Seen {
    std::string methods, user, pass;
    int atyp = 0;
    std::string host;
    int port = 0;
  };

  explicit FakeSocks5(Script s) : script_(s), server_([this](int fd) { serve(fd); }) {}
  uint16_t port() const { return server_.port(); }
  Seen seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  static int byte(const std::string& s, size_t i) { return static_cast<unsigned char>(s[i]); }

  void serve(int fd) {
    Seen seen;
    std::string h = recvExactly(fd, 2);
    if (h.size() != 2 || h[0] != 5) return;
    seen.methods = recvExactly(fd, static_cast<size_t>(byte(h, 1)));
    if (script_.wantAuth) {
      sendAll(fd, std::string{5, 2});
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
    if (p.size() == 2) seen.port = byte(p, 0) * 256 + byte(p, 1);
    record(seen);
    // Bound address: a domain name, so the client has to read a length-prefixed field.
    sendAll(fd,
            std::string{5, static_cast<char>(script_.reply), 0, 3, 4, 'b', 'n', 'd', '!', 0, 1});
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
  void record(const Seen& s) {
    std::lock_guard lk(mu_);
    seen_ = s;
  }

  Script script_;
  mutable std::mutex mu_;
  Seen seen_;
  Server server_;
};

TEST(ProxySocks5Test, opensTunnelsWithAndWithoutAuthentication) {
  Server target(echo);
  struct Case {
    const char* name;
    FakeSocks5::Script script;
    std::string user, pass, target;
    std::string methods;
    int atyp;
    std::string host;
    int port;
  };
  const Case cases[] = {
      {"no auth, host name sent unresolved",
       {},
       "",
       "",
       "peer.example:6881",
       {0},
       3,
       "peer.example",
       6881},
      {"password without user offers no auth",
       {},
       "",
       "secret",
       "peer.example:6881",
       {0},
       3,
       "peer.example",
       6881},
      {"user and password, IPv4 target",
       {.wantAuth = true},
       "user",
       "pa:ss",
       target.addr(),
       std::string{0, 2},
       1,
       "127.0.0.1",
       target.port()},
      {"user with empty password, IPv6 target",
       {.wantAuth = true},
       "user",
       "",
       "[::1]:443",
       std::string{0, 2},
       4,
       "::1",
       443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSocks5 socks(c.script);
    auto dial = proxyDialer(addressOf(proxyConfig("socks5", socks.port(), c.user, c.pass)));
    ASSERT_TRUE(dial);
    Context ctx = Context::withTimeout(5s);
    auto conn = (*dial)(ctx, "tcp", c.target);
    ASSERT_TRUE(conn) << conn.error().message;
    ASSERT_TRUE(conn->write(ctx, "hello"));
    EXPECT_EQ(readN(*conn, ctx, 5), "hello");
    auto seen = socks.seen();
    EXPECT_EQ(seen.methods, c.methods);
    if (c.script.wantAuth) {
      EXPECT_EQ(seen.user, c.user);
      EXPECT_EQ(seen.pass, c.pass);
    }
    EXPECT_EQ(seen.atyp, c.atyp);
    EXPECT_EQ(seen.host, c.host);
    EXPECT_EQ(seen.port, c.port);
  }
}

TEST(ProxySocks5Test, reportsRefusedAuthenticationAndFailedConnects) {
  struct Case {
    const char* name;
    FakeSocks5::Script script;
    std::string user;
    std::string want;
  };
  const Case cases[] = {
      {"wrong password",
       {.wantAuth = true, .authStatus = 1},
       "user",
       "username/password authentication failed"},
      {"auth demanded without credentials",
       {.wantAuth = true},
       "",
       "unsupported authentication method 2"},
      {"connection refused", {.reply = 5}, "", "connection refused"},
      {"unknown reply", {.reply = 42}, "", "unknown error 42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSocks5 socks(c.script);
    auto dial = proxyDialer(addressOf(proxyConfig("socks5", socks.port(), c.user, "pw")));
    ASSERT_TRUE(dial);
    Context ctx = Context::withTimeout(5s);
    auto conn = (*dial)(ctx, "tcp", "peer.example:6881");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "socks connect 127.0.0.1:" + std::to_string(socks.port()) +
                                        "->peer.example:6881: " + c.want);
  }
}

// ---------------------------------------------------------------------------------------------
// Per-request proxy of curl handles

size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// GET through h; the body, or "curl: <error>".
std::string curlGet(CURL* h, const std::string& url) {
  std::string body;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  CURLcode rc = curl_easy_perform(h);
  return rc == CURLE_OK ? body : std::string("curl: ") + curl_easy_strerror(rc);
}

class ProxyRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback is exempt by the environment; the proxy in force must still be used for it.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  }
  void TearDown() override {
    unsetenv("NO_PROXY");
    applyProxy(Config{});
  }
};

TEST_F(ProxyRequestTest, sendsEveryRequestThroughTheProxyInForceAndDirectOnceItIsGone) {
  FakeWebServer origin(okResponse("hello"));
  FakeHttpProxy proxy;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  const std::string url = "http://" + origin.addr() + "/file?x=1";

  applyProxy(proxyConfig("http", proxy.port(), "user", "p@ss:word"));
  ASSERT_TRUE(currentProxy());
  ASSERT_TRUE(setRequestProxy(h.get()));
  EXPECT_EQ(curlGet(h.get(), url), "hello");
  auto heads = proxy.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("GET " + url + " HTTP/1.1\r\n")) << heads[0];
  EXPECT_NE(heads[0].find("Proxy-Authorization: Basic " + base64Encode("user:p@ss:word") + "\r\n"),
            std::string::npos)
      << heads[0];

  applyProxy(proxyConfig("HTTP", proxy.port()));
  EXPECT_FALSE(currentProxy());
  ASSERT_TRUE(setRequestProxy(h.get()));
  EXPECT_EQ(curlGet(h.get(), url), "hello");
  EXPECT_EQ(proxy.heads().size(), 1u);
}

TEST_F(ProxyRequestTest, letsASocks5ProxyResolveAndAuthenticate) {
  FakeWebServer origin(okResponse("via socks"));
  FakeSocks5 socks({.wantAuth = true});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);

  applyProxy(proxyConfig("socks5", socks.port(), "user", "secret"));
  ASSERT_TRUE(setRequestProxy(h.get()));
  EXPECT_EQ(curlGet(h.get(), "http://localhost:" + std::to_string(origin.port()) + "/"),
            "via socks");
  auto seen = socks.seen();
  EXPECT_EQ(seen.user, "user");
  EXPECT_EQ(seen.pass, "secret");
  EXPECT_EQ(seen.atyp, 3);
  EXPECT_EQ(seen.host, "localhost");
  EXPECT_EQ(seen.port, origin.port());
}

// ---------------------------------------------------------------------------------------------
// The proxy test

TEST(ProxyTestTest, returnsTheTrimmedAddressAfterTheRequestAndTheTunnelWentThroughTheProxy) {
  struct Case {
    const char* name;
    std::string body, want;
  };
  const Case cases[] = {
      {"address with blanks", " 198.51.100.7\r\n", "198.51.100.7"},
      {"only the first 100 bytes", std::string(300, '7'), std::string(100, '7')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWebServer echoService(okResponse(c.body));
    FakeHttpProxy proxy;
    applyProxy(Config{});
    ProxyTestTarget target{"http://" + echoService.addr() + "/", echoService.addr(), ""};
    auto r = TestProxy(proxyConfig("http", proxy.port(), "u", "p"), target);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.want);
    EXPECT_FALSE(currentProxy());
    auto heads = proxy.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(heads[0].starts_with("GET " + target.echoURL + " HTTP/1.1\r\n")) << heads[0];
    EXPECT_TRUE(heads[1].starts_with("CONNECT " + echoService.addr() + " HTTP/1.1\r\n"))
        << heads[1];
  }
}

TEST(ProxyTestTest, failsWithTheMessageOfTheStepThatFailed) {
  FakeWebServer echoService(okResponse("203.0.113.9"));
  FakeWebServer unavailable(
      "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  FakeHttpProxy proxy;
  FakeHttpProxy noTunnels;
  noTunnels.connectReply = [](const std::string&) {
    return std::string("HTTP/1.1 403 Forbidden\r\n\r\n");
  };
  auto targetOf = [](const FakeWebServer& s) {
    return ProxyTestTarget{"http://" + s.addr() + "/", s.addr(), ""};
  };
  auto dead = closedPort();

  struct Case {
    const char* name;
    Config cfg;
    ProxyTestTarget target;
    std::string want;  // the whole message, or its start when wantCause is set
    std::string wantCause;
  };
  const Case cases[] = {
      {"no proxy", proxyConfig("HTTP", proxy.port()), targetOf(echoService),
       "укажите тип, адрес и порт прокси", ""},
      {"proxy refuses everything", proxyConfig("http", dead), targetOf(echoService),
       "прокси не работает: ", "Failed to connect"},
      {"echo service answers 503", proxyConfig("http", proxy.port()), targetOf(unavailable),
       "прокси вернул 503 Service Unavailable", ""},
      {"tunnel refused", proxyConfig("http", noTunnels.port()), targetOf(echoService),
       "веб-запросы идут, но туннель для торрентов не открывается: прокси ответил 403 Forbidden",
       "прокси ответил 403 Forbidden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = TestProxy(c.cfg, c.target);
    ASSERT_FALSE(r);
    if (c.wantCause.empty()) {
      EXPECT_EQ(r.error().message, c.want);
      continue;
    }
    EXPECT_TRUE(r.error().message.starts_with(c.want)) << r.error().message;
    ASSERT_TRUE(r.error().cause);
    EXPECT_NE(r.error().cause->message.find(c.wantCause), std::string::npos)
        << r.error().cause->message;
  }
}

TEST(ProxyTestTest, defaultTargetTunnelsToTheEchoServicesHostOnPort443) {
  auto t = defaultProxyTestTarget();
  ASSERT_FALSE(hostOf(t.echoURL).empty()) << t.echoURL;
  EXPECT_EQ(t.tunnelTarget, hostOf(t.echoURL) + ":443");
}

}  // namespace
}  // namespace engine
