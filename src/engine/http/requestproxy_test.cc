/*
 * Runs real curl transfers against local fake servers and checks both the body received and what
 * the proxy saw. The order is the one the engine needs: applyProxy changes the proxy in force,
 * setRequestProxy carries it to the handle, and only then does the transfer start.
 */
#include "engine/http/requestproxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "engine/base64.h"
#include "testing/proxies.h"

namespace engine::http {
namespace {

using namespace engine::testing;

// curl may deliver a body in several pieces, hence the append; returning any other count would
// make it abort the transfer.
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
  // The handle keeps this pointer after body is gone, so it is set again on each call before the
  // transfer.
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
  // The variable and the applied proxy both outlive a test and would otherwise affect the next
  // one.
  void TearDown() override {
    unsetenv("NO_PROXY");
    applyProxy(Config{});
  }
};

TEST_F(ProxyRequestTest, sendsEveryRequestThroughTheProxyInForceAndDirectOnceItIsGone) {
  FakeWebServer origin(okResponse("hello"));
  FakeHttpProxy proxy;
  // One handle serves both halves, so options left over from the first would show in the second.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
  const std::string url = "http://" + origin.addr() + "/file?x=1";

  // The "@" and ":" in the password would be ambiguous inside a proxy URL.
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

  // The scheme in capitals is not accepted, which leaves no proxy in force.
  applyProxy(proxyConfig("HTTP", proxy.port()));
  EXPECT_FALSE(currentProxy());
  ASSERT_TRUE(setRequestProxy(h.get()));
  EXPECT_EQ(curlGet(h.get(), url), "hello");
  // Still one head: the second request went past the proxy.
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
  // Type 3 is a domain name in SOCKS5; an address here would mean that curl had resolved the host
  // itself.
  EXPECT_EQ(seen.atyp, 3);
  EXPECT_EQ(seen.host, "localhost");
  EXPECT_EQ(seen.port, origin.port());
}

}  // namespace
}  // namespace engine::http
