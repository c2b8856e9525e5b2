/*
 * Tests the bridge over real loopback connections, and the JSON writer directly. The fixture
 * serves on a free port with a fake handler that gives preset answers and records what it is
 * asked; the tests compare status, headers, body and recorded calls. Ordinary requests go through
 * the HTTP library's client, while slow, unfinished or oversized ones are written to raw sockets.
 * The fake handler is shared by the test's thread and the request threads, so one mutex guards its
 * state. A test that needs other options or a new handler resets the server and calls start again.
 */
#include "bridge/bridge.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge/wire.h"
#include "engine/base64.h"

// The HTTP library is a prebuilt shared library without ThreadSanitizer instrumentation, so the
// sanitizer cannot see how its function-local statics are published and reports their first use
// on two request threads. Only the memory accesses the library makes through intercepted calls
// (memcpy, memcmp) are ignored; races in the bridge's own code or the handler are still reported.
extern "C" const char* __tsan_default_suppressions() {
  // The sanitizer's runtime looks this function up by name at start-up, so neither the name nor
  // the C linkage may change.
  return "called_from_lib:libcpp-httplib.so\n";
}

// AddressSanitizer keeps freed memory in quarantine (256 MB by default), which would count as
// resident memory in the tests that bound it; a small quarantine still finds uses after free.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=16";
}

namespace bridge {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// The tests rely on this value's shape: it has letters, so its upper-case form differs, and it
// ends in a digit other than 0, so replacing the last one with 0 makes a wrong token.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// What the fake handler answers; changed by the test through FakeHandler::answer.
struct Answers {
  std::string token = kToken;
  engine::Config config;
  // Left empty, this and `pending` make the window routes answer 404, which the token test uses as
  // proof that a request was admitted.
  std::optional<engine::json> detail;
  std::optional<engine::json> pending;
  engine::Status catchResult;
  engine::Result<std::string> addResult = std::string("d00000000001");
  engine::Status actionResult;
  bool holdCatches = false;  // Catch waits for release() (at most 10 s)
};

// Records every operation except Token; answers what the test set. Safe for concurrent calls.
class FakeHandler : public Handler {
 public:
  // `change` runs while the mutex is held, so it must not call back into this handler: the mutex
  // is not recursive and the call would hang. A lambda that captures by reference is fine, because
  // it has finished when answer returns.
  void answer(const std::function<void(Answers&)>& change) {
    std::lock_guard lk(mu_);
    change(answers_);
  }

  engine::Result<std::string> AddPending(const std::string& key,
                                         const engine::AddRequest& req) override {
    std::lock_guard lk(mu_);
    calls_.push_back("AddPending:" + key + ":" + req.URL);
    added_.push_back(req);
    return answers_.addResult;
  }
  engine::Status Catch(const bridge::Catch& c) override {
    std::unique_lock lk(mu_);
    calls_.push_back("Catch:" + c.URL);
    catches_.push_back(c);
    // Counted and announced before the wait below, so waitEntered can see a catch that is still
    // being held.
    ++entered_;
    cv_.notify_all();
    // The wait gives up the mutex, so other operations and further catches can run meanwhile. Once
    // release() has set released_ it stays set, and later catches pass straight through. The time
    // limit keeps a failed test from hanging for good.
    if (answers_.holdCatches) cv_.wait_for(lk, 10s, [&] { return released_; });
    return answers_.catchResult;
  }
  // Leaves no entry in calls_, so a ping that reports no browser is seen as an empty list.
  engine::Config Config() override {
    std::lock_guard lk(mu_);
    return answers_.config;
  }
  std::optional<engine::json> Detail(const std::string& id) override {
    std::lock_guard lk(mu_);
    calls_.push_back("Detail:" + id);
    return answers_.detail;
  }
  void DropPending(const std::string& key) override { record("DropPending:" + key); }
  std::optional<engine::json> Pending(const std::string& key) override {
    std::lock_guard lk(mu_);
    calls_.push_back("Pending:" + key);
    return answers_.pending;
  }
  void Seen(const std::string& browser) override { record("Seen:" + browser); }
  std::string Token() override {
    std::lock_guard lk(mu_);
    return answers_.token;
  }
  engine::Status WinAction(const std::string& id, const std::string& action) override {
    std::lock_guard lk(mu_);
    calls_.push_back("WinAction:" + id + ":" + action);
    return answers_.actionResult;
  }

  // Returns a copy taken under the mutex, so the caller can compare it while request threads go on
  // recording.
  Calls calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  std::vector<bridge::Catch> catches() {
    std::lock_guard lk(mu_);
    return catches_;
  }
  std::vector<engine::AddRequest> added() {
    std::lock_guard lk(mu_);
    return added_;
  }
  // Waits until Catch has been entered `n` times since the handler was made; the count never goes
  // down, so catches that have already returned are included. False after 5 s.
  bool waitEntered(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 5s, [&] { return entered_ >= n; });
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void record(std::string call) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(call));
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Answers answers_;
  Calls calls_;
  std::vector<bridge::Catch> catches_;
  std::vector<engine::AddRequest> added_;
  int entered_ = 0;
  bool released_ = false;
};

struct Reply {
  int status = 0;
  httplib::Headers headers;
  std::string body;
  // Returns "" both for a missing header and for an empty one. The library's header map ignores
  // letter case, so the name may be written either way.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Raw TCP on the loopback, for what an HTTP client library would not send.
int dial(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    // The stop test takes this negative result as the sign that nothing accepts on the port any
    // more.
    return -1;
  }
  return fd;
}

