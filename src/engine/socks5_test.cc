/*
 * Runs proxyDialer against a scripted SOCKS5 server on this machine and checks both ends: what the
 * dialer sent in its handshake, and what the caller gets back. Each case starts its own
 * FakeSocks5, dials through it under a 5 second context and then compares. The first test follows
 * tunnels that open, the second the exact text of those that fail.
 */
#include "engine/socks5.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/dialer.h"
#include "testing/net.h"
#include "testing/proxies.h"

namespace engine {
namespace {

using namespace std::chrono_literals;
using namespace engine::testing;

TEST(ProxySocks5Test, opensTunnelsWithAndWithoutAuthentication) {
  Server target(echo);
  struct Case {
    const char* name;
    FakeSocks5::Script script;
    std::string user, pass, target;
    // The offered methods as raw bytes. Braces make {0} one zero byte and {0, 2} two bytes;
    // parentheses would read 0, 2 as a count and a character and give an empty string.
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
    // The round trip shows that no handshake bytes are left over in the stream the caller reads.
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
    // With an empty user the password "pw" is not offered, so a server that insists on method 2
    // ends in "unsupported authentication method 2", not in a failed login.
    auto dial = proxyDialer(addressOf(proxyConfig("socks5", socks.port(), c.user, "pw")));
    ASSERT_TRUE(dial);
    Context ctx = Context::withTimeout(5s);
    auto conn = (*dial)(ctx, "tcp", "peer.example:6881");
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "socks connect 127.0.0.1:" + std::to_string(socks.port()) +
                                        "->peer.example:6881: " + c.want);
  }
}

}  // namespace
}  // namespace engine
