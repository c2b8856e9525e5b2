#include "engine/http/transfer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <thread>

#include "engine/fsutil.h"
#include "engine/http/request.h"
#include "engine/manager.h"
#include "engine/ratelimit.h"
#include "testing/httpserver.h"
#include "testing/payload.h"
#include "testing/records.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine::http {
namespace {

using engine::testing::eventually;
using namespace testing;  // NOLINT: the test server's helpers

Timing fastTiming() {
  Timing t;
  t.noData = std::chrono::milliseconds(300);
  t.backoffUnit = std::chrono::milliseconds(1);
  t.backoffCap = std::chrono::milliseconds(5);
  t.connectTimeout = std::chrono::milliseconds(2000);
  t.headersTimeout = std::chrono::milliseconds(2000);
  return t;
}

class HttpTest : public engine::testing::TempDirTest {
 protected:
  std::unique_ptr<Manager> open(json config = json::object(), Timing t = fastTiming()) {
    config["downloadDir"] = path("dl");
    writeFile(path("data/config.json"), config.dump());
    ManagerOptions o;
    o.dataDir = path("data");
    o.httpTransfer = httpTransfer(t);
    o.closeWait = std::chrono::milliseconds(2000);
    return Manager::New(std::move(o));
  }

  // Adds the link and waits until the download is done or failed.
  View fetch(Manager& m, AddRequest r) {
    auto res = m.Add(r);
    EXPECT_TRUE(res.has_value()) << res.error().message;
    EXPECT_TRUE(eventually(
        [&] {
          auto s = m.ViewOf(*res).value().Status;
          return s == kStatusDone || s == kStatusError;
        },
        std::chrono::seconds(20)));
    return m.ViewOf(*res).value();
  }
  View fetch(Manager& m, const std::string& url) { return fetch(m, AddRequest{.URL = url}); }

