/*
 * Checks request building, the error texts, the header parsers and the retry wait by calling the
 * functions directly, with no server involved. Requests are built from literal Download records
 * and read back through headerOf, while the parsers run over a table of values. The Russian
 * messages are compared word for word, so a changed text in the engine has to be changed here too.
 */
#include "engine/http/request.h"

#include <gtest/gtest.h>

namespace engine::http {
namespace {

// The name is compared with its case, so the tests also pin how newRequest spells each header. The
// marker keeps a missing header apart from one sent with an empty value.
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
  // The record's own Cookies field says "from=record"; a Cookie among the browser's headers takes
  // precedence over it.
  EXPECT_EQ(headerOf(*r, "Cookie"), "from=browser");
  // Both spellings fold into one header and the later value stays.
  EXPECT_EQ(headerOf(*r, "X-Custom-Thing"), "2");
  EXPECT_EQ(headerOf(*r, "Host"), "<absent>");
  // A line break inside the value would start a second header on the wire, so the whole field is
  // dropped.
  EXPECT_EQ(headerOf(*r, "X-Injected"), "<absent>");
  EXPECT_EQ(headerOf(*r, "User-Agent"), kDefaultUserAgent);
  EXPECT_EQ(headerOf(*r, "Accept"), "*/*");
  EXPECT_EQ(headerOf(*r, "Referer"), "http://example.test/page");
  // The end passed in is exclusive and HTTP's is inclusive, so 200 becomes 199.
  EXPECT_EQ(headerOf(*r, "Range"), "bytes=100-199");
  EXPECT_EQ(headerOf(*newRequest(d, 5, -1), "Range"), "bytes=5-");
  EXPECT_EQ(headerOf(*r, "If-Range"), "<absent>");
  // The quotes are part of the ETag and must reach If-Range unchanged.
  d.Validator = "\"v1\"";
  EXPECT_EQ(headerOf(*newRequest(d, 5, -1), "If-Range"), "\"v1\"");
  d.Headers = {{"If-Range", "from-browser"}};  // the browser's own is never sent
  EXPECT_EQ(headerOf(*newRequest(d, 5, -1), "If-Range"), "\"v1\"");
}

TEST(NewRequest, onlyPostChangesTheMethod) {
  Download d{.URL = "http://example.test/a", .Method = "PUT", .Body = "x"};
  // PUT falls back to GET; POST below is sent as it is, together with the body.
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
  // 599 has no standard reason phrase, so the message ends in the space after the code.
  EXPECT_EQ(statusError(599).message, "сервер ответил 599 ");
  EXPECT_EQ(netError({.timeout = true}).message, "сервер не отвечает");
  EXPECT_EQ(netError({.host = "nowhere.test"}).message, "не удалось найти сервер nowhere.test");
  EXPECT_EQ(netError({.text = "Connection refused"}).message, "ошибка сети: Connection refused");
}

TEST(Headers, contentRangeAndTypeParsing) {
  // The total has its own column because contentRangeTotal looks only at what follows the slash:
  // "items 0-1/2" is refused as a range and still gives 2.
  struct Case {
    std::string value;
    std::optional<ContentRange> want;
    int64_t total;
  };
  const std::vector<Case> cases = {
      {"bytes 0-99/1000", ContentRange{0, 99, 1000}, 1000},
      {" bytes 500-999/* ", ContentRange{500, 999, -1}, -1},
      {"Bytes 1-2/3", ContentRange{1, 2, 3}, 3},
      {"bytes 7-8/x", std::nullopt, -1},
      {"", std::nullopt, -1},
      {"garbage", std::nullopt, -1},
      {"bytes 5-4/10", std::nullopt, 10},      // backwards
      {"bytes 0-10/10", std::nullopt, 10},     // past the end
      {"bytes */10", std::nullopt, 10},        // the form of a 416 answer
      {"bytes -5-9/10", std::nullopt, 10},     // negative
      {"items 0-1/2", std::nullopt, 2},        // another unit
      {"bytes 0-99/1000x", std::nullopt, -1},  // trailing text
      {"bytes 0-1/-1", std::nullopt, -1},      // a negative total is no size, nor "*"
      {"bytes9 /-901000", std::nullopt, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = parseContentRange(c.value);
    // It must be an ASSERT: the fields of want are read below once got has a value, which needs
    // both to agree.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->first, c.want->first);
      EXPECT_EQ(got->last, c.want->last);
      EXPECT_EQ(got->total, c.want->total);
    }
    EXPECT_EQ(contentRangeTotal(c.value), c.total);
  }
  // Neither letter case nor a parameter after the semicolon may hide the type.
  EXPECT_TRUE(isHTML("Text/HTML; charset=utf-8"));
  EXPECT_TRUE(isHTML("application/xhtml+xml"));
  EXPECT_FALSE(isHTML("application/pdf"));
}

TEST(Backoff, doublesFromOneUnitUpToTheCap) {
  Timing t;
  std::vector<int64_t> seconds;
  // With the default Timing the fifth wait is 16 s; the sixth would be 32 s and is cut to the cap
  // of 30.
  for (int a = 1; a <= 8; ++a) seconds.push_back(backoff(a, t).count() / 1000);
  EXPECT_EQ(seconds, (std::vector<int64_t>{1, 2, 4, 8, 16, 30, 30, 30}));
}

}  // namespace
}  // namespace engine::http
