#include "engine/http/request.h"

#include <gtest/gtest.h>

namespace engine::http {
namespace {

std::string headerOf(const Request& r, const std::string& name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;
  }
  return "<absent>";
}

TEST(NewRequest, imitatesTheBrowserWithoutItsTransportHeaders) {
  Download d{.URL = "http://example.test/a",
             .Referer = "http://example.test/page",
             .Cookies = "from=record",
             .Headers = {{"accept-encoding", "gzip"},
                         {"Cookie", "from=browser"},
                         {"x-custom-thing", "1"},
                         {"X-CUSTOM-THING", "2"},
                         {"Host", "evil.test"},
                         {"", "x"},
                         {"X-Injected", "a\r\nX-Evil: 1"}}};
  auto r = newRequest(d, 100, 200);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(headerOf(*r, "Accept-Encoding"), "identity");
  EXPECT_EQ(headerOf(*r, "Cookie"), "from=browser");
  EXPECT_EQ(headerOf(*r, "X-Custom-Thing"), "2");
  EXPECT_EQ(headerOf(*r, "Host"), "<absent>");
  EXPECT_EQ(headerOf(*r, "X-Injected"), "<absent>");
  EXPECT_EQ(headerOf(*r, "User-Agent"), kDefaultUserAgent);
  EXPECT_EQ(headerOf(*r, "Accept"), "*/*");
  EXPECT_EQ(headerOf(*r, "Referer"), "http://example.test/page");
  EXPECT_EQ(headerOf(*r, "Range"), "bytes=100-199");
  EXPECT_EQ(headerOf(*newRequest(d, 5, -1), "Range"), "bytes=5-");
}

TEST(NewRequest, onlyPostChangesTheMethod) {
  Download d{.URL = "http://example.test/a", .Method = "PUT", .Body = "x"};
  EXPECT_EQ(newRequest(d, 0, -1)->method, "GET");
  d.Method = "POST";
  auto r = newRequest(d, 0, -1);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->body, "x");
  d.URL = "ftp://example.test/a";
  auto bad = newRequest(d, 0, -1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().fatal());
  EXPECT_TRUE(bad.error().message.starts_with("неверная ссылка: "));
}

TEST(Errors, statusAndNetworkFailuresReadAsTheUserSeesThem) {
  EXPECT_EQ(statusError(404).message, "сервер ответил 404 Not Found");
  EXPECT_TRUE(statusError(404).fatal());
  EXPECT_EQ(statusError(503).message, "сервер ответил 503 Service Unavailable");
  EXPECT_FALSE(statusError(503).fatal());
  EXPECT_FALSE(statusError(429).fatal());
  EXPECT_EQ(statusError(599).message, "сервер ответил 599 ");
  EXPECT_EQ(netError({.timeout = true}).message, "сервер не отвечает");
  EXPECT_EQ(netError({.host = "nowhere.test"}).message, "не удалось найти сервер nowhere.test");
  EXPECT_EQ(netError({.text = "Connection refused"}).message, "ошибка сети: Connection refused");
}

TEST(Headers, contentRangeAndTypeParsing) {
  struct Case {
    std::string value;
    int64_t start, total;
  };
  for (const auto& c : std::vector<Case>{{"bytes 0-99/1000", 0, 1000},
                                         {" bytes 500-999/* ", 500, -1},
                                         {"bytes 7-8/x", 7, -1},
                                         {"", -1, -1},
                                         {"Bytes 1-2/3", -1, 3}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(contentRangeStart(c.value), c.start);
    EXPECT_EQ(contentRangeTotal(c.value), c.total);
  }
  EXPECT_TRUE(isHTML("Text/HTML; charset=utf-8"));
  EXPECT_TRUE(isHTML("application/xhtml+xml"));
  EXPECT_FALSE(isHTML("application/pdf"));
}

TEST(Backoff, doublesFromOneUnitUpToTheCap) {
  Timing t;
  std::vector<int64_t> seconds;
  for (int a = 1; a <= 8; ++a) seconds.push_back(backoff(a, t).count() / 1000);
  EXPECT_EQ(seconds, (std::vector<int64_t>{1, 2, 4, 8, 16, 30, 30, 30}));
}

}  // namespace
}  // namespace engine::http