// One send without a loop: a partial write counts as failure, which suits the short texts passed
// here. MSG_NOSIGNAL turns a closed peer into a false result, where SIGPIPE would end the test
// process.
bool sendText(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// Reads until the peer closes (true) or `limit` passes (false).
bool readToClose(int fd, std::string& out, std::chrono::milliseconds limit) {
  // The end is fixed once, so a peer that keeps sending small pieces cannot extend the wait.
  const auto until = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // The remaining time is cut to whole milliseconds, so less than 1 ms left already counts as
    // passed. What was read before stays in `out`.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset connection counts as closed, just like an orderly end of the stream.
    if (n <= 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS").
int64_t statusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The colon keeps a longer field name with the same beginning from matching. For a line like
    // "VmRSS:   20480 kB", stoll skips the blanks, reads 20480 and stops before the unit.
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  // No such field. The memory tests subtract two readings, so they count on the field being there.
  return -1;
}

// Starts the count of the peak resident memory again from the current resident memory.
void resetPeakMemory() {
  // The temporary stream is flushed and closed at the end of this statement, so the reset has
  // taken effect before the caller reads the new peak.
  std::ofstream("/proc/self/clear_refs") << "5";
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override {
    // The pointer is null when start failed, because its assertion returns before the server is
    // stored.
    if (server) server->Stop();
  }

  void start(ServeOptions opts) {
    // Port 0 lets the system choose, so test processes running side by side do not compete for one
    // port. The choice differs from one start to the next, hence `port` is read again below.
    auto s = Serve(0, handler, "1.0.0", opts);
    ASSERT_TRUE(s.has_value()) << s.error().message;
    server = std::move(*s);
    port = server->Port();
  }

  Reply send(const std::string& method, const std::string& target, httplib::Headers headers = {},
             const std::string& body = "") {
    auto r = trySend(method, target, std::move(headers), body);
    // A request that got no reply is noted as a failure but does not end the test: the caller
    // receives a Reply with status 0, and its own checks then fail too. Use trySend where a broken
    // connection is the expected outcome.
    if (!r) ADD_FAILURE() << method << " " << target << ": " << httplib::to_string(r.error());
    return r.value_or(Reply{});
  }

  std::expected<Reply, httplib::Error> trySend(const std::string& method, const std::string& target,
                                               httplib::Headers headers = {},
                                               const std::string& body = "") {
    // A new client per request means a new connection, and nothing is shared between calls, so
    // several threads may call this at once.
    httplib::Client cli("127.0.0.1", port);
    cli.set_connection_timeout(2s);
    // Longer than the 10 s for which a held Catch may wait, so the client does not give up before
    // the fake handler does.
    cli.set_read_timeout(20s);
    cli.set_write_timeout(5s);
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = std::move(headers);
    req.body = body;
    auto res = cli.send(req);
    if (!res) return std::unexpected(res.error());
    return Reply{res->status, res->headers, res->body};
  }

  static httplib::Headers json() { return {{"Content-Type", "application/json"}}; }
  // The map allows repeated names, so emplace adds the token beside whatever `h` holds and does
  // not replace a token already there.
  static httplib::Headers withToken(httplib::Headers h = {}) {
    h.emplace("X-Ostrel-Token", kToken);
    return h;
  }

  static void expectForbidden(const Reply& r) {
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "forbidden\n");
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    // Without this header a browser does not let the page's script read the reply, so a refusal
    // must not carry it even when the request named an origin.
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "");
  }

  std::shared_ptr<FakeHandler> handler = std::make_shared<FakeHandler>();
  std::unique_ptr<Server> server;
  int port = 0;
};

