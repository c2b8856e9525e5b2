#include "engine/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace engine {
namespace {

// hostOf reads plain links itself; what it gives must be what libcurl's reading gives.
TEST(HostOf, agreesWithTheFullReading) {
  const std::vector<std::string> links = {"http://files.example/a.zip",
                                          "https://cdn.example:8443/x?y#z",
                                          "http://a-b.c9.example",
                                          "http://files.example?q",
                                          "http://files.example#f",
                                          "http://localhost:80/",
                                          "http://127.0.0.1/x",
                                          "http://1.2.3.4.example/",
                                          "http://Files.Example/",
                                          "http://user@h.example/",
                                          "http://h.example:/",
                                          "http://h.example:99999/",
                                          "http://h.example:8a/",
                                          "http://[::1]:80/",
                                          "http://-h.example/",
                                          "http://h..example/",
                                          "http://h.example./",
                                          "http:///x",
                                          "http://h.example/a b",
                                          "http://h.example/ü",
                                          "https://xn--e1afmkfd.xn--p1ai/",
                                          "ftp://h.example/",
                                          "http://h_x.example/",
                                          "http://h.example/%zz",
                                          "http://",
                                          "http://h.example:0/",
                                          "HTTP://h.example/"};
  for (const auto& link : links) {
    auto p = parseURL(link);
    EXPECT_EQ(hostOf(link), p ? p->host : std::string()) << link;
  }
}

TEST(ParseURL, readsSchemeHostAndPath) {
  const struct {
    std::string link, scheme, host, path;
  } cases[] = {
      {"http://example.test/a/b.zip", "http", "example.test", "/a/b.zip"},
      {"HTTP://example.test/", "http", "example.test", "/"},
      {"hTTpS://example.test", "https", "example.test", "/"},
      {"ftp://example.test/f", "ftp", "example.test", "/f"},
      {"http://example.test:8080/p", "http", "example.test", "/p"},
      {"http://127.0.0.1:1/p", "http", "127.0.0.1", "/p"},
      {"http://[::1]:8080/x", "http", "::1", "/x"},
      {"http://[2001:db8::7]/x", "http", "2001:db8::7", "/x"},
      {"http://user:secret@example.test/p", "http", "example.test", "/p"},
      {"http://user@example.test/p", "http", "example.test", "/p"},
      {"http://example.test/p?q=1&r=2#part", "http", "example.test", "/p"},
      {"http://example.test?q", "http", "example.test", "/"},
      {"http://example.test#frag", "http", "example.test", "/"},
      {"http://example.test/a b", "http", "example.test", "/a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto u = parseURL(c.link);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->path, c.path);
  }
}

TEST(ParseURL, givesNoHostForALinkWithoutAuthority) {
  auto u = parseURL("http:///x");
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->host, "");
}

TEST(ParseURL, writesTheLinkBackWithPortUserinfoQueryAndFragment) {
  const struct {
    std::string link, text;
  } cases[] = {
      {"HTTP://example.test:8080/p", "http://example.test:8080/p"},
      {"http://user:secret@example.test/p", "http://user:secret@example.test/p"},
      {"http://example.test/p?q=1&r=2#part", "http://example.test/p?q=1&r=2#part"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x"},
      {"http://example.test/a b", "http://example.test/a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto u = parseURL(c.link);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->text, c.text);
  }
}

TEST(ParseURL, rejectsWhatIsNotAnAbsoluteLink) {
  const std::string cases[] = {
      "",
      "example.test/a",
      "/just/a/path",
      "not a link",
      "http://",
      "://example.test/",
      "http://example.test:99999/",
      "http://example.test:port/",
      "http://[::1/",
      "http://exa mple.test/",
      std::string("http://example.test/a\0b", 24),
  };
  for (const auto& link : cases) {
    SCOPED_TRACE(link);
    EXPECT_FALSE(parseURL(link).has_value());
  }
}

}  // namespace
}  // namespace engine