  std::string fileOf(const View& v) { return readFile(v.Path); }
};

TEST(PlanSegments, oneRangePerWholeMiBUpToTheConnectionCount) {
  struct Case {
    int64_t size;
    bool resumable;
    size_t count;
    int64_t lastLength;
  };
  for (const auto& c : std::vector<Case>{{5 * kMiB, true, 5, kMiB},
                                         {10 * kMiB, true, 8, 10 * kMiB / 8},
                                         {kMiB / 2, true, 1, kMiB / 2},
                                         {10 * kMiB + 1, true, 8, 10 * kMiB / 8 + 1},
                                         {10 * kMiB, false, 1, 10 * kMiB}}) {
    SCOPED_TRACE(c.size);
    auto segs = planSegments(c.size, c.resumable, 8);
    ASSERT_EQ(segs.size(), c.count);
    EXPECT_EQ(segs.back()->End, c.size);
    EXPECT_EQ(segs.back()->End - segs.back()->Start, c.lastLength);
    for (size_t i = 1; i < segs.size(); ++i) EXPECT_EQ(segs[i]->Start, segs[i - 1]->End);
  }
  auto unknown = planSegments(-1, false, 8);
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_EQ(unknown[0]->End, -1);
}

TEST(NextSegment, takesFreeRangesFirstThenSplitsTheLargest) {
  Download d{.Size = 10 * kMiB, .Resumable = true};
  d.Segments = {std::make_shared<Segment>(Segment{0, 4 * kMiB, kMiB, true}),
                std::make_shared<Segment>(Segment{4 * kMiB, 9 * kMiB, 0, true}),
                std::make_shared<Segment>(Segment{9 * kMiB, 10 * kMiB, 0, false})};
  EXPECT_EQ(nextSegment(d), d.Segments[2]);
  auto split = nextSegment(d);  // the 5 MiB range from 4 MiB is the largest
  ASSERT_TRUE(split);
  EXPECT_EQ(split->Start, 6 * kMiB + kMiB / 2);
  EXPECT_EQ(split->End, 9 * kMiB);
  EXPECT_TRUE(split->busy);
  EXPECT_EQ(d.Segments[1]->End, 6 * kMiB + kMiB / 2);
  EXPECT_EQ(d.Segments.back(), split);
  // Ranges with less than 1 MiB left are not split.
  for (auto& s : d.Segments) s->Done = std::max<int64_t>(s->End - s->Start - kMiB + 1, 0);
  EXPECT_EQ(nextSegment(d), nullptr);
}

TEST_F(HttpTest, downloadsArriveWholeFromEveryKindOfServer) {
  std::string data = randomData(5 * kMiB + 123);
  struct Case {
    std::string name;
    FileOptions opts;
    int64_t wantSize;
    bool wantResumable;
    size_t wantSegments;
  };
  std::vector<Case> cases = {
      {"ranges", {}, static_cast<int64_t>(data.size()), true, 5},
      {"no ranges", {.ranges = false}, static_cast<int64_t>(data.size()), false, 1},
      {"no length",
       {.ranges = false, .length = false},
       static_cast<int64_t>(data.size()),
       false,
       1},
      {"star total", {.starTotal = true}, static_cast<int64_t>(data.size()), false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer srv([&](const Req& r, Conn& conn) { serveFile(data, r, conn, c.opts); });
    auto m = open();
    View v = fetch(*m, srv.url("/files/" + std::to_string(&c - cases.data()) + ".bin"));
    ASSERT_EQ(v.Status, kStatusDone) << v.Error;
    EXPECT_EQ(v.Size, c.wantSize);
    EXPECT_EQ(v.Resumable, c.wantResumable);
    // A planned range may have been split between workers on the way.
    if (c.wantResumable) {
      EXPECT_GE(v.Segments.size(), c.wantSegments);
    } else {
      EXPECT_EQ(v.Segments.size(), 1u);
    }
    EXPECT_EQ(sha256(fileOf(v)), sha256(data));
    EXPECT_FALSE(pathExists(v.Path + kTempSuffix));
    EXPECT_EQ(v.Category, "other");
  }
}

TEST_F(HttpTest, serverNamesRedirectsAndTypesSettleTheName) {
  std::string data = randomData(1000);
  TestServer srv([&](const Req& r, Conn& c) {
    if (r.path == "/go") {
      c.write("HTTP/1.1 302 Found\r\nLocation: /real/target.zip\r\nContent-Length: 0\r\n\r\n");
    } else if (r.path.starts_with("/real/")) {
      serveFile(data, r, c);
    } else if (r.path == "/cd") {
      serveFile(data, r, c,
                {.disposition = "attachment; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf"});
    } else if (r.path == "/noext") {
      serveFile(data, r, c, {.contentType = "application/pdf"});
    } else if (r.path == "/plain") {
      serveFile(data, r, c, {.contentType = "text/plain"});
    } else {
      serveFile(data, r, c, {.contentType = "text/html"});
    }
  });
  auto m = open();
  View redirected = fetch(*m, srv.url("/go"));
  EXPECT_EQ(redirected.Name, "target.zip");
  EXPECT_EQ(redirected.Category, "archive");
  EXPECT_EQ(fetch(*m, srv.url("/cd")).Name, "отчёт.pdf");
  EXPECT_EQ(fetch(*m, AddRequest{.URL = srv.url("/cd"), .Name = "mine.bin"}).Name, "mine.bin");
  EXPECT_EQ(fetch(*m, srv.url("/noext")).Name, "noext.pdf");
  EXPECT_EQ(fetch(*m, srv.url("/plain")).Name, "plain");
  // The same name again gets a number; an HTML page where the browser expected a file fails.
  EXPECT_EQ(fetch(*m, srv.url("/noext")).Name, "noext (1).pdf");
  View html = fetch(*m, AddRequest{.URL = srv.url("/page"), .Mime = "application/zip"});
  EXPECT_EQ(html.Status, kStatusError);
  EXPECT_EQ(html.Error, "сервер вернул веб-страницу вместо файла — похоже, нужен вход на сайт");
  EXPECT_EQ(fetch(*m, AddRequest{.URL = srv.url("/page2")}).Status, kStatusDone);
  // The redirect's target is kept with the download.
  ASSERT_TRUE(m->Close());
  auto saved = engine::testing::savedRecord(path("data"), redirected.ID);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->FinalURL, srv.url("/real/target.zip"));
}

// A server whose name the resolver says does not exist is tried twice; one the resolver could
// not tell about is tried as often as any other. Meanwhile the row says why and when.
TEST_F(HttpTest, aServerNameThatDoesNotExistFailsAfterTwoTriesShowingWhyWhileItWaits) {
  const std::string host = "no-such-host.invalid";
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "the name does not exist" : "the resolver gave no answer");
    std::atomic<int> asked{0};
    Timing t = fastTiming();
    t.backoffUnit = std::chrono::milliseconds(1500);
    t.backoffCap = std::chrono::milliseconds(1500);
    Network net{.online = [](const std::string&) { return true; },
                .nameMissing =
                    [&](const std::string& h) {
                      EXPECT_EQ(h, host);
                      ++asked;
                      return missing;
                    }};
    ManagerOptions o;
    o.dataDir = path(missing ? "data1" : "data2");
    o.httpTransfer = httpTransfer(t, net);
    auto m = Manager::New(std::move(o));
    Config c = m->CurrentConfig();
    c.DownloadDir = path("dl");
    c.Retries = 2;
    ASSERT_TRUE(m->SetConfig(c).has_value());
    m->Start();