// The cases cover three checks. An Origin, when sent, must begin with an extension scheme; without
// one, Sec-Fetch-Dest tells an embedded picture or frame (refused) from a script's fetch or a
// typed address (answered); and Host must name the loopback, in any letter case, which stops a
// page whose own host name resolves to 127.0.0.1.
TEST_F(BridgeTest, extensionRoutesAdmitExtensionsAndLocalToolsButNotWebPages) {
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    httplib::Headers headers;
    int status;
    // The calls this request alone must cause. A 200 with an empty list means answered but not
    // recorded, as for "/ping?browser=curl" without an Origin.
    Calls calls;
  };
  const std::string chrome = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
  const std::string firefox = "moz-extension://0c4a1f1e-7f0b-4d7e-9b1a-2a9b0c1d2e3f";
  const std::vector<Case> cases = {
      {"Chromium extension",
       "GET",
       "/ping?browser=chrome",
       {{"Origin", chrome}},
       200,
       {"Seen:chrome"}},
      {"Firefox extension",
       "GET",
       "/ping?browser=firefox",
       {{"Origin", firefox}},
       200,
       {"Seen:firefox"}},
      {"web page", "GET", "/ping", {{"Origin", "https://example.com"}}, 403, {}},
      {"opaque origin", "GET", "/ping", {{"Origin", "null"}}, 403, {}},
      {"extension scheme not at the start",
       "GET",
       "/ping",
       {{"Origin", "https://chrome-extension://x"}},
       403,
       {}},
      {"web page posting a catch",
       "POST",
       "/add",
       {{"Origin", "https://example.com"}, {"Content-Type", "application/json"}},
       403,
       {}},
      {"picture embedded in a page",
       "GET",
       "/ping",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "image"}},
       403,
       {}},
      {"frame on another local page",
       "GET",
       "/ping",
       {{"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Dest", "iframe"}},
       403,
       {}},
      {"script fetch without Origin, as Firefox's extension sends it: a known key is recorded",
       "GET",
       "/ping?browser=firefox",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "empty"}},
       200,
       {"Seen:firefox"}},
      {"script fetch without Origin naming no known browser: answered, not recorded",
       "GET",
       "/ping?browser=evil",
       {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "empty"}},
       200,
       {}},
      {"address typed by the user",
       "GET",
       "/ping",
       {{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}},
       200,
       {}},
      {"command-line tool", "GET", "/ping?browser=curl", {}, 200, {}},
      {"extension preflight",
       "OPTIONS",
       "/add",
       {{"Origin", chrome}, {"Access-Control-Request-Method", "POST"}},
       204,
       {}},
      {"preflight to /ping", "OPTIONS", "/ping", {{"Origin", firefox}}, 204, {}},
      {"web page preflight",
       "OPTIONS",
       "/add",
       {{"Origin", "https://example.com"}, {"Access-Control-Request-Method", "POST"}},
       403,
       {}},
      {"page whose host name resolves to the loopback",
       "GET",
       "/ping",
       {{"Host", "rebind.example:" + std::to_string(port)}},
       403,
       {}},
      {"unclosed address literal", "GET", "/ping", {{"Host", "[::1"}}, 403, {}},
      {"loopback by name",
       "GET",
       "/ping",
       {{"Host", "LocalHost:" + std::to_string(port)}},
       200,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one handler, whose list keeps growing. Remembering its length lets the check
    // below look at just the entries this request added.
    auto before = handler->calls().size();
    Reply r = send(c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status);
    Calls calls = handler->calls();
    EXPECT_EQ(Calls(calls.begin() + static_cast<ptrdiff_t>(before), calls.end()), c.calls);
    if (c.status == 403) {
      expectForbidden(r);
      continue;
    }
    auto origin = c.headers.find("Origin");
    if (origin != c.headers.end()) {
      // The reply repeats the very origin that asked and not a wildcard, so it differs from one
      // origin to another. Vary tells caches about that, so that a stored reply is not handed to a
      // different origin.
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), origin->second);
      EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST");
      EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type");
      EXPECT_EQ(r.header("Vary"), "Origin");
    } else {
      EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "");
    }
    if (c.status == 204) {
      EXPECT_EQ(r.body, "");
    }
  }
}

