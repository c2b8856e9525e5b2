/*
 * Runs a real web server on a local port and checks what it answers over the wire, then tests the
 * event hub behind its streams directly. Most requests are written by hand and sent through a raw
 * socket, because an HTTP client would tidy up the malformed heads, doubled headers and odd paths
 * the tests need. The fixture's server calls a small handler that records each call under a mutex,
 * which lets a test prove that a refused request never got that far. Event streams are read by
 * threads of their own, and these end only when their stream does, so tests stop the server before
 * such readers go out of scope.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base64.h"
#include "shell/pages.h"
#include "shell/webevents.h"
#include "shell/webserver.h"
#include "testing/net.h"
#include "testing/payload.h"

// The HTTP library is a prebuilt shared library without sanitizer instrumentation; see
// bridge_test.cc.
extern "C" const char* __tsan_default_suppressions() {
  // The sanitizer's runtime looks this function up by its fixed name, hence the C linkage outside
  // any namespace.
  return "called_from_lib:libcpp-httplib.so\n";
}

namespace shell {
namespace {

using namespace std::chrono_literals;
using engine::json;

const std::string kToken = "0123456789abcdef0123456789abcdef";

// A parsed answer. The status stays 0 when no complete head came, which no expected status
// matches.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::map<std::string, int> times;            // how often each name came
  std::string body;

  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "<none>" : it->second;
  }
};

// Sends `head` and then `body` (from a thread of its own, so that a refusal can be read while
// the body is still going out) on a new connection, and reads the reply until the server closes.
Reply exchange(int port, const std::string& head, const std::string& body = {}) {
  const int fd = engine::testing::connectLocal(static_cast<uint16_t>(port));
  if (fd < 0) return {};
  engine::testing::setTimeouts(fd);
  std::thread writer([&] {
    if (engine::testing::sendAll(fd, head)) engine::testing::sendAll(fd, body);
  });
  std::string raw;
  char buf[65536];
  // Runs until the server closes or a receive fails or times out, so a server that kept the
  // connection open would hold the test up for the timeout.
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<size_t>(n));
  }
  ::shutdown(fd, SHUT_RDWR);
  // The shutdown above makes a send that is still blocked fail, so the join cannot hang on a body
  // the server refused to read. The descriptor is closed only after the join; otherwise its number
  // could be reused while the writer still sends to it.
  writer.join();
  ::close(fd);

  Reply r;
  const auto end = raw.find("\r\n\r\n");
  // The status is the three digits after the nine characters of "HTTP/1.1 ", so 12 bytes are the
  // least that can hold it.
  if (raw.size() < 12 || end == std::string::npos) return r;
  r.status = std::stoi(raw.substr(9, 3));
  size_t pos = raw.find("\r\n") + 2;
  // `end` is where the last header line stops, so that line's eol equals `end` and the next pos,
  // end + 2, leaves the loop.
  while (pos < end) {
    const auto eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A repeated header keeps its last value here; the count beside it is what shows the
    // repetition.
    r.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    ++r.times[name];
    pos = eol + 2;
  }
  // The body is kept as it came: chunk framing, if there were any, would still be in it.
  r.body = raw.substr(end + 4);
  return r;
}

// Gives each test a fresh server with a known token and a log of the calls that reached the
// handler. Tests that need other options reset server_ and call start again.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(WebOptions o) {
    if (o.token.empty()) o.token = kToken;
    // Port 0 lets the system pick a free one, read back below. The predicate passed last accepts
    // Quit and Exit on purpose: when a test sees them refused, the refusal is the server's own and
    // not that of an unknown name.
    auto s = WebServer::Serve(
        0,
        [this](std::string_view method, const json& args) -> engine::Result<std::string> {
          // The handler runs on the server's threads while the test reads the log from its own.
          std::lock_guard lk(mu_);
          calls_.push_back({std::string(method), args});
          if (method == "Fail") return engine::fail("не удалось");
          // The result is JSON text, which the server puts under "result" in its answer.
          return args.dump();
        },
        [](std::string_view m) { return m == "Echo" || m == "Fail" || m == "Quit" || m == "Exit"; },
        std::move(o));
    ASSERT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
    port_ = server_->port();
    host_ = "127.0.0.1:" + std::to_string(port_);
  }

  // A request with a good Host and the token unless the extra headers say otherwise.
  Reply request(const std::string& method, const std::string& path, const std::string& extra = {},
                const std::string& body = {}, bool token = true) {
    std::string head = method + " " + path + " HTTP/1.1\r\n";
    // A Host in `extra` replaces the good one, whereas a token in `extra` is sent besides the good
    // one unless `token` is false. That is how the table below can send a token twice.
    if (extra.find("Host:") == std::string::npos) head += "Host: " + host_ + "\r\n";
    if (token) head += "X-Ostrel-Token: " + kToken + "\r\n";
    head += extra;
    // A length or transfer encoding given by the caller is left alone, so a test can announce a
    // size it never sends.
    if (!body.empty() && extra.find("Content-Length") == std::string::npos &&
        extra.find("Transfer-Encoding") == std::string::npos) {
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    // Without this the server could keep the connection open, and exchange reads until it closes.
    head += "Connection: close\r\n\r\n";
    return exchange(port_, head, body);
  }

  // Takes mu_, so it must not be called by a test that already holds it.
  size_t calls() {
    std::lock_guard lk(mu_);
    return calls_.size();
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, json>> calls_;  // guarded by mu_
  // Declared after mu_ and calls_ and so destroyed before them: the handler uses both for as long
  // as the server lives.
  std::unique_ptr<WebServer> server_;
  int port_ = 0;
  std::string host_;
};

// Each row breaks one rule and must get its status with a JSON error object, whichever check
// turned it down. The count at the end shows that none of them reached the handler.
TEST_F(WebTest, refusedAndMalformedRequestsNeverReachTheMethods) {
  // One byte over the limit: 16 * 1048576 + 1 = 16777217.
  const std::string big = std::to_string((size_t{16} << 20) + 1);
  // 17 MiB in chunks, with no length announced up front.
  std::string chunked;
  const std::string piece(1 << 20, ' ');
  // Chunk sizes are hexadecimal: 100000 is 1048576 bytes, the size of `piece`. The sum passes 16
  // MiB only with the last chunk, so the server has to count as it reads.
  for (int i = 0; i < 17; ++i) chunked += "100000\r\n" + piece + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string method, path, extra, body;
    bool token;
    int status;
  };
  // Rows differ in one point from a request that would pass. Pages need no token, yet a foreign
  // Host is refused for them too. "qUIT" is unknown to the predicate and still gets 403 rather
  // than 404, so the reserved names are matched without regard to case and before the lookup.
  const std::vector<Case> cases = {
      {"no token", "POST", "/api/call/Echo", "", "[]", false, 403},
      {"wrong token", "POST", "/api/call/Echo", "X-Ostrel-Token: " + std::string(32, '0') + "\r\n",
       "[]", false, 403},
      {"token twice", "POST", "/api/call/Echo", "X-Ostrel-Token: x\r\n", "[]", true, 403},
      {"events without token", "GET", "/api/events", "", "", false, 403},
      {"foreign Origin", "POST", "/api/call/Echo", "Origin: http://evil.example\r\n", "[]", true,
       403},
      {"Origin on another port", "POST", "/api/call/Echo", "Origin: http://127.0.0.1:1\r\n", "[]",
       true, 403},
      {"null Origin", "POST", "/api/call/Echo", "Origin: null\r\n", "[]", true, 403},
      {"foreign Host", "POST", "/api/call/Echo",
       "Host: evil.example:" + std::to_string(port_) + "\r\n", "[]", true, 403},
      {"foreign Host on a page", "GET", "/", "Host: evil.example\r\n", "", false, 403},
      {"GET of a call", "GET", "/api/call/Echo", "", "", true, 405},
      {"POST of the events", "POST", "/api/events", "", "[]", true, 405},
      {"POST of a page", "POST", "/", "", "[]", false, 405},
      {"malformed JSON", "POST", "/api/call/Echo", "", "[1,", true, 400},
      {"no body", "POST", "/api/call/Echo", "", "", true, 400},
      {"object body", "POST", "/api/call/Echo", "", R"({"a":1})", true, 400},
      {"too deep", "POST", "/api/call/Echo", "", std::string(40, '[') + std::string(40, ']'), true,
       400},
      {"body over 16 MiB announced", "POST", "/api/call/Echo", "Content-Length: " + big + "\r\n",
       "", true, 413},
      {"body over 16 MiB in chunks", "POST", "/api/call/Echo", "Transfer-Encoding: chunked\r\n",
       chunked, true, 413},
      {"unknown method", "POST", "/api/call/Nope", "", "[]", true, 404},
      {"odd method name", "POST", "/api/call/Echo%2F..", "", "[]", true, 404},
      {"unknown api path", "GET", "/api/other", "", "", true, 404},
      {"Quit", "POST", "/api/call/Quit", "", "[]", true, 403},
      {"Exit", "POST", "/api/call/Exit", "", "[]", true, 403},
      {"quit in other letters", "POST", "/api/call/qUIT", "", "[]", true, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply r = request(c.method, c.path, c.extra, c.body, c.token);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    // Parsing without exceptions gives a discarded value for a bad body, which fails the is_object
    // check instead of ending the test.
    const json j = json::parse(r.body, nullptr, false);
    EXPECT_TRUE(j.is_object() && j.contains("error") && j["error"].is_string()) << r.body;
  }
  EXPECT_EQ(calls(), 0u);
}

TEST_F(WebTest, callRoundTripsItsArgumentsAndResult) {
  // The string holds "</script>" to check that markup in data is escaped in the answer and still
  // comes back the same once parsed.
  const json args = json::parse(R"([1, "x</script>", {"a": [true, null]}, 2.5])");
  // No Origin at all, as from a program that is not a browser, and the server's own address under
  // both names; the capitals show that the host is compared without regard to case.
  for (const std::string origin : {"", "http://127.0.0.1:", "http://LOCALHOST:"}) {
    SCOPED_TRACE(origin);
    const std::string extra =
        origin.empty() ? "" : "Origin: " + origin + std::to_string(port_) + "\r\n";
    const Reply r = request("POST", "/api/call/Echo", extra, args.dump());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(json::parse(r.body), (json{{"result", args}}));
    EXPECT_EQ(r.body.find('<'), std::string::npos);
  }
  const Reply viaLocalhost =
      request("POST", "/api/call/Echo", "Host: localhost:" + std::to_string(port_) + "\r\n", "[]");
  EXPECT_EQ(viaLocalhost.status, 200);
  std::lock_guard lk(mu_);
  // Three calls from the loop and one through the localhost Host. The log is read directly because
  // calls() would lock mu_ a second time.
  ASSERT_EQ(calls_.size(), 4u);
  EXPECT_EQ(calls_[0].first, "Echo");
  EXPECT_EQ(calls_[0].second, args);
}

TEST_F(WebTest, aFailedCallAnswersWithItsErrorText) {
  const Reply r = request("POST", "/api/call/Fail", "", "[]");
  // The request itself was in order, so the status is 200 and the failure shows only in the body,
  // under "error" instead of "result".
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body), (json{{"error", "не удалось"}}));
}

TEST_F(WebTest, pagesAreServedWithTheirTypesAndWithoutToken) {
  ASSERT_NE(findPage("index.html"), nullptr);
  // "/" is no entry of the page list, so it is added by hand as another name for index.html.
  std::vector<std::pair<std::string, const Page*>> files = {{"/", findPage("index.html")}};
  for (const Page& p : pages()) {
    std::string path(1, '/');
    path.append(p.path);
    files.emplace_back(std::move(path), &p);
  }
  for (const auto& [path, page] : files) {
    SCOPED_TRACE(path);
    // A browser accepts compressed replies; the pages come as they are all the same.
    const Reply r = request("GET", path, "Accept-Encoding: gzip, deflate, br\r\n", "", false);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), page->type);
    EXPECT_EQ(r.header("content-encoding"), "<none>");
    EXPECT_EQ(r.body, page->data);
  }
  // HEAD has to announce the length of the full page while sending none of it.
  const Reply head = request("HEAD", "/index.html", "", "", false);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(findPage("index.html")->data.size()));
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(request("GET", "/nothing.js", "", "", false).status, 404);
  // The path goes out exactly as written, so the server itself meets the "..".
  EXPECT_EQ(request("GET", "/../index.html", "", "", false).status, 404);
}

TEST_F(WebTest, everyAnswerCarriesTheProtectiveHeaders) {
  // The one script written into the page document is allowed by its hash, and nothing else is.
  const std::string doc(findPage("index.html")->data);
  const size_t open = doc.find("<script>");
  ASSERT_NE(open, std::string::npos);
  const size_t close = doc.find("</script>", open);
  ASSERT_NE(close, std::string::npos);
  EXPECT_EQ(doc.find("<script>", close), std::string::npos);
  // The hash covers exactly the text between the tags; 8 is the length of "<script>". A single
  // changed space in the page would give another hash.
  const std::string hex = engine::http::testing::sha256(doc.substr(open + 8, close - open - 8));
  std::string digest;
  // The policy wants the raw digest in base64, so each pair of hex digits first becomes one byte:
  // "1f" gives 31.
  for (size_t i = 0; i < hex.size(); i += 2) {
    digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  const std::string pageScriptHash = "'sha256-" + engine::base64Encode(digest) + "'";
  // One answer of each kind, including a request line the server cannot parse, since that one is
  // answered before any path is looked at.
  const std::vector<std::pair<const char*, Reply>> replies = {
      {"page", request("GET", "/", "", "", false)},
      {"call", request("POST", "/api/call/Echo", "", "[]")},
      {"refusal", request("POST", "/api/call/Echo", "", "[]", false)},
      {"not found", request("GET", "/x", "", "", false)},
      {"unparsable", exchange(port_, "NONSENSE\r\n\r\n")},
  };
  for (const auto& [name, r] : replies) {
    SCOPED_TRACE(name);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(r.header("content-security-policy"),
              "default-src 'none'; script-src 'self' " + pageScriptHash +
                  "; style-src 'self'; font-src 'self'; img-src 'self' data:; "
                  "connect-src 'self'; base-uri 'none'; form-action 'none'; "
                  "frame-ancestors 'none'");
    EXPECT_FALSE(r.headers.contains("set-cookie"));
    // A header set in two places of the server would be sent twice, which the map of values alone
    // would hide.
    for (const auto& [header, n] : r.times) EXPECT_EQ(n, 1) << header;
  }
}

// Without options each server makes its own token. In the address it follows the '#', a part that
// browsers keep to themselves and do not send in requests.
TEST(WebServerTest, madeTokenIsRandomAndInTheAddress) {
  auto a = WebServer::Serve(0, {}, [](std::string_view) { return false; });
  auto b = WebServer::Serve(0, {}, [](std::string_view) { return false; });
  ASSERT_TRUE(a && b);
  const std::string t = (*a)->token();
  ASSERT_EQ(t.size(), 32u);
  EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(t, (*b)->token());
  EXPECT_EQ((*a)->address(), "http://127.0.0.1:" + std::to_string((*a)->port()) + "/#token=" + t);
}

// Reads one event stream on a thread of its own and keeps its lines.
class StreamReader {
 public:
  // Starts reading at once; status() tells when the server has answered. Everything the thread
  // shares with the test is guarded by mu_.
  StreamReader(int port, const std::string& token) {
    done_ = std::async(std::launch::async, [this, port, token] {
      httplib::Client cli("127.0.0.1", port);
      cli.set_read_timeout(30s);
      return cli.Get(
          "/api/events",
          // As a browser asks: a compressed stream would hold its lines back.
          {{"X-Ostrel-Token", token}, {"Accept-Encoding", "gzip, deflate, br"}},
          [this](const httplib::Response& res) {
            std::lock_guard lk(mu_);
            status_ = res.status;
            cv_.notify_all();
            return true;
          },
          [this](const char* data, size_t n) {
            std::lock_guard lk(mu_);
            buf_.append(data, n);
            // Data arrives in pieces of any size, so only text up to a newline is taken as a line;
            // the rest waits in buf_ for the next piece.
            for (auto nl = buf_.find('\n'); nl != std::string::npos; nl = buf_.find('\n')) {
              lines_.push_back(buf_.substr(0, nl));
              buf_.erase(0, nl + 1);
            }
            cv_.notify_all();
            return true;
          });
    });
  }

  // The stream's status once its header has come (0 when it never came).
  int status() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return status_ != 0; });
    return status_;
  }

  // Waits until `n` lines other than "{}" have come; returns them.
  std::vector<json> events(size_t n) {
    std::unique_lock lk(mu_);
    std::vector<json> out;
    // The list is built anew at each wake-up. On a timeout the caller gets the lines that did
    // come, so a comparison shows what is missing.
    cv_.wait_for(lk, 10s, [&] {
      out.clear();
      for (const auto& l : lines_) {
        if (l != "{}") out.push_back(json::parse(l));
      }
      return out.size() >= n;
    });
    return out;
  }

  // Counts the "{}" lines, which events() leaves out.
  size_t keepAlives() {
    std::lock_guard lk(mu_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), "{}"));
  }

  // True once the stream has ended (within 10 s).
  bool ended() { return done_.wait_for(10s) == std::future_status::ready; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int status_ = 0;
  std::string buf_;
  std::vector<std::string> lines_;
  // Declared last and so destroyed first: a future from std::async waits for its thread, which
  // keeps the members above alive while the thread uses them. It also means that destroying a
  // reader blocks until its stream ends.
  std::future<httplib::Result> done_;
};

TEST_F(WebTest, eventStreamsReceiveEveryEventInOrderAndEndOnStop) {
  server_.reset();
  WebOptions o;
  o.keepAlive = 50ms;
  o.events.maxStreams = 2;
  start(o);
  StreamReader a(port_, kToken), b(port_, kToken);
  // Waiting for both answers makes sure that the two places are taken before the third reader
  // asks, and that neither stream misses the first event.
  ASSERT_EQ(a.status(), 200);
  ASSERT_EQ(b.status(), 200);
  StreamReader third(port_, kToken);
  EXPECT_EQ(third.status(), 503);

  std::vector<json> sent;
  for (int i = 0; i < 20; ++i) {
    // Events 0, 5, 10 and 15 are "finished" and the others "live", so the order is checked across
    // both kinds.
    const std::string name = i % 5 == 0 ? "finished" : "live";
    sent.push_back(json{{"event", name}, {"data", {{"n", i}, {"s", "<&>"}}}});
    server_->emit(name, sent.back()["data"]);
  }
  EXPECT_EQ(a.events(20), sent);
  EXPECT_EQ(b.events(20), sent);
  // Four keep-alive intervals of 50 ms, of which one line is enough.
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(a.keepAlives(), 0u);

  server_->Stop();
  EXPECT_TRUE(a.ended());
  EXPECT_TRUE(b.ended());
}

TEST_F(WebTest, aClosedStreamFreesItsPlace) {
  server_.reset();
  WebOptions o;
  o.keepAlive = 20ms;
  o.events.maxStreams = 1;
  start(o);
  {
    const int fd = engine::testing::connectLocal(static_cast<uint16_t>(port_));
    ASSERT_GE(fd, 0);
    engine::testing::sendAll(fd, "GET /api/events HTTP/1.1\r\nHost: " + host_ +
                                     "\r\nX-Ostrel-Token: " + kToken + "\r\n\r\n");
    // The head with status 200 proves that the only place was taken before the connection is
    // dropped.
    EXPECT_NE(engine::testing::recvHead(fd).find(" 200 "), std::string::npos);
    ::close(fd);
  }
  std::vector<std::unique_ptr<StreamReader>> tries;
  // The server needs a moment to notice that the client has gone, so early tries may be refused;
  // the loop allows up to 200 of them.
  for (int i = 0; i < 200; ++i) {
    tries.push_back(std::make_unique<StreamReader>(port_, kToken));
    if (tries.back()->status() == 200) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(tries.back()->status(), 200);
  // The last reader's stream is still open, and its destructor would wait for it to end.
  server_->Stop();
}

TEST(EventHubTest, aSlowStreamDropsItsOldestLiveLinesFirst) {
  EventHub hub({.maxStreams = 4, .maxLines = 3});
  auto s = hub.open();
  ASSERT_TRUE(s);
  // The payload is the number of open streams, 1. With room for three lines, the fourth event
  // pushes out the first live line and the fifth the second, leaving "finished" and the two
  // newest.
  for (const char* e : {"live", "finished", "live", "live", "live"}) hub.emit(e, hub.openStreams());
  const auto b = s->next(0ms);
  EXPECT_FALSE(b.ended);
  const std::string want =
      "{\"event\":\"finished\",\"data\":1}\n{\"event\":\"live\",\"data\":1}\n"
      "{\"event\":\"live\",\"data\":1}\n";
  EXPECT_EQ(b.text, want);
  EXPECT_EQ(s->next(0ms).text, "");
}

TEST(EventHubTest, aStreamThatCanOnlyLoseOtherEventsEnds) {
  EventHub hub({.maxStreams = 4, .maxLines = 2});
  auto slow = hub.open();
  for (const char* e : {"finished", "config", "live"}) hub.emit(e, nullptr);
  // The third line is one too many and neither older line is live, so the stream ends rather than
  // lose one of them unseen.
  EXPECT_TRUE(slow->next(0ms).ended);
  auto fresh = hub.open();
  // The ended stream is still in the hub's list; it ignores the event, and the fresh one gets it.
  hub.emit("config", 1);
  EXPECT_EQ(fresh->next(0ms).text, "{\"event\":\"config\",\"data\":1}\n");
}

TEST(EventHubTest, streamsBeyondTheLimitOrAfterStopAreRefused) {
  EventHub hub({.maxStreams = 1});
  auto s = hub.open();
  EXPECT_TRUE(s);
  EXPECT_FALSE(hub.open());
  hub.close(s);
  auto t = hub.open();
  EXPECT_TRUE(t);
  hub.stop();
  // Returns at once despite the 10 s, since an ended stream satisfies the wait.
  EXPECT_TRUE(t->next(10s).ended);
  hub.close(t);
  // The place is free again, so this refusal comes from the stop alone.
  EXPECT_FALSE(hub.open());
}

}  // namespace
}  // namespace shell
