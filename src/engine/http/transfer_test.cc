#include "engine/http/transfer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>

#include "engine/fsutil.h"
#include "engine/http/request.h"
#include "testing/httpserver.h"
#include "testing/inside.h"
#include "testing/payload.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine::http {
namespace {

using engine::testing::eventually;
using engine::testing::Inside;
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
  std::unique_ptr<Manager> open(json config = json::object()) {
    config["downloadDir"] = path("dl");
    writeFile(path("data/config.json"), config.dump());
    ManagerOptions o;
    o.dataDir = path("data");
    o.http = httpTransfer(fastTiming());
    o.closeWait = std::chrono::milliseconds(2000);
    return Manager::New(std::move(o));
  }

  // Adds the link and waits until the download is done or failed.
  View fetch(Manager& m, AddRequest r) {
    auto res = m.Add(r);
    EXPECT_TRUE(res.has_value()) << res.error().message;
    EXPECT_TRUE(eventually(
        [&] {
          auto s = m.View(*res).value().Status;
          return s == kDone || s == kError;
        },
        std::chrono::seconds(20)));
    return m.View(*res).value();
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
    ASSERT_EQ(v.Status, kDone) << v.Error;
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
  {
    std::lock_guard lk(Inside(*m).mu);
    EXPECT_EQ(Inside(*m).items.at(redirected.ID)->d->FinalURL, srv.url("/real/target.zip"));
  }
  EXPECT_EQ(fetch(*m, srv.url("/cd")).Name, "отчёт.pdf");
  EXPECT_EQ(fetch(*m, AddRequest{.URL = srv.url("/cd"), .Name = "mine.bin"}).Name, "mine.bin");
  EXPECT_EQ(fetch(*m, srv.url("/noext")).Name, "noext.pdf");
  EXPECT_EQ(fetch(*m, srv.url("/plain")).Name, "plain");
  // The same name again gets a number; an HTML page where the browser expected a file fails.
  EXPECT_EQ(fetch(*m, srv.url("/noext")).Name, "noext (1).pdf");
  View html = fetch(*m, AddRequest{.URL = srv.url("/page"), .Mime = "application/zip"});
  EXPECT_EQ(html.Status, kError);
  EXPECT_EQ(html.Error, "сервер вернул веб-страницу вместо файла — похоже, нужен вход на сайт");
  EXPECT_EQ(fetch(*m, AddRequest{.URL = srv.url("/page2")}).Status, kDone);
}

// A folder that cannot be made or even looked at (here: a name longer than the file system takes)
// fails that download with a clear error; the engine goes on with the others.
TEST_F(HttpTest, aFolderThatCannotBeMadeFailsOnlyThatDownload) {
  std::string data = randomData(10000);
  TestServer srv([&](const Req& r, Conn& c) { serveFile(data, r, c); });
  auto m = open();
  View bad = fetch(
      *m, AddRequest{.URL = srv.url("/a.bin"), .Dir = path("d/" + std::string(300, 'x') + "/sub")});
  EXPECT_EQ(bad.Status, kError);
  EXPECT_EQ(bad.Error, "не удалось создать папку: File name too long");
  View good = fetch(*m, srv.url("/b.bin"));
  EXPECT_EQ(good.Status, kDone);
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
  EXPECT_EQ(flakyView.Status, kDone);
  EXPECT_EQ(sha256(fileOf(flakyView)), sha256(data));
  int before = srv.requests();
  View busy = fetch(*m, srv.url("/busy"));
  EXPECT_EQ(busy.Error, "сервер ответил 503 Service Unavailable");
  EXPECT_EQ(srv.requests() - before, 4);  // Retries 3: four attempts
  EXPECT_FALSE(busy.Probed);
}

TEST_F(HttpTest, aServerThatAllowsTwoConnectionsSettlesTheDownloadAtTwo) {
  std::string data = randomData(8 * kMiB);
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
    // Hold the first answers until a surplus connection was turned away, however slow the
    // machine is at opening the others.
    for (int i = 0; i < 2000 && refused == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    serveFile(data, r, c, {.chunkDelayMs = 1});
    c.close();
    --active;
  });
  auto m = open();
  View v = fetch(*m, srv.url("/big.bin"));
  ASSERT_EQ(v.Status, kDone) << v.Error;
  EXPECT_EQ(sha256(fileOf(v)), sha256(data));
  EXPECT_GT(refused, 0);
  EXPECT_LE(peak, 2);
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
  ASSERT_EQ(v.Status, kDone) << v.Error;
  EXPECT_EQ(sha256(fileOf(v)), sha256(data));
  EXPECT_GE(calls, 3);
}

TEST_F(HttpTest, retriesUsedUpOnSilenceKeepTheNoDataMessage) {
  std::string data = randomData(kMiB);
  TestServer srv([&](const Req& r, Conn& c) { serveFile(data, r, c, {.stallMs = 1500}); });
  auto m = open(json{{"retries", 0}, {"segments", 1}});
  View v = fetch(*m, srv.url("/f.bin"));
  EXPECT_EQ(v.Status, kError);
  EXPECT_EQ(v.Error, "ошибка сети: нет данных от сервера 300ms");
}