    auto id = m->Add({.URL = "http://" + host + "/file.zip"});
    ASSERT_TRUE(id.has_value());
    const std::string why = "не удалось найти сервер " + host;
    View waiting;
    ASSERT_TRUE(eventually(
        [&] {
          waiting = m->ViewOf(*id).value();
          return waiting.RetryAt != 0;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(waiting.Status, kStatusActive);
    EXPECT_EQ(waiting.Error, why);
    EXPECT_GE(waiting.RetryAt, std::time(nullptr));
    EXPECT_LE(waiting.RetryAt, std::time(nullptr) + 2);

    ASSERT_TRUE(eventually([&] { return m->ViewOf(*id).value().Status == kStatusError; },
                           std::chrono::seconds(20)));
    const View failed = m->ViewOf(*id).value();
    EXPECT_EQ(failed.Error, why);
    EXPECT_EQ(failed.RetryAt, 0);
    EXPECT_EQ(asked.load(), missing ? 2 : 3);
  }
}

// Without network a failed try does not count: the download waits, says so, and goes on once the
// network is back.
TEST_F(HttpTest, withoutNetworkADownloadWaitsSayingSoAndGoesOnWhenItIsBack) {
  const std::string data = randomData(300'000);
  std::atomic<bool> offline{true};
  TestServer srv([&](const Req& r, Conn& c) {
    if (!offline) serveFile(data, r, c);  // offline: the connection closes unanswered
  });
  Timing t = fastTiming();
  t.networkPoll = std::chrono::milliseconds(20);
  ManagerOptions o;
  o.dataDir = path("data");
  o.httpTransfer = httpTransfer(t, Network{.online = [&](const std::string&) { return !offline; }});
  auto m = Manager::New(std::move(o));
  Config c = m->CurrentConfig();
  c.DownloadDir = path("dl");
  c.Retries = 1;
  ASSERT_TRUE(m->SetConfig(c).has_value());
  m->Start();

  auto id = m->Add({.URL = srv.url("/big.bin")});
  ASSERT_TRUE(id.has_value());
  ASSERT_TRUE(eventually([&] { return m->ViewOf(*id).value().Error == "нет подключения к сети"; }));
  // Far longer than one retry takes: still waiting, not failed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  View waiting = m->ViewOf(*id).value();
  EXPECT_EQ(waiting.Status, kStatusActive);
  EXPECT_EQ(waiting.Error, "нет подключения к сети");
  EXPECT_EQ(waiting.RetryAt, 0);
  EXPECT_FALSE(waiting.Probed);

  offline = false;
  ASSERT_TRUE(eventually([&] { return m->ViewOf(*id).value().Status == kStatusDone; },
                         std::chrono::seconds(20)))
      << m->ViewOf(*id).value().Error;
  EXPECT_EQ(sha256(fileOf(m->ViewOf(*id).value())), sha256(data));
  EXPECT_EQ(m->ViewOf(*id).value().Error, "");
}

// A folder that cannot be made or even looked at (here: a name longer than the file system takes)
// fails that download with a clear error; the engine goes on with the others.
TEST_F(HttpTest, aFolderThatCannotBeMadeFailsOnlyThatDownload) {
  std::string data = randomData(10000);
  TestServer srv([&](const Req& r, Conn& c) { serveFile(data, r, c); });
  auto m = open();
  const std::string folder = path("d/" + std::string(300, 'x') + "/sub");
  View bad = fetch(*m, AddRequest{.URL = srv.url("/a.bin"), .Dir = folder});
  EXPECT_EQ(bad.Status, kStatusError);
  EXPECT_EQ(bad.Error, "не удалось создать папку: " + folder + ": File name too long");
  View good = fetch(*m, srv.url("/b.bin"));
  EXPECT_EQ(good.Status, kStatusDone);
  EXPECT_EQ(sha256(fileOf(good)), sha256(data));
}

TEST_F(HttpTest, fatalStatusesEndAtOnceAndOthersAreRetried) {
  std::string data = randomData(10000);
  std::atomic<int> flaky{0};
  TestServer srv([&](const Req& r, Conn& c) {
    if (r.path == "/missing") return sendStatus(c, 404, "Not Found");
    if (r.path == "/busy") return sendStatus(c, 503, "Service Unavailable");
    if (flaky++ < 2) return sendStatus(c, 503, "Service Unavailable");
    serveFile(data, r, c);
  });
  auto m = open(json{{"retries", 3}});
  View missing = fetch(*m, srv.url("/missing"));
  EXPECT_EQ(missing.Error, "сервер ответил 404 Not Found");
  EXPECT_EQ(srv.requests(), 1);
  View flakyView = fetch(*m, srv.url("/flaky"));
  EXPECT_EQ(flakyView.Status, kStatusDone);
  EXPECT_EQ(sha256(fileOf(flakyView)), sha256(data));
  int before = srv.requests();
  View busy = fetch(*m, srv.url("/busy"));
  EXPECT_EQ(busy.Error, "сервер ответил 503 Service Unavailable");
  EXPECT_EQ(srv.requests() - before, 4);  // Retries 3: four attempts
  EXPECT_FALSE(busy.Probed);
}

// Sleeps before each chunk so that one connection gets about `perConnection` bytes a second.
std::function<void(size_t)> pacedPerConnection(double perConnection) {
  return [perConnection](size_t n) {
    std::this_thread::sleep_for(
        std::chrono::duration<double>(static_cast<double>(n) / perConnection));
  };
}

TEST_F(HttpTest, aServerThatAllowsTwoConnectionsSettlesTheDownloadAtTwo) {
  std::string data = randomData(16 * kMiB);
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::atomic<int> refused{0};
  TestServer srv([&](const Req& r, Conn& c) {
    if (++active > 2) {
      --active;
      ++refused;
      c.close();
      return sendStatus(c, refused % 2 ? 503 : 429,
                        refused % 2 ? "Service Unavailable" : "Too Many Requests");
    }
    peak = std::max(peak.load(), active.load());
    // Each connection is slow, so more of them would pay off: the download asks for more than
    // the two that the server allows. Slow enough that the pacing, not a loaded machine's CPU,
    // sets each connection's rate.
    serveFile(data, r, c, {.beforeChunk = pacedPerConnection(3.0 * kMiB)});
    c.close();
    --active;
  });
  auto m = open();
  View v = fetch(*m, srv.url("/big.bin"));
  ASSERT_EQ(v.Status, kStatusDone) << v.Error;
  EXPECT_EQ(sha256(fileOf(v)), sha256(data));
  EXPECT_GT(refused, 0);
  EXPECT_LE(peak, 2);
}

// Connections are added while each brings more: a server that limits every connection gets the
// whole connection setting; one whose total is the limit (a full link) keeps the download at few.
TEST_F(HttpTest, connectionsAreAddedOnlyWhileTheyRaiseTheTotalRate) {
  std::string data = randomData(40 * kMiB);
  struct Case {
    const char* name;
    bool perConnection;
    int64_t minPeak, maxPeak;
  };
  for (const auto& c : std::vector<Case>{{"limit per connection", true, 8, 8},
                                         {"one limit for all connections", false, 1, 2}}) {
    SCOPED_TRACE(c.name);
    TokenBucket link(16.0 * kMiB, 64 * 1024);
    Context never;
    auto paced = c.perConnection ? pacedPerConnection(2.0 * kMiB)
                                 : std::function<void(size_t)>([&](size_t n) {
                                     link.wait(never, static_cast<int64_t>(n));
                                   });
    TestServer srv(
        [&](const Req& r, Conn& conn) { serveFile(data, r, conn, {.beforeChunk = paced}); });
    auto m = open(json{{"segments", 8}});
    auto id = m->Add(AddRequest{.URL = srv.url(c.perConnection ? "/a.bin" : "/b.bin")});
    ASSERT_TRUE(id.has_value());
    // The connections as the download's view counts them.
    int64_t peak = 0;
    View v;
    for (int i = 0; i < 4000; ++i) {
      v = m->ViewOf(*id).value();
      peak = std::max(peak, v.Conns);
      if (v.Status == kStatusDone || v.Status == kStatusError) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(v.Status, kStatusDone) << v.Error;
    EXPECT_EQ(sha256(fileOf(v)), sha256(data));
    EXPECT_GE(peak, c.minPeak);
    EXPECT_LE(peak, c.maxPeak);
  }
}

TEST_F(HttpTest, brokenAndStalledConnectionsAreRetriedAndTheFileStaysWhole) {
  std::string data = randomData(3 * kMiB);
  std::atomic<int> calls{0};
  TestServer srv([&](const Req& r, Conn& c) {
    int n = calls++;
    if (n == 0) return serveFile(data, r, c, {.dropAfter = 300000});  // drops mid-body
    if (n == 1) return serveFile(data, r, c, {.stallMs = 1000});      // longer than the limit
    serveFile(data, r, c);
  });
  auto m = open(json{{"segments", 1}});
  View v = fetch(*m, srv.url("/f.bin"));
  ASSERT_EQ(v.Status, kStatusDone) << v.Error;
  EXPECT_EQ(sha256(fileOf(v)), sha256(data));
  EXPECT_GE(calls, 3);
}

TEST_F(HttpTest, aConnectionThatFallsSilentHandsTheRestOfItsRangeToANewOne) {
  std::string data = randomData(3 * kMiB);
  std::atomic<bool> release{false};
  std::mutex mu;
  std::vector<std::string> ranges;
  TestServer srv([&](const Req& r, Conn& c) {
    size_t n;
    {
      std::lock_guard lk(mu);
      n = ranges.size();
      ranges.push_back(r.header("range"));
    }
    if (n > 0) return serveFile(data, r, c);
    // The first connection falls silent after a MiB until the test ends.
    size_t sent = 0;
    serveFile(data, r, c, {.beforeChunk = [&](size_t k) {
                sent += k;
                while (sent > kMiB && !release)
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }});
  });
  Timing t = fastTiming();
  t.noData = std::chrono::seconds(60);  // far beyond the wait below
  t.stallTakeover = std::chrono::milliseconds(300);
  auto m = open(json{{"segments", 1}}, t);
  View v = fetch(*m, srv.url("/f.bin"));
  release = true;
  ASSERT_EQ(v.Status, kStatusDone) << v.Error;
  EXPECT_EQ(sha256(fileOf(v)), sha256(data));
  std::lock_guard lk(mu);
  ASSERT_GE(ranges.size(), 2u);
  // The new connection goes on where the silent one stopped, not from the start.
  EXPECT_FALSE(ranges[1].empty());
  EXPECT_FALSE(ranges[1].starts_with("bytes=0-")) << ranges[1];
}

TEST_F(HttpTest, retriesUsedUpOnSilenceKeepTheNoDataMessage) {
  std::string data = randomData(kMiB);
  TestServer srv([&](const Req& r, Conn& c) { serveFile(data, r, c, {.stallMs = 1500}); });
  auto m = open(json{{"retries", 0}, {"segments", 1}});
  View v = fetch(*m, srv.url("/f.bin"));
  EXPECT_EQ(v.Status, kStatusError);
  EXPECT_EQ(v.Error, "ошибка сети: нет данных от сервера 300ms");
}

TEST_F(HttpTest, aWorkerThatFinishesFirstTakesOverHalfOfASlowRange) {
  std::string data = randomData(4 * kMiB);
  TestServer srv([&](const Req& r, Conn& c) {
    // The range from byte 0 comes three times as fast as any other; it lasts long enough for a
    // second connection to be opened beside it.
    bool first = r.header("range").starts_with("bytes=0-");
    serveFile(data, r, c, {.chunkDelayMs = first ? 20 : 60});
  });
  auto m = open(json{{"segments", 2}});
  View v = fetch(*m, srv.url("/f.bin"));
  ASSERT_EQ(v.Status, kStatusDone) << v.Error;
  EXPECT_GT(v.Segments.size(), 2u);  // split ranges are appended to the list
  EXPECT_EQ(sha256(fileOf(v)), sha256(data));
}

TEST_F(HttpTest, fetchSmallBringsAWholeSmallFileOrTheStatusError) {
  std::string data = randomData(5000);
  TestServer srv([&](const Req& r, Conn& c) {
    if (r.path == "/t.torrent") {
      EXPECT_EQ(r.header("range"), "");
      EXPECT_EQ(r.header("cookie"), "a=1");
      return serveFile(data, r, c, {.ranges = false});
    }
    sendStatus(c, 403, "Forbidden");
  });
  auto got = fetchSmall(srv.url("/t.torrent"), AddRequest{.Cookies = "a=1"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, data);
  auto denied = fetchSmall(srv.url("/x.torrent"), AddRequest{});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "сервер ответил 403 Forbidden");
}

TEST_F(HttpTest, aServerThatStopsHonouringRangesEndsTheDownload) {
  std::string data = randomData(3 * kMiB);
  std::atomic<int> calls{0};
  TestServer srv([&](const Req& r, Conn& c) { serveFile(data, r, c, {.ranges = calls++ == 0}); });
  auto m = open(json{{"segments", 3}});
  View v = fetch(*m, srv.url("/f.bin"));
  EXPECT_EQ(v.Status, kStatusError);
  EXPECT_EQ(v.Error, "сервер больше не поддерживает докачку");
}

TEST_F(HttpTest, aRestartContinuesFromTheSegmentsAndFetchesOnlyWhatIsMissing) {
  std::string data = randomData(4 * kMiB);
  std::atomic<bool> slow{true};
  std::atomic<int> withoutIfRange{0};
  TestServer srv([&](const Req& r, Conn& c) {
    if (slow) {
      serveFile(data, r, c, {.chunkDelayMs = 20, .etag = "\"r1\""});
    } else {
      if (r.header("if-range") != "\"r1\"") ++withoutIfRange;
      serveFile(data, r, c, {.etag = "\"r1\""});
    }
  });
  std::string id;
  int64_t doneAtStop;
  {
    auto m = open(json{{"segments", 4}});
    id = m->Add({.URL = srv.url("/f.bin")}).value();
    ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Done > kMiB; }));
    m->Close();
    doneAtStop = m->ViewOf(id).value().Done;
    EXPECT_EQ(m->ViewOf(id).value().Status, kStatusActive);
  }
  slow = false;
  int requestsBefore = srv.requests();
  auto m = open(json{{"segments", 4}});
  auto v = m->ViewOf(id).value();
  EXPECT_EQ(v.Status, kStatusQueued);
  EXPECT_GE(v.Done, doneAtStop - 4 * 65536);  // at most the last reads before the save are lost
  m->Start();
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Status == kStatusDone; },
                         std::chrono::seconds(20)));
  v = m->ViewOf(id).value();
  EXPECT_EQ(sha256(readFile(v.Path)), sha256(data));
  EXPECT_LE(srv.requests() - requestsBefore, 8);  // no new probe of the whole file
  EXPECT_EQ(withoutIfRange, 0);                   // every range asks for the probed version
}

