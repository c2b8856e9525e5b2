#include "engine/url.h"

#include <gtest/gtest.h>

#include <string>

namespace engine {
namespace {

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
