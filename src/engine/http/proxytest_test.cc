/*
 * Runs TestProxy against fake web servers and fake HTTP proxies, and checks both the result and
 * the request heads the proxy saw. The failure test breaks one stage per case, so each message is
 * tied to its stage. The last test checks only how the default target is put together and makes no
 * connection.
 */
#include "engine/http/proxytest.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/proxy.h"
#include "engine/url.h"
#include "testing/net.h"
#include "testing/proxies.h"

namespace engine::http {
namespace {

using namespace engine::testing;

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
    // Clears the proxy in force, so that the currentProxy check below shows TestProxy did not
    // install the one it tested.
    applyProxy(Config{});
    ProxyTestTarget target{"http://" + echoService.addr() + "/", echoService.addr(), ""};
    auto r = TestProxy(proxyConfig("http", proxy.port(), "u", "p"), target);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(*r, c.want);
    EXPECT_FALSE(currentProxy());
    auto heads = proxy.heads();
    // Exactly two requests, in this order: the GET with the absolute URL, as a proxy gets it for
    // plain http, then the CONNECT of the tunnel.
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
  // Only CONNECT is refused here; the GET still passes, so the test gets as far as the tunnel
  // stage.
  noTunnels.connectReply = [](const std::string&) {
    return std::string("HTTP/1.1 403 Forbidden\r\n\r\n");
  };
  auto targetOf = [](const FakeWebServer& s) {
    return ProxyTestTarget{"http://" + s.addr() + "/", s.addr(), ""};
  };
  // The connection to this port is refused, which gives curl's "Failed to connect" as the cause.
  auto dead = closedPort();

  struct Case {
    const char* name;
    Config cfg;
    ProxyTestTarget target;
    std::string want;  // the whole message, or its start when wantCause is set
    std::string wantCause;
  };
  // The first case names its type in capitals, which does not count as a usable proxy, although
  // the port belongs to a running one.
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
    // Without a wantCause the message must match in full; otherwise its start is compared and the
    // cause is searched, since curl's text goes on with details such as the port.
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
  // Holds for a host name or an IPv4 address; an IPv6 host would stand in brackets in
  // tunnelTarget.
  EXPECT_EQ(t.tunnelTarget, hostOf(t.echoURL) + ":443");
}

}  // namespace
}  // namespace engine::http