TEST_F(HttpTest, aResumeWhoseTemporaryFileWasDeletedStartsTheRangesOver) {
  std::string data = randomData(3 * kMiB);
  std::atomic<bool> slow{true};
  TestServer srv(
      [&](const Req& r, Conn& c) { serveFile(data, r, c, {.chunkDelayMs = slow ? 20 : 0}); });
  auto m = open();
  std::string id = m->Add({.URL = srv.url("/f.bin")}).value();
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Done > kMiB; }));
  m->Pause({id});
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Phase.empty(); }));
  std::filesystem::remove(m->ViewOf(id).value().Path + kTempSuffix);
  slow = false;
  m->Resume({id});
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Status == kStatusDone; },
                         std::chrono::seconds(20)));
  EXPECT_EQ(sha256(readFile(m->ViewOf(id).value().Path)), sha256(data));
}

TEST_F(HttpTest, aDownloadWithoutRangesStartsOverFromByteZeroWhenResumed) {
  std::string data = randomData(2 * kMiB);
  std::atomic<bool> slow{true};
  TestServer srv([&](const Req& r, Conn& c) {
    serveFile(data, r, c, {.ranges = false, .chunkDelayMs = slow ? 20 : 0});
  });
  auto m = open();
  std::string id = m->Add({.URL = srv.url("/f.bin")}).value();
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Done > 300000; }));
  m->Pause({id});
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Phase.empty(); }));
  slow = false;
  m->Resume({id});
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Status == kStatusDone; },
                         std::chrono::seconds(20)));
  View v = m->ViewOf(id).value();
  EXPECT_EQ(v.Done, static_cast<int64_t>(data.size()));
  EXPECT_EQ(sha256(readFile(v.Path)), sha256(data));
}