TEST_F(BridgeTest, pingReportsTheSettingsAndVersionWithEscapedTextsAndSortedKeys) {
  handler->answer([](Answers& a) {
    a.config.Intercept = false;
    a.config.MinSizeKB = 512;
    a.config.SkipExts = "exe <iso> & zip";
  });
  Reply r = send("GET", "/ping?browser=edge", {{"Origin", "chrome-extension://id"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(r.body,
            "{\"app\":\"Ostrel Download Manager\",\"intercept\":false,\"minSizeKB\":512,"
            "\"skipExts\":\"exe \\u003ciso\\u003e \\u0026 zip\",\"version\":\"1.0.0\"}\n");
  EXPECT_EQ(handler->calls(), Calls{"Seen:edge"});
}

TEST_F(BridgeTest, addDecodesEveryFieldOfTheCatchAndReportsTheBrowserFirst) {
  // Chosen to reach the edges of the format: a size above 32 bits, a header with a name but no
  // value, a Base64 body with a zero byte and a byte above 127, an unknown nested value, and an
  // unknown key that merely begins like "cookies".
  const std::string body = R"({
    "url": "https://files.example/a.iso", "filename": "a.iso", "referrer": "https://example/",
    "cookies": "s=1; t=2", "userAgent": "UA/1", "fileSize": 5000000000, "mime": "application/x-iso",
    "browser": "firefox", "force": true, "headers": [["Accept", "*/*"], ["X-Empty"]],
    "method": "POST", "body": "AAEC/w==", "unknown": {"nested": 1}, "cookiesX": 3})";
  Reply r = send("POST", "/add",
                 {{"Origin", "moz-extension://id"}, {"Content-Type", "application/json"}}, body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "moz-extension://id");
  // The order matters: the browser is reported before the download is handed over, so a Catch that
  // blocks for long does not delay the sign of contact.
  EXPECT_EQ(handler->calls(), (Calls{"Seen:firefox", "Catch:https://files.example/a.iso"}));
  // The comparison covers every field of Catch. Body is built with an explicit length of 4,
  // because a plain literal would end at its first byte, which is zero.
  Catch want{.URL = "https://files.example/a.iso",
             .Filename = "a.iso",
             .Referrer = "https://example/",
             .Cookies = "s=1; t=2",
             .UserAgent = "UA/1",
             .FileSize = 5000000000,
             .Mime = "application/x-iso",
             .Browser = "firefox",
             .Force = true,
             .Headers = {{"Accept", "*/*"}, {"X-Empty", ""}},
             .Method = "POST",
             .Body = std::string("\x00\x01\x02\xff", 4)};
  // Must be fatal, since the next line indexes the list.
  ASSERT_EQ(handler->catches().size(), 1u);
  EXPECT_EQ(handler->catches()[0], want);
}

// A handler's error is still HTTP 200, with "ok" false and the message inside, so the extension
// can tell it from a request the bridge refused. "fallback" is true just for ErrorKind::fallback.
// The Cyrillic messages show that text outside ASCII is sent as it is, without escapes.
TEST_F(BridgeTest, addCarriesTheHandlersOutcomeInsideTheReply) {
  struct Case {
    const char* name;
    engine::Status result;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"taken over", {}, "{\"ok\":true}\n"},
      {"browser should download", engine::fail("сервер ответил 404", engine::ErrorKind::fallback),
       "{\"error\":\"сервер ответил 404\",\"fallback\":true,\"ok\":false}\n"},
      {"failure", std::unexpected(engine::Error("пустая ссылка")),
       "{\"error\":\"пустая ссылка\",\"fallback\":false,\"ok\":false}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler->answer([&](Answers& a) { a.catchResult = c.result; });
    Reply r = send("POST", "/add", json(), R"({"url":"http://x/"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(BridgeTest, addRefusesWrongMethodsTypesAndBodiesWithoutCallingTheHandler) {
  // {"url":"http://x/","filename":"aaa…"} padded to exactly n bytes.
  auto sized = [](size_t n) {
    const std::string head = R"({"url":"http://x/","filename":")";
    const std::string tail = R"("})";
    // `head` has 31 bytes and `tail` 2, so sized(1048576) holds 1048543 letters. `n` must be at
    // least 33, or the unsigned subtraction wraps to a huge count.
    return head + std::string(n - head.size() - tail.size(), 'a') + tail;
  };
  struct Case {
    const char* name;
    std::string method;
    std::string contentType;
    std::string body;
    int status;
    std::string reply;  // "" when any non-empty text will do
  };
  const size_t MiB = size_t{1} << 20;
  const std::vector<Case> cases = {
      {"GET", "GET", "application/json", "", 400, "POST application/json\n"},
      {"PUT", "PUT", "application/json", "{}", 400, "POST application/json\n"},
      {"plain text", "POST", "text/plain", R"({"url":"http://x/"})", 400,
       "POST application/json\n"},
      {"form", "POST", "application/x-www-form-urlencoded", "url=x", 400,
       "POST application/json\n"},
      {"not JSON", "POST", "application/json", "{\"url\":", 400, ""},
      {"empty body", "POST", "application/json", "", 400, ""},
      {"not an object", "POST", "application/json", "[1,2]", 400, ""},
      {"size as text", "POST", "application/json", R"({"url":"u","fileSize":"big"})", 400, ""},
      {"header with three parts", "POST", "application/json",
       R"({"url":"u","headers":[["a","b","c"]]})", 400, ""},
      {"body not Base64", "POST", "application/json", R"({"url":"u","body":"***"})", 400, ""},
      {"trailing garbage", "POST", "application/json", R"({"url":"u"} x)", 400, ""},
      {"one byte over 1 MiB", "POST", "application/json", sized(MiB + 1), 400,
       "request body too large\n"},
      {"far over 1 MiB", "POST", "application/json", sized(MiB + 200'000), 400,
       "request body too large\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = send(c.method, "/add", {{"Content-Type", c.contentType}}, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    // The parser's messages are not fixed here. More than one byte ending in a newline means there
    // is some text before the line end.
    if (c.reply.empty()) {
      EXPECT_GT(r.body.size(), 1u);
      EXPECT_EQ(r.body.back(), '\n');
    } else {
      EXPECT_EQ(r.body, c.reply);
    }
  }
  // One check after the loop covers the whole table, since the handler has been the same
  // throughout.
  EXPECT_EQ(handler->calls(), Calls{});

  // Exactly 1 MiB still passes, which with the case of one byte more pins the limit down. The
  // charset parameter after the media type must not get the request refused.
  Reply r = send("POST", "/add", {{"Content-Type", "application/json; charset=utf-8"}}, sized(MiB));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
}

TEST_F(BridgeTest, windowRoutesRequireTheExactTokenAndNoOrigin) {
  struct Case {
    const char* name;
    std::string handlerToken;
    httplib::Headers headers;
    int status;
  };
  std::string upper = kToken;
  // toupper is defined for values of unsigned char, hence the cast before the call and the one
  // back after it.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {"right token", kToken, {{"X-Ostrel-Token", kToken}}, 404},
      {"no token", kToken, {}, 403},
      {"empty token", kToken, {{"X-Ostrel-Token", ""}}, 403},
      {"other letter case", kToken, {{"X-Ostrel-Token", upper}}, 403},
      {"one digit wrong", kToken, {{"X-Ostrel-Token", kToken.substr(0, 31) + "0"}}, 403},
      {"prefix of the token", kToken, {{"X-Ostrel-Token", kToken.substr(0, 16)}}, 403},
      {"token with more after it", kToken, {{"X-Ostrel-Token", kToken + "0"}}, 403},
      {"right token from an extension",
       kToken,
       {{"X-Ostrel-Token", kToken}, {"Origin", "chrome-extension://abc"}},
       403},
      {"right token from a page",
       kToken,
       {{"X-Ostrel-Token", kToken}, {"Origin", "http://127.0.0.1:8080"}},
       403},
      {"handler without a token", "", {{"X-Ostrel-Token", ""}}, 403},
  };
  for (const std::string target : {"/win/pending?key=k", "/win/detail?id=d"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(target + ": " + c.name);
      // The token is changed while the server runs and the very next request is judged by the new
      // one, so the bridge must not keep a copy from start-up.
      handler->answer([&](Answers& a) { a.token = c.handlerToken; });
      auto before = handler->calls().size();
      Reply r = send("GET", target, c.headers);
      EXPECT_EQ(r.status, c.status);  // the handler finds nothing: 404 once admitted
      if (c.status == 403) {
        expectForbidden(r);
        // A refused request must not reach the handler at all, whereas an admitted one adds
        // exactly one call. Asking for the token is not recorded and so does not disturb the
        // count.
        EXPECT_EQ(handler->calls().size(), before);
      } else {
        EXPECT_EQ(handler->calls().size(), before + 1);
      }
    }
  }
  // The last case left the handler with an empty token, which refuses everything. With a real one
  // back in place, the refusals below are due to the missing header.
  handler->answer([](Answers& a) { a.token = kToken; });
  const auto before = handler->calls().size();
  // These routes change something, so the check that nothing was recorded matters as much as the
  // status.
  expectForbidden(send("POST", "/win/action?id=d&do=pause"));
  expectForbidden(send("DELETE", "/win/pending?key=k"));
  expectForbidden(send("POST", "/win/pending?key=k", json(), R"({"url":"u"})"));
  EXPECT_EQ(handler->calls().size(), before);
}

TEST_F(BridgeTest, windowRoutesCallTheHandlerAndReplyInTheirWireFormat) {
  // The keys are deliberately not in alphabetical order: the expected replies have id, name, hist,
  // which shows that this route does not sort them.
  const engine::json value = {{"id", "d1"}, {"name", "<a>.zip"}, {"hist", engine::json::array()}};
  struct Case {
    const char* name;
    std::function<void(Answers&)> setup;
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string reply;
    Calls calls;
  };
  // Some rows show less obvious rules: a missing parameter reaches the handler as empty text,
  // "open%20folder" arrives decoded as "open folder", and a method the route has no use for gets
  // an empty 200 without a call.
  const std::vector<Case> cases = {
      {"detail found",
       [&](Answers& a) { a.detail = value; },
       "GET",
       "/win/detail?id=d1",
       "",
       200,
       "{\"id\":\"d1\",\"name\":\"\\u003ca\\u003e.zip\",\"hist\":[]}\n",
       {"Detail:d1"}},
      {"detail missing", {}, "GET", "/win/detail?id=zz", "", 404, "not found\n", {"Detail:zz"}},
      {"detail without id", {}, "GET", "/win/detail", "", 404, "not found\n", {"Detail:"}},
      {"detail by any method",
       {},
       "DELETE",
       "/win/detail?id=d1",
       "",
       404,
       "not found\n",
       {"Detail:d1"}},
      {"pending found",
       [&](Answers& a) { a.pending = value; },
       "GET",
       "/win/pending?key=k1",
       "",
       200,
       "{\"id\":\"d1\",\"name\":\"\\u003ca\\u003e.zip\",\"hist\":[]}\n",
       {"Pending:k1"}},
      {"pending missing", {}, "GET", "/win/pending?key=k2", "", 404, "not found\n", {"Pending:k2"}},
      {"answer added",
       {},
       "POST",
       "/win/pending?key=k3",
       R"({"url":"http://x/","dir":"/d"})",
       200,
       "{\"id\":\"d00000000001\",\"ok\":true}\n",
       {"AddPending:k3:http://x/"}},
      {"answer refused",
       [](Answers& a) { a.addResult = engine::fail("нет места & <диска>"); },
       "POST",
       "/win/pending?key=k4",
       R"({"url":"http://y/"})",
       200,
       "{\"error\":\"нет места \\u0026 \\u003cдиска\\u003e\",\"ok\":false}\n",
       {"AddPending:k4:http://y/"}},
      {"answer not JSON", {}, "POST", "/win/pending?key=k5", "{", 400, "", {}},
      {"answer with a wrong type",
       {},
       "POST",
       "/win/pending?key=k5",
       R"({"paused":"yes"})",
       400,
       "",
       {}},
      {"pending dropped",
       {},
       "DELETE",
       "/win/pending?key=k6",
       "",
       200,
       "{\"ok\":true}\n",
       {"DropPending:k6"}},
      {"PUT to pending", {}, "PUT", "/win/pending?key=k7", "{}", 200, "", {}},
      {"HEAD to pending", {}, "HEAD", "/win/pending?key=k7", "", 200, "", {}},
      {"action done",
       {},
       "POST",
       "/win/action?id=d1&do=pause",
       "",
       200,
       "{\"ok\":true}\n",
       {"WinAction:d1:pause"}},
      {"action failed",
       [](Answers& a) { a.actionResult = engine::fail("загрузка удалена"); },
       "POST",
       "/win/action?id=d2&do=open%20folder",
       "",
       200,
       "{\"error\":\"загрузка удалена\",\"ok\":false}\n",
       {"WinAction:d2:open folder"}},
      {"action without parameters",
       {},
       "POST",
       "/win/action",
       "",
       200,
       "{\"ok\":true}\n",
       {"WinAction::"}},
      {"GET to action", {}, "GET", "/win/action?id=d1&do=pause", "", 200, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own handler, so its list of calls can be compared whole and an answer set
    // by one case does not leak into the next. A running server keeps the handler it was given, so
    // a new server has to follow.
    handler = std::make_shared<FakeHandler>();
    // Rows written with {} hold an empty function, and calling that would throw.
    if (c.setup) handler->answer(c.setup);
    server.reset();
    start({});
    Reply r = send(c.method, c.target, withToken(json()), c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(handler->calls(), c.calls);
    if (c.status == 400) {
      // Only the presence of a message is checked, because the parser's wording may vary.
      EXPECT_GT(r.body.size(), 1u);
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
      continue;
    }
    EXPECT_EQ(r.body, c.reply);
    // Replies without a body, such as the one to PUT, are left out: no content type is expected of
    // them.
    if (c.status == 200 && !c.reply.empty()) {
      EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    }
    if (c.status == 404) {
      EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(BridgeTest, pendingAcceptsBodiesUpTo32MiB) {
  // Torrent bytes well above the 1 MiB of "/add" pass; one byte over 32 MiB does not.
  const std::string torrent(3 << 20, '\x7f');
  // 3 MiB of a single byte value. That the handler gets the same bytes back checks the encoding
  // and decoding as well as the size limit.
  engine::AddRequest req{.URL = "", .Name = "big", .TorrentData = torrent};
  Reply r = send("POST", "/win/pending?key=t", withToken(json()), engine::json(req).dump());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"id\":\"d00000000001\",\"ok\":true}\n");
  ASSERT_EQ(handler->added().size(), 1u);
  EXPECT_EQ(handler->added()[0].TorrentData, torrent);

  const size_t limit = size_t{32} << 20;
  // The 11 is the JSON around the letters: 9 bytes before them and 2 after. With 33554422 letters
  // the text has 33554433 bytes, one more than 32 MiB.
  std::string over = "{\"name\":\"" + std::string(limit + 1 - 11, 'n') + "\"}";
  ASSERT_EQ(over.size(), limit + 1);
  r = send("POST", "/win/pending?key=t", withToken(json()), over);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "request body too large\n");
  // Still 1, from the first request: the oversized one never reached the handler.
  EXPECT_EQ(handler->added().size(), 1u);
}

TEST_F(BridgeTest, otherPathsAnswerNotFound) {
  for (const std::string path :
       {"/", "/ping/", "/PING", "/add/x", "/win", "/win/", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    // The token is sent so that the paths below /win are not refused for lack of it. The list
    // shows that a path must match exactly, including letter case and a trailing slash.
    Reply r = send("GET", path, withToken());
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(r.body.empty());
  }
  EXPECT_EQ(handler->calls(), Calls{});
}

TEST_F(BridgeTest, aWaitingCatchBlocksNeitherOtherCatchesNorOtherRoutes) {
  handler->answer([](Answers& a) { a.holdCatches = true; });
  // Both threads run this lambda. It goes through send, which makes its own client for each call,
  // so the two requests use separate connections.
  auto post = [&] { return send("POST", "/add", json(), R"({"url":"http://slow/"})"); };
  auto first = std::async(std::launch::async, post);
  auto second = std::async(std::launch::async, post);
  // Neither catch can leave before release() or 10 s, and this waits at most 5 s, so a count of 2
  // means both are inside Catch at the same moment.
  ASSERT_TRUE(handler->waitEntered(2)) << "the two catches did not run side by side";

  Reply ping = send("GET", "/ping?browser=chrome");
  EXPECT_EQ(ping.status, 200);
  Reply detail = send("GET", "/win/detail?id=x", withToken());
  EXPECT_EQ(detail.status, 404);

  // Must come before the get() calls, which would otherwise sit out the handler's full 10 s.
  handler->release();
  EXPECT_EQ(first.get().body, "{\"ok\":true}\n");
  EXPECT_EQ(second.get().body, "{\"ok\":true}\n");
}

TEST_F(BridgeTest, deeplyNestedBodiesAreRefusedWithoutBuildingThem) {
  const std::string chrome = "chrome-extension://abcdefghijklmnopabcdefghijklmnop";
  // At 1,000,000 bytes the body is below the 1 MiB limit of 1,048,576, so its size does not get it
  // refused and the nesting has to.
  const std::string deep(1'000'000, '[');
  const std::string request =
      "POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + chrome +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(deep.size()) +
      "\r\n\r\n";
  // The peak only ever rises, so it must be reset before the first reading. Otherwise a higher
  // peak from an earlier test in this process could hide the growth measured here.
  resetPeakMemory();
  const int64_t peakBefore = statusKiB("VmHWM");
  // Sized in advance and not changed while the threads run, so each thread can write its own
  // element without a lock.
  std::vector<std::string> replies(40);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < replies.size(); ++i) {
    clients.emplace_back([&, i] {
      std::string& reply = replies[i];
      int fd = dial(port);
      if (fd < 0) {
        reply = "(connect failed: " + std::string(std::strerror(errno)) + ")";
        return;
      }
      // Keeps a client from waiting for ever, and the join below with it, if the bridge neither
      // answers nor closes.
      const timeval limit{.tv_sec = 30, .tv_usec = 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      // The clients live in the measured process, so their copies count as well: 40 of about 1 MB
      // each are some 40 MB if they exist together, which the bound below has to leave room for.
      const std::string whole = request + deep;
      for (size_t sent = 0; sent < whole.size();) {
        const ssize_t n = ::send(fd, whole.data() + sent, whole.size() - sent, MSG_NOSIGNAL);
        // The bridge may refuse and close before the body is sent in full. The loop then stops
        // sending but still goes on to read the reply.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
      // A reset is an expected end for a client cut off in the middle of its body, so whatever was
      // read stands. Another error is added to the text and fails the check on how replies may
      // begin.
      if (n < 0 && errno != ECONNRESET) {
        reply += "(read failed: " + std::string(std::strerror(errno)) + ")";
      }
      ::close(fd);
    });
  }
  // The replies and the peak may be read only after this, when no client is writing or allocating
  // any more.
  for (auto& t : clients) t.join();
  const int64_t grownMiB = (statusKiB("VmHWM") - peakBefore) / 1024;
  // A client still sending a body the bridge has already refused may be reset before it read
  // the refusal (seen under load: the send or the read fails with "connection reset"); it then
  // reads nothing. That costs the flooding client its answer, never the bridge its memory.
  size_t refused = 0;
  for (const auto& reply : replies) {
    EXPECT_TRUE(reply.empty() || reply.starts_with("HTTP/1.1 400") ||
                reply.starts_with("HTTP/1.1 503"))
        << reply;
    // Adds 1 when the message is found and 0 when not.
    refused += reply.find("JSON nested deeper than 32 levels") != std::string::npos;
  }
  // Empty replies are allowed above, so without this the test would also pass if no client had
  // been told the reason.
  EXPECT_GT(refused, 0u);
#ifdef __SANITIZE_THREAD__
  // ThreadSanitizer keeps several times each allocation in its own shadow memory.
  constexpr int64_t kBoundMiB = 400;
#else
  constexpr int64_t kBoundMiB = 100;  // building 40 million-deep values took gigabytes
#endif
  EXPECT_LT(grownMiB, kBoundMiB);
  EXPECT_EQ(handler->calls(), Calls{});

  // After the flood the bridge must still serve, and the list holds this one call because the
  // refused bodies left none.
  Reply ping = send("GET", "/ping?browser=chrome", {{"Origin", chrome}});
  EXPECT_EQ(ping.status, 200);
  EXPECT_EQ(handler->calls(), Calls{"Seen:chrome"});

  // Nesting up to the limit still reads.
  const std::string nested =
      R"({"url":"http://x/","unknown":)" + std::string(31, '[') + std::string(31, ']') + "}";
  // The outer object is level 1 and the 31 arrays bring it to 32, exactly the limit. The next
  // request puts that text inside another object and array, which makes 34 and is refused,
  // although the deep part sits under a key the bridge ignores.
  EXPECT_EQ(send("POST", "/add", json(), nested).status, 200);
  EXPECT_EQ(
      send("POST", "/add", json(), R"({"url":"http://x/","unknown":[)" + nested + "]}").status,
      400);
}

TEST_F(BridgeTest, seenBrowsersComeOnlyFromExtensionsAndAreFewAndShort) {
  const std::string firefox = "moz-extension://0c4a1f1e-7f0b-4d7e-9b1a-2a9b0c1d2e3f";
  // A web page's no-cors requests carry no Origin: answered, never recorded. The first round
  // brings the allocators (and a sanitizer's quarantine) to their steady size; 5,000 more unique
  // names of 8 KB must then not grow the process, as 40 MB of kept names would.
  auto pingRound = [&](int round) {
    for (int i = 0; i < 5000; ++i) {
      // Round and index make each name unique, so a bridge that kept names could not save memory
      // by meeting one twice.
      const std::string name =
          std::to_string(round) + "-" + std::to_string(i) + std::string(8000, 'n');
      ASSERT_EQ(send("GET", "/ping?browser=" + name,
                     {{"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Dest", "empty"}})
                    .status,
                200);
    }
  };
  pingRound(0);
  const int64_t residentBefore = statusKiB("VmRSS");
  pingRound(1);
  // In MiB. Keeping the second round's names would add about 40 MB, twice this bound, so the check
  // tells the two apart while leaving room for ordinary variation.
  EXPECT_LT((statusKiB("VmRSS") - residentBefore) / 1024, 20);
  EXPECT_EQ(handler->calls(), Calls{});

  // From an extension: names of at most 64 bytes, and no more than 32 different ones.
  const std::string longest(64, 'l');
  // 64 bytes is the longest name recorded. The next request has 65: it is answered with 200 as
  // well, but must leave no entry.
  EXPECT_EQ(send("GET", "/ping?browser=" + longest, {{"Origin", firefox}}).status, 200);
  EXPECT_EQ(send("GET", "/ping?browser=" + longest + "x", {{"Origin", firefox}}).status, 200);
  for (int i = 0; i < 40; ++i) {
    send("GET", "/ping?browser=b" + std::to_string(i), {{"Origin", firefox}});
  }
  // The 32 names are used up by now, so b99 is not recorded. The catch itself must go through
  // regardless.
  send("POST", "/add", {{"Origin", firefox}, {"Content-Type", "application/json"}},
       R"({"url":"http://x/","browser":"b99"})");
  send("GET", "/ping?browser=b0", {{"Origin", firefox}});  // a known name is still recorded
  Calls want = {"Seen:" + longest};
  // The 64-byte name took one of the 32 places, so 31 are left for b0 to b30, and b31 to b39 leave
  // no entry.
  for (int i = 0; i < 31; ++i) want.push_back("Seen:b" + std::to_string(i));
  want.push_back("Catch:http://x/");
  want.push_back("Seen:b0");
  EXPECT_EQ(handler->calls(), want);
}

TEST_F(BridgeTest, aBusyPortMakesServeFailWithoutServing) {
  // Another program's socket, with and without SO_REUSEPORT (which would let a second
  // listener share the port if the bridge set it too), and a second bridge.
  for (const bool reusePort : {false, true}) {
    SCOPED_TRACE(reusePort ? "listener with SO_REUSEPORT" : "plain listener");
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    if (reusePort) ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then writes the chosen port
    // back into the same structure, in network byte order.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int busy = ntohs(a.sin_port);

    auto s = Serve(busy, handler, "1.0.0");
    ASSERT_FALSE(s.has_value());
    // The message must name the address and port, so the user can see which one is taken.
    EXPECT_NE(s.error().message.find("127.0.0.1:" + std::to_string(busy)), std::string::npos)
        << s.error().message;
    ::close(fd);
  }
  auto second = Serve(port, handler, "1.0.0");
  ASSERT_FALSE(second.has_value());
  // The failed second bridge must not have disturbed the one already listening there.
  EXPECT_EQ(send("GET", "/ping").status, 200);
  // One past the largest port. Cut down to 16 bits it would become 0, which means any free port
  // and would succeed, so the range has to be checked first.
  EXPECT_FALSE(Serve(65536, handler, "1.0.0").has_value());
}

TEST_F(BridgeTest, aHeaderMustArriveWithinTheLimitButABodyMayTakeLonger) {
  // The old server is stopped before start puts a new one in its place.
  server.reset();
  // Just the header limit is shortened. The idle limit keeps its default of 10 s, so the pauses
  // between the pieces of the body stay far below it.
  start({.headerTimeout = 300ms});

  // A header trickling in a line every 100 ms is cut off although no single wait is long.
  int fd = dial(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendText(fd, "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  bool cut = false;
  for (int i = 0; i < 50 && !cut; ++i) {
    std::this_thread::sleep_for(100ms);
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // The cut shows in one of two ways: the send fails, or the socket becomes readable because the
    // bridge closed it or sent something. Polling with 0 does not wait.
    cut = !sendText(fd, "X-Slow: 1\r\n") || (::poll(&p, 1, 0) > 0);
  }
  EXPECT_TRUE(cut) << "the connection outlived 50 times the header limit";
  ::close(fd);

  // The header at once, then the body in pieces over twice the header limit.
  fd = dial(port);
  ASSERT_GE(fd, 0);
  const std::string body = R"({"url":"http://slow-body/"})";
  ASSERT_TRUE(sendText(fd,
                       "POST /add HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                       "application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n"));
  for (size_t i = 0; i < body.size(); i += 5) {  // six pieces, 100 ms apart
    std::this_thread::sleep_for(100ms);
    // The body has 27 bytes: five pieces of 5 and a last one of 2, as substr stops at the end of
    // the text. The six pauses add up to at least 600 ms against a header limit of 300 ms.
    ASSERT_TRUE(sendText(fd, body.substr(i, 5)));
  }
  std::string reply;
  // True only if the bridge closes the connection after its reply, although the request did not
  // ask for that.
  EXPECT_TRUE(readToClose(fd, reply, 5s));
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"ok\":true}\n")) << reply;
  EXPECT_EQ(handler->calls(), Calls{"Catch:http://slow-body/"});
}

TEST_F(BridgeTest, stopShutsOpenConnectionsAndWaitsForRunningCatches) {
  // The empty line that ends a header is never sent, so the bridge is left waiting in a read. The
  // default header limit of 10 s is longer than the 5 s allowed below, so a close within that time
  // comes from Stop.
  int idle = dial(port);  // half a header, then silence
  ASSERT_GE(idle, 0);
  ASSERT_TRUE(sendText(idle, "GET /ping HTTP/1.1\r\n"));

  handler->answer([](Answers& a) { a.holdCatches = true; });
  auto caught = std::async(std::launch::async, [&] {
    // trySend and not send: the connection is meant to break, and send would record that as a
    // failure.
    return trySend("POST", "/add", json(), R"({"url":"http://held/"})");
  });
  ASSERT_TRUE(handler->waitEntered(1));

  // Runs on its own thread, because Stop does not return while the catch is held and this thread
  // is the one that has to release it.
  auto stopped = std::async(std::launch::async, [&] { server->Stop(); });
  std::string rest;
  // Checked before the release, which shows that open connections are shut down first and not
  // after the wait for the running catch.
  EXPECT_TRUE(readToClose(idle, rest, 5s)) << "the idle connection stayed open";
  ::close(idle);
  EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout)
      << "Stop returned while a catch was still running";
  handler->release();
  // Returns once the released catch has ended. Without the release this would take until the
  // handler's own 10 s limit.
  stopped.get();
  EXPECT_FALSE(caught.get().has_value()) << "the reply went out on a connection shut by Stop";

  EXPECT_LT(dial(port), 0) << "still accepting after Stop";
  server->Stop();  // a second Stop does nothing
}

TEST(WireTest, jsonTextEscapesMarkupCharactersAndSeparatorsAndKeepsKeyOrder) {
  struct Case {
    engine::json value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {engine::json{{"z", 1}, {"a", "<script>&</script>"}},
       "{\"z\":1,\"a\":\"\\u003cscript\\u003e\\u0026\\u003c/script\\u003e\"}\n"},
      {engine::json("line\xE2\x80\xA8para\xE2\x80\xA9"), "\"line\\u2028para\\u2029\"\n"},
      {engine::json("bad \xFF byte, ok \xE2\x82\xAC"),
       "\"bad \xEF\xBF\xBD byte, ok \xE2\x82\xAC\"\n"},
      {engine::json("dash \xE2\x80\x94 and dots \xE2\x80\xA6 stay, <\xE2\x80\xA8&"),
       "\"dash \xE2\x80\x94 and dots \xE2\x80\xA6 stay, \\u003c\\u2028\\u0026\"\n"},
      {engine::json("\"quoted\"\n\\"), "\"\\\"quoted\\\"\\n\\\\\"\n"},
      {engine::json::array({-1, 9007199254740993LL, true, nullptr}),
       "[-1,9007199254740993,true,null]\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(wire::encodeJSON(c.value), c.text);
  // Text already written: a separator's first bytes at the very end are kept as they are.
  EXPECT_EQ(wire::encodeJSONText("\"a\xE2\x80"), "\"a\xE2\x80\n");
  // Finished JSON without special characters gains just the line end.
  EXPECT_EQ(wire::encodeJSONText("[1,2]"), "[1,2]\n");
}

}  // namespace
}  // namespace bridge
