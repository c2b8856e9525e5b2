/*
 * Exercises the CONNECT dialer against small proxies run by the tests themselves, checking the
 * request bytes, error texts, early peer bytes, cancellation and TLS verification. Handlers run
 * alongside the dialing test, so what they observe comes back through atomics or a mutex-guarded
 * field. The plain tests script a raw socket reply, while the TLS tests share a fixture that
 * creates a self-signed certificate and points OpenSSL at it through an environment variable. Most
 * failure cases compare the whole message, so rewording an error in the dialer breaks them.
 */
#include "engine/connect.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "engine/base64.h"
#include "engine/dialer.h"
#include "testing/net.h"
#include "testing/proxies.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using namespace engine::testing;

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
  // One proxy serves all the cases and keeps every request head, so case i expects i + 1 heads and
  // checks the newest.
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
    // 23 is the length of the ping text.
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
  // The two truncated replies differ on purpose: an end of stream before the first byte gives
  // "EOF", and one after part of the header gives "unexpected EOF". A 204 is refused too, since
  // the dialer compares the code with "200" and not with the whole 2xx range.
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
      // For an incomplete reply the handler shuts down only its sending side. The client then sees
      // the end of the stream, while the handler can still read and so notice the client closing
      // its socket.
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
    // Read after the inner block, when the server object has been destroyed. The dial has failed
    // by then, so a true value means dialConnect closed the socket itself.
    EXPECT_TRUE(closed);
  }
}

TEST(ProxyConnectTest, deliversThePeersBytesThatCameWithTheReplyFirst) {
  // Padding moves the end of the reply past the first 4096-byte read.
  for (size_t pad : {0u, 5000u}) {
    SCOPED_TRACE(pad);
    // Without padding the header is 48 bytes and the whole message 63, which fits in one read.
    // With 5000 bytes of padding the header grows to 5048, so at least two reads are needed and
    // the peer's bytes follow in a later chunk.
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
    // Asks for 100 bytes but expects 4, which also shows that nothing is repeated or added after
    // the peer's last message.
    EXPECT_EQ(readN(*conn, ctx, 100), "MORE");
  }
}

TEST(ProxyConnectTest, givesUpWhenTheContextEnds) {
  std::atomic<int> closes{0};
  // Takes the request and never answers, which leaves the dialer waiting for a reply until its
  // context ends.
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
  // This context has no deadline, so only the cancel can end the second dial. The lambda holds its
  // own copy of ctx, and the test relies on a cancel through that copy reaching the dial.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(100ms);
    ctx.cancel("stopped by the user");
  });
  auto r2 = dialConnect(ctx, proxy, "peer.example:1");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message, "stopped by the user");
  // The handlers count closes on their own schedule, possibly after dialConnect has returned, so
  // the total is polled. It must reach 2, one for each abandoned dial.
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
    // X.509 versions are numbered from zero, so 2 means v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Valid from an hour ago until a day from now; the earlier start leaves room for small clock
    // differences.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Copies the subject as it stands, so the CN must be added first. Equal issuer and subject
    // names are what make the certificate self-issued.
    X509_set_issuer_name(x, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
    // The name goes in as a DNS entry only, so a client that dials by IP address finds nothing to
    // match.
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy, so the original is still ours to free.
    X509_EXTENSION_free(ext);
    // Signing comes last because the signature covers all the fields set above.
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
    // The server's own certificate doubles as the root file: being self-signed, it is its own
    // trust anchor once a client loads it.
    cert.writePEM(path("ca.pem"));
    sctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX_use_certificate(sctx.get(), cert.cert.get());
    SSL_CTX_use_PrivateKey(sctx.get(), cert.key.get());
  }
  void TearDown() override {
    // The variable belongs to the whole process and would otherwise carry over into later tests.
    unsetenv("SSL_CERT_FILE");
    TempDirTest::TearDown();
  }

  // A TLS CONNECT proxy: replies 200 with the first bytes of the peer, then echoes.
  void serve(int fd) {
    // Frees the session on every return path. SSL_set_fd doesn't hand over the descriptor, so
    // freeing the session leaves fd open.
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(sctx.get()), &SSL_free);
    SSL_set_fd(ssl.get(), fd);
    // Fails in the refusal test, where the client gives up on the certificate. Clearing the queue
    // keeps those errors away from later OpenSSL calls on this thread.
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
    // A single write puts the reply and "early" into one TLS record, so the client's 4096-byte
    // read takes both and the surplus has to pass through the Conn's pending bytes.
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
  // More than the 16384 bytes one TLS record can carry, so the data crosses in several records
  // each way.
  ASSERT_TRUE(conn->write(ctx, std::string(100000, 'x')));
  EXPECT_EQ(readN(*conn, ctx, 100000), std::string(100000, 'x'));
  // Ends the handler's echo loop. The server name was stored before the reply went out, so it is
  // already set here; the lock orders the access between threads.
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
  // Each case breaks one condition only: the first trusts the certificate but dials an address it
  // doesn't name, and the second uses the right name without a trusted root.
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
      // Nothing in this fixture creates none.pem, so the client finds no root there. The variable
      // is set rather than left alone because the previous case pointed it at ca.pem.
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

}  // namespace
}  // namespace engine