TEST_F(HttpTest, aFailedDiskWriteEndsTheDownloadWithTheDiskMessage) {
  std::string data = randomData(3 * kMiB);
  TestServer srv([&](const Req& r, Conn& c) { serveFile(data, r, c); });
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = kMiB;  // files may not grow past 1 MiB
  setrlimit(RLIMIT_FSIZE, &small);
  auto m = open(json{{"segments", 1}});
  View v = fetch(*m, srv.url("/f.bin"));
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_EQ(v.Status, kStatusError);
  EXPECT_EQ(v.Error, "ошибка записи на диск: File too large");
  EXPECT_TRUE(pathExists(v.Path + kTempSuffix));  // kept for a later resume
}

TEST_F(HttpTest, aDownloadMovedMidTransferContinuesInTheNewFolderAndArrivesWhole) {
  std::string data = randomData(4 * kMiB);
  std::atomic<bool> slow{true};
  TestServer srv(
      [&](const Req& r, Conn& c) { serveFile(data, r, c, {.chunkDelayMs = slow ? 20 : 0}); });
  auto m = open({{"segments", 4}});
  std::string id = m->Add({.URL = srv.url("/f.bin")}).value();
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Done > kMiB; }));

  auto res = m->Relocate({id}, path("moved"));
  ASSERT_TRUE(res) << res.error().message;
  View v = m->ViewOf(id).value();
  EXPECT_EQ(v.Dir, path("moved"));
  EXPECT_GT(v.Done, kMiB);  // the ranges fetched so far are kept
  EXPECT_FALSE(pathExists(path("dl/f.bin") + kTempSuffix));
  slow = false;

  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Status == kStatusDone; },
                         std::chrono::seconds(20)));
  v = m->ViewOf(id).value();
  EXPECT_EQ(v.Path, path("moved/f.bin"));
  EXPECT_EQ(sha256(readFile(v.Path)), sha256(data));
  EXPECT_FALSE(pathExists(path("dl/f.bin")));
}

