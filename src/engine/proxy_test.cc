/*
 * Checks how proxy settings become an address, and how that address prints. ProxyAddress compares
 * all its fields, so each expected address pins the host, the joined host and port, and the
 * credentials at once.
 */
#include "engine/proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/proxies.h"

namespace engine {
namespace {

using engine::testing::proxyConfig;

TEST(ProxyURLTest, turnsUsableSettingsIntoAnAddressAndAnythingElseIntoNone) {
  struct Case {
    const char* name;
    std::string type, host;
    int64_t port;
    std::string user, pass;
    std::optional<ProxyAddress> want;
  };
  // Rows that name three fields leave the others at their defaults and so also assert that no user
  // is attached. In "password without user" the password must therefore be dropped.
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
    // A fresh Config for each row keeps settings from leaking into the next.
    Config cfg;
    cfg.ProxyType = c.type;
    cfg.ProxyHost = c.host;
    cfg.ProxyPort = c.port;
    cfg.ProxyUser = c.user;
    cfg.ProxyPass = c.pass;
    EXPECT_EQ(ProxyURL(cfg), c.want);
  }
}

// The result is built from scheme and hostPort alone, so credentials held in the same object
// cannot show up in it.
TEST(ProxyURLTest, urlCarriesSchemeAndHostButNeverTheCredentials) {
  auto p = ProxyURL(proxyConfig("https", 8443, "user", "secret"));
  // Stops the test here, since the next line dereferences the optional.
  ASSERT_TRUE(p);
  EXPECT_EQ(p->url(), "https://127.0.0.1:8443");
}

}  // namespace
}  // namespace engine