TEST_F(HttpTest, aWorkerThatFinishesFirstTakesOverHalfOfASlowRange) {
  std::string data = randomData(4 * kMiB);
  TestServer srv([&](const Req& r, Conn& c) {
    // The range from byte 0 comes at once; every other range trickles.
    bool first = r.header("range").starts_with("bytes=0-");
    serveFile(data, r, c, {.chunkDelayMs = first ? 0 : 15});
  });
  auto m = open(json{{"segments", 2}});
  View v = fetch(*m, srv.url("/f.bin"));
  ASSERT_EQ(v.Status, kDone) << v.Error;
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
  EXPECT_EQ(v.Status, kError);
  EXPECT_EQ(v.Error, "сервер больше не поддерживает докачку");
}

TEST_F(HttpTest, aRestartContinuesFromTheSegmentsAndFetchesOnlyWhatIsMissing) {
  std::string data = randomData(4 * kMiB);
  std::atomic<bool> slow{true};
  TestServer srv([&](const Req& r, Conn& c) {
    if (slow) {
      serveFile(data, r, c, {.chunkDelayMs = 20});
    } else {
      serveFile(data, r, c);
    }
  });
  std::string id;
  int64_t doneAtStop;
  {
    auto m = open(json{{"segments", 4}});
    id = m->Add({.URL = srv.url("/f.bin")}).value();
    ASSERT_TRUE(eventually([&] { return m->View(id).value().Done > kMiB; }));
    m->Close();
    doneAtStop = m->View(id).value().Done;
    EXPECT_EQ(m->View(id).value().Status, kActive);
  }
  slow = false;
  int requestsBefore = srv.requests();
  auto m = open(json{{"segments", 4}});
  auto v = m->View(id).value();
  EXPECT_EQ(v.Status, kQueued);
  EXPECT_GE(v.Done, doneAtStop - 4 * 65536);  // at most the last reads before the save are lost
  m->Start();
  ASSERT_TRUE(
      eventually([&] { return m->View(id).value().Status == kDone; }, std::chrono::seconds(20)));
  v = m->View(id).value();
  EXPECT_EQ(sha256(readFile(v.Path)), sha256(data));
  EXPECT_LE(srv.requests() - requestsBefore, 8);  // no new probe of the whole file
}

TEST_F(HttpTest, aResumeWhoseTemporaryFileWasDeletedStartsTheRangesOver) {
  std::string data = randomData(3 * kMiB);
  std::atomic<bool> slow{true};
  TestServer srv(
      [&](const Req& r, Conn& c) { serveFile(data, r, c, {.chunkDelayMs = slow ? 20 : 0}); });
  auto m = open();
  std::string id = m->Add({.URL = srv.url("/f.bin")}).value();
  ASSERT_TRUE(eventually([&] { return m->View(id).value().Done > kMiB; }));
  m->Pause({id});
  ASSERT_TRUE(eventually([&] { return m->View(id).value().Phase.empty(); }));
  std::filesystem::remove(m->View(id).value().Path + kTempSuffix);
  slow = false;
  m->Resume({id});
  ASSERT_TRUE(
      eventually([&] { return m->View(id).value().Status == kDone; }, std::chrono::seconds(20)));
  EXPECT_EQ(sha256(readFile(m->View(id).value().Path)), sha256(data));
}

TEST_F(HttpTest, aDownloadWithoutRangesStartsOverFromByteZeroWhenResumed) {
  std::string data = randomData(2 * kMiB);
  std::atomic<bool> slow{true};
  TestServer srv([&](const Req& r, Conn& c) {
    serveFile(data, r, c, {.ranges = false, .chunkDelayMs = slow ? 20 : 0});
  });
  auto m = open();
  std::string id = m->Add({.URL = srv.url("/f.bin")}).value();
  ASSERT_TRUE(eventually([&] { return m->View(id).value().Done > 300000; }));
  m->Pause({id});
  ASSERT_TRUE(eventually([&] { return m->View(id).value().Phase.empty(); }));
  slow = false;
  m->Resume({id});
  ASSERT_TRUE(
      eventually([&] { return m->View(id).value().Status == kDone; }, std::chrono::seconds(20)));
  View v = m->View(id).value();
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
  EXPECT_EQ(v.Status, kError);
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
  ASSERT_TRUE(eventually([&] { return m->View(id).value().Done > kMiB; }));

  auto res = m->Relocate({id}, path("moved"));
  ASSERT_TRUE(res) << res.error().message;
  View v = m->View(id).value();
  EXPECT_EQ(v.Dir, path("moved"));
  EXPECT_GT(v.Done, kMiB);  // the ranges fetched so far are kept
  EXPECT_FALSE(pathExists(path("dl/f.bin") + kTempSuffix));
  slow = false;

  ASSERT_TRUE(
      eventually([&] { return m->View(id).value().Status == kDone; }, std::chrono::seconds(20)));
  v = m->View(id).value();
  EXPECT_EQ(v.Path, path("moved/f.bin"));
  EXPECT_EQ(sha256(readFile(v.Path)), sha256(data));
  EXPECT_FALSE(pathExists(path("dl/f.bin")));
}

}  // namespace
}  // namespace engine::http