// The first byte of a "bytes=a-b" request and its length (b inclusive; open ends run to `size`).
std::pair<size_t, size_t> requested(const Req& r, size_t size) {
  std::string spec = r.header("range").substr(6);
  auto dash = spec.find('-');
  size_t a = std::stoul(spec.substr(0, dash));
  size_t b = dash + 1 < spec.size() ? std::stoul(spec.substr(dash + 1)) : size - 1;
  return {a, b - a + 1};
}

// A server that answers ranges wrongly, changes the file under the download, cuts bodies short
// or sends it round in circles never gets a wrong file reported as done, and never keeps the
// download retrying without end.
TEST_F(HttpTest, hostileAnswersEndInTheWholeFileOrAClearErrorWithinTheRetries) {
  const std::string v1 = randomData(3 * kMiB, 1);
  const std::string v2 = randomData(3 * kMiB + 777, 2);
  std::atomic<int> version{1};
  auto current = [&]() -> const std::string& { return version == 1 ? v1 : v2; };
  auto etag = [&] { return "\"v" + std::to_string(version.load()) + "\""; };
  // A 206 with the given Content-Range (none when empty) and n bytes of v1 from `from`.
  auto partial = [&](Conn& c, const std::string& contentRange, size_t from, size_t n) {
    std::string h = "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nETag: \"v1\"\r\n";
    if (!contentRange.empty()) h += "Content-Range: " + contentRange + "\r\n";
    c.write(h + "Content-Length: " + std::to_string(n) + "\r\n\r\n");
    c.write(v1.data() + from, n);
  };
  auto range = [](size_t a, size_t b, size_t total) {
    return "bytes " + std::to_string(a) + "-" + std::to_string(b) + "/" + std::to_string(total);
  };
  // Later ranges (not from byte 0) get `later`; the probe gets the file.
  auto laterRanges = [&](std::function<void(const Req&, Conn&, size_t, size_t)> later) {
    return [&, later](const Req& r, Conn& c) {
      auto [a, n] = requested(r, v1.size());
      if (a == 0) return serveFile(v1, r, c, {.etag = "\"v1\""});
      later(r, c, a, n);
    };
  };
  // The body is cut after 1,000 of its 2,000 bytes: by a close, an unfinished chunked body, or
  // silence longer than the no-data limit.
  auto cutShort = [&](const std::string& how) {
    return [&, how](const Req&, Conn& c) {
      if (how == "chunked") {
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" +
                v1.substr(0, 1000) + "\r\n");
      } else {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + v1.substr(0, 1000));
      }
      if (how == "silence") std::this_thread::sleep_for(std::chrono::milliseconds(700));
      c.close();
    };
  };
  const size_t size = v1.size();
  struct Case {
    std::string name;
    std::function<void(const Req&, Conn&)> serve;
    const std::string* want;  // the file the download must end with; null: it must fail
    std::string wantError;    // when it fails (empty: any message)
    int maxRequests;
  };
  const std::string kWrongRange = "сервер вернул не тот участок файла";
  // Retries 2: the probe, then three attempts at most for each connection (the three planned
  // ranges and one split off by the connection that finishes first).
  const int rangeRequests = 1 + 4 * 3;
  std::vector<Case> cases = {
      {"no Content-Range, bytes from 0",
       laterRanges([&](const Req&, Conn& c, size_t, size_t n) { partial(c, "", 0, n); }), nullptr,
       kWrongRange, rangeRequests},
      {"garbage Content-Range",
       laterRanges([&](const Req&, Conn& c, size_t a, size_t n) { partial(c, "garbage", a, n); }),
       nullptr, kWrongRange, rangeRequests},
      {"wrong start", laterRanges([&](const Req&, Conn& c, size_t a, size_t n) {
         partial(c, range(a + 1, a + n, size), a + 1, n);
       }),
       nullptr, kWrongRange, rangeRequests},
      {"wrong end", laterRanges([&](const Req&, Conn& c, size_t a, size_t n) {
         partial(c, range(a, a + n - 2, size), a, n - 1);
       }),
       nullptr, kWrongRange, rangeRequests},
      {"wrong total", laterRanges([&](const Req&, Conn& c, size_t a, size_t n) {
         partial(c, range(a, a + n - 1, size + 1), a, n);
       }),
       nullptr, kWrongRange, rangeRequests},
      {"file changed once, If-Range honoured",
       [&](const Req& r, Conn& c) {
         if (requested(r, size).first > 0 && version == 1) version = 2;
         serveFile(current(), r, c, {.etag = etag()});
       },
       &v2, "", 20},
      {"file changed once, If-Range ignored",
       [&](const Req& r, Conn& c) {
         if (requested(r, size).first > 0 && version == 1) version = 2;
         Req plain = r;
         plain.headers.erase("if-range");
         serveFile(current(), plain, c, {.etag = etag()});
       },
       &v2, "", 20},
      {"file changed twice",
       [&](const Req& r, Conn& c) {
         if (requested(r, size).first > 0 && r.header("if-range") == etag() && version < 3) {
           ++version;
         }
         serveFile(current(), r, c, {.etag = etag()});
       },
       nullptr, "файл на сервере изменился во время загрузки", 20},
      {"no ranges, closed early", cutShort("close"), nullptr, "", 3},
      {"no ranges, chunked without its last chunk", cutShort("chunked"), nullptr, "", 3},
      {"no ranges, half then silence", cutShort("silence"), nullptr,
       "ошибка сети: нет данных от сервера 300ms", 3},
      {"redirect loop",
       [&](const Req&, Conn& c) {
         c.write("HTTP/1.1 302 Found\r\nLocation: /loop.bin\r\nContent-Length: 0\r\n\r\n");
       },
       nullptr, "слишком много перенаправлений", 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    version = 1;
    TestServer srv(c.serve);
    auto m = open(json{{"retries", 2}, {"segments", 3}});
    View v = fetch(*m, srv.url("/loop.bin"));
    if (c.want) {
      ASSERT_EQ(v.Status, kStatusDone) << v.Error;
      EXPECT_EQ(v.Size, static_cast<int64_t>(c.want->size()));
      EXPECT_EQ(sha256(fileOf(v)), sha256(*c.want));
    } else {
      EXPECT_EQ(v.Status, kStatusError);
      EXPECT_FALSE(v.Error.empty());
      if (!c.wantError.empty()) {
        EXPECT_EQ(v.Error, c.wantError);
      }
      EXPECT_FALSE(pathExists(v.Path));
    }
    EXPECT_LE(srv.requests(), c.maxRequests);
  }
}

// Whatever stands at the temporary name is never written through: before the first byte it is
// replaced by a file of the download's own; once bytes were kept, a link there fails the download.
TEST_F(HttpTest, aLinkAtTheTemporaryNameIsNeverWrittenThrough) {
  std::string data = randomData(2 * kMiB);
  writeFile(path("victim"), "keep me");
  for (bool bytesKept : {false, true}) {
    SCOPED_TRACE(bytesKept ? "bytes kept" : "no bytes yet");
    std::atomic<bool> hold{true};
    TestServer srv([&](const Req& r, Conn& c) {
      if (!hold) return serveFile(data, r, c);
      if (bytesKept) return serveFile(data, r, c, {.chunkDelayMs = 20});
      // Headers only, then nothing until the download is paused.
      auto [a, n] = requested(r, data.size());
      c.write("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(a) + "-" +
              std::to_string(a + n - 1) + "/" + std::to_string(data.size()) +
              "\r\nContent-Length: " + std::to_string(n) + "\r\n\r\n");
      for (int i = 0; i < 500 && hold; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      c.close();
    });
    auto m = open(json{{"retries", 50}});
    std::string id = m->Add({.URL = srv.url(bytesKept ? "/kept.bin" : "/none.bin")}).value();
    ASSERT_TRUE(eventually([&] {
      View v = m->ViewOf(id).value();
      return bytesKept ? v.Done > 300000 : v.Probed;
    }));
    m->Pause({id});
    ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Phase.empty(); }));
    std::string tmp = m->ViewOf(id).value().Path + kTempSuffix;
    std::filesystem::create_directories(path("dl"));  // paused before it was made, maybe
    // The paused task may still be making its file as it ends: put the link there once it has.
    ASSERT_TRUE(eventually([&] {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      std::filesystem::create_hard_link(path("victim"), tmp, ec);
      return !ec;
    }));
    hold = false;
    m->Resume({id});
    ASSERT_TRUE(eventually(
        [&] {
          auto st = m->ViewOf(id).value().Status;
          return st == kStatusDone || st == kStatusError;
        },
        std::chrono::seconds(20)));
    View v = m->ViewOf(id).value();
    if (bytesKept) {
      EXPECT_EQ(v.Status, kStatusError);
      EXPECT_EQ(v.Error,
                "не удалось открыть файл: это не обычный файл или на него есть другие ссылки");
    } else {
      ASSERT_EQ(v.Status, kStatusDone) << v.Error;
      EXPECT_EQ(sha256(readFile(v.Path)), sha256(data));
    }
    EXPECT_EQ(readFile(path("victim")), "keep me");
  }
}

}  // namespace
}  // namespace engine::http
