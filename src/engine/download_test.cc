/*
 * Pins down the JSON forms of download records, add requests and live views, and what a manager
 * shows for stored records. The JSON tests work on values in memory and compare dumped text,
 * parsed values or key order. The ViewTest cases write a list file into a temporary data folder,
 * build a Manager on it and read the result back through ViewOf. Two of them also start the
 * manager with a substituted transfer; its work runs in the background, so they poll for each
 * state before checking it.
 */
#include "engine/download.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/manager.h"
#include "testing/heldmoves.h"
#include "testing/manualticks.h"
#include "testing/records.h"
#include "testing/scriptedtransfer.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

TEST(DownloadJSON, emptyOptionalFieldsAreLeftOutAndKeysKeepTheirOrder) {
  Download d{.ID = "0123456789ab",
             .Kind = "http",
             .Name = "a.zip",
             .Dir = "/d",
             .Status = "queued",
             .Added = 5,
             .Category = "archive"};
  // Compared as text, so key order counts too. The unset size comes out as -1, and done, resumable
  // and probed are written even at their defaults, while url, error and the other empty fields are
  // absent.
  EXPECT_EQ(
      json(d).dump(),
      R"({"id":"0123456789ab","kind":"http","name":"a.zip","dir":"/d","size":-1,"done":0,)"
      R"("status":"queued","added":5,"resumable":false,"probed":false,"category":"archive"})");
}

TEST(DownloadJSON, everyFieldSurvivesARoundTrip) {
  // Each field gets a value that is not its empty default, otherwise its key would be left out and
  // the key list below could not match. The body starts with a NUL, so its length 3 is passed
  // explicitly, and its literal is split because "\xffb" would be read as one longer hex escape.
  Download d{.ID = "x",
             .Kind = "torrent",
             .URL = "u",
             .FinalURL = "f",
             .Name = "n",
             .Dir = "/d",
             .Size = 10,
             .Done = 4,
             .Status = "error",
             .Error = "e",
             .ErrorCode = "err.network",
             .ErrorArgs = {{"text", {{"code", "err.stall"}, {"args", {{"seconds", "30"}}}}}},
             .Added = 1,
             .Finished = 2,
             .Resumable = true,
             .Probed = true,
             .Category = "torrent",
             .Referer = "r",
             .Cookies = "c=1",
             .UserAgent = "ua",
             .Headers = {{"A", "1"}, {"B", ""}},
             .Method = "POST",
             .Body = std::string("\0\xff"
                                 "b",
                                 3),
             .Mime = "m",
             .Validator = "\"v1\"",
             .Segments = {std::make_shared<Segment>(Segment{0, 5, 2}),
                          std::make_shared<Segment>(Segment{5, -1, 0})},
             .Elapsed = 7,
             .InfoHash = "h",
             .Magnet = "mg",
             .TorrentFile = "tf",
             .Files = {{"a/b", 3, 1, true}},
             .Uploaded = 9};
  json j = d;
  // Bytes that are not text travel as base64: 00 ff 62 splits into the six-bit groups 0, 15, 61,
  // 34, which are "AP9i".
  EXPECT_EQ(j["body"], "AP9i");
  EXPECT_EQ(j["headers"], json::parse(R"([["A","1"],["B",""]])"));
  Download back = j.get<Download>();
  // Compares JSON, not records: segments are held by shared_ptr, so the copy has other addresses
  // even when the contents are equal.
  EXPECT_EQ(json(back), j);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The full list in order, so an added, dropped or moved key fails here.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id",        "kind",      "url",       "finalUrl", "name",      "dir",
                      "size",      "done",      "status",    "error",    "errorCode", "errorArgs",
                      "added",     "finished",  "resumable", "probed",   "category",  "referer",
                      "cookies",   "userAgent", "headers",   "method",   "body",      "mime",
                      "validator", "segments",  "elapsed",   "infoHash", "magnet",    "torrentFile",
                      "files",     "uploaded"}));
}

TEST(DownloadJSON, readingIsStrictAboutTypes) {
  // Each text breaks one rule: a string or a fraction for an integer, a number for a bool or a
  // header value, base64 that cannot be decoded, a string as segment start, an object for an
  // array, and a record that is no object.
  for (const char* text : {R"({"size": "10"})", R"({"size": 1.5})", R"({"resumable": 1})",
                           R"({"headers": [["a", 1]]})", R"({"body": "a"})",
                           R"({"segments": [{"s": "0"}]})", R"({"files": {}})", R"("x")"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(json::parse(text).get<Download>(), json::exception);
  }
  // The lenient side of reading: an unknown key is ignored, null counts as absent, and a null
  // segment is dropped, so the list never holds an empty pointer from it.
  Download d = json::parse(R"({"id": "a", "unknown": [1], "url": null, "segments": [null]})")
                   .get<Download>();
  EXPECT_EQ(d.ID, "a");
  EXPECT_TRUE(d.Segments.empty());
}

TEST(AddRequestJSON, readsTheBridgeForm) {
  // The body arrives as base64, "aGk=" for "hi", and an empty torrentData is accepted.
  auto r = json::parse(R"({"url": "http://a/b", "headers": [["X", "1"]], "method": "post",
                          "body": "aGk=", "paused": true, "torrentData": "", "wanted": [true, false]})")
               .get<AddRequest>();
  EXPECT_EQ(r.URL, "http://a/b");
  EXPECT_EQ(r.Headers, (std::vector<Header>{{"X", "1"}}));
  EXPECT_EQ(r.Body, "hi");
  EXPECT_TRUE(r.Paused);
  EXPECT_EQ(r.Wanted, (std::vector<bool>{true, false}));
}

TEST(ViewJSON, liveAndDetailHaveTheirKeys) {
  Live l;
  l.Items.push_back(View{.ID = "a", .Kind = "http", .Segments = {{0, 10, 5, true}}});
  l.Point = {3, 4, 5};
  l.Total = {7, 8};
  json j = l;
  EXPECT_EQ(j["point"], json::parse(R"({"t":3,"i":4,"o":5})"));
  EXPECT_EQ(j["total"], json::parse(R"({"down":7,"up":8})"));
  EXPECT_EQ(j["items"][0]["segments"][0], json::parse(R"({"s":0,"e":10,"d":5,"a":true})"));
  // Empty phase and files are omitted, but an unknown eta is written as -1, so a reader finds that
  // key even when there is no estimate.
  EXPECT_FALSE(j["items"][0].contains("phase"));
  EXPECT_FALSE(j["items"][0].contains("files"));
  EXPECT_EQ(j["items"][0]["eta"], -1);

  json dj = Detail{.View = View{.ID = "a"}, .Hist = {{1, 2, 3}}};
  // The view's fields sit at the top level beside hist, not in a nested object, and still come
  // first.
  EXPECT_EQ(dj["id"], "a");
  EXPECT_EQ(dj["hist"], json::parse(R"([{"t":1,"i":2,"o":3}])"));
  EXPECT_EQ(dj.begin().key(), "id");
}

class ViewTest : public testing::TempDirTest {
 protected:
  // The view of a record as the manager loads it from its list.
  View viewOf(Download d) {
    // The record goes through a real list file, so the view reflects loading as well as
    // conversion. The manager is never started, and as a temporary it lives until the returned
    // View has been built. An id it does not know makes value() throw.
    testing::ListFile list(path("dl"));
    std::string id = list.add(std::move(d));
    list.write(path("data"));
    return Manager::New({.dataDir = path("data")})->ViewOf(id).value();
  }
};

TEST_F(ViewTest, torrentsShowTheirMagnetLinkAndBitTorrentAsHost) {
  View v = viewOf({.Kind = "torrent",
                   .URL = "",
                   .Name = "n",
                   .Dir = "/d",
                   .Magnet = "magnet:?xt=urn:btih:abc",
                   .TorrentFile = "/t/abc.torrent",
                   .Files = {{"n/a", 1, 0, true}}});
  // With an empty URL the magnet link stands in for it.
  EXPECT_EQ(v.URL, "magnet:?xt=urn:btih:abc");
  EXPECT_EQ(v.Host, "BitTorrent");
  EXPECT_EQ(v.Files.size(), 1u);
  EXPECT_EQ(v.Path, "/d/n");
}

TEST_F(ViewTest, hostDropsPortAndIPv6Brackets) {
  struct Case {
    std::string url, host;
  };
  // The cases cover a port (with the host's letter case kept), a bracketed IPv6 address, a user
  // and password, and text that is no link, which gives an empty host.
  for (const auto& c : std::vector<Case>{{"http://Example.test:8080/a", "Example.test"},
                                         {"https://[::1]:443/x", "::1"},
                                         {"http://user:pw@h.test/", "h.test"},
                                         {"::not a link", ""}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(viewOf({.Kind = "http", .URL = c.url, .Name = "f"}).Host, c.host);
  }
}

TEST_F(ViewTest, segmentsArePartOfATransferOnlyWhileItsTaskRuns) {
  testing::ListFile list(path("dl"));
  std::string id = list.add({.Name = "f",
                             .Size = 20,
                             .Probed = true,
                             .Segments = {std::make_shared<Segment>(Segment{0, 10, 3}),
                                          std::make_shared<Segment>(Segment{10, 20, 0})}});
  list.write(path("data"));
  ManagerOptions o{.dataDir = path("data")};
  // A transfer that works on the first range and leaves it marked busy when it stops.
  o.httpTransfer = [](const Job& job, const Context& ctx) -> Status {
    // The record is changed under the job's lock because the test thread reads views of it at the
    // same time.
    job.locked([](const JobState& s) { s.record().Segments[0]->busy = true; });
    // Waits until sleep returns false, then ends with the context's cause, without clearing busy.
    while (ctx.sleep(std::chrono::hours(1))) {
    }
    return fail(ctx.cause());
  };
  auto m = Manager::New(o);
  m->Start();
  ASSERT_TRUE(testing::eventually([&] { return m->ViewOf(id)->Segments[0].Active; }));
  EXPECT_FALSE(m->ViewOf(id)->Segments[1].Active);
  m->Pause({id});
  // An empty phase shows that the task is gone. The segment is still marked busy then, so the
  // check after it passes only if the view also asks whether a task runs.
  ASSERT_TRUE(testing::eventually([&] { return m->ViewOf(id)->Phase.empty(); }));
  EXPECT_FALSE(m->ViewOf(id)->Segments[0].Active);
}

TEST_F(ViewTest, phaseAndETAFollowTheRunningState) {
  struct Case {
    std::string name;
    Download record;
    int64_t received;  // bytes in the one tick: a speed of 0.4 times this
    std::string phase;
    int64_t eta;
  };
  // In "running", 75 bytes give a speed of 75 * 0.4 = 30, and the expected 3 is (100 - 10) / 30.
  // An unknown size, no speed or nothing left each give -1.
  std::vector<Case> cases = {
      {"paused after a run", {.Name = "paused", .Size = 100, .Done = 10}, 0, "", -1},
      {"running", {.Name = "running", .Size = 100, .Done = 10}, 75, "connecting", 3},
      {"relocating while paused", {.Name = "moving", .Size = 100, .Done = 10}, 0, "moving", -1},
      {"unknown size", {.Name = "unknown", .Size = -1, .Done = 10}, 75, "connecting", -1},
      {"no speed", {.Name = "still", .Size = 100, .Done = 10}, 0, "connecting", -1},
      {"complete", {.Name = "complete", .Size = 100, .Done = 100}, 75, "connecting", -1},
  };
  testing::ListFile list(path("dl"));
  std::vector<std::string> ids;
  for (auto& c : cases) {
    // Only the cases expected to connect start by themselves, four of the six, which is the count
    // awaited after Start.
    if (c.phase != "connecting") c.record.Status = kStatusPaused;
    ids.push_back(list.add(c.record));
    writeFile(path("dl/" + c.record.Name) + kTempSuffix, "x");
  }
  list.write(path("data"));
  // Up to five transfers run at once here, so a limit of 8 keeps any of them from waiting in the
  // queue.
  writeFile(path("data/config.json"), R"({"maxActive": 8})");
  testing::ScriptedTransfer transfer;
  testing::ManualTicks ticks;
  testing::HeldMoves moves;
  auto o = testing::fastOptions(path("data"), transfer);
  // The options must be complete before New receives them, while listen needs the finished manager
  // and comes before Start.
  ticks.drive(o);
  o.movePath = moves.mover();
  auto m = Manager::New(o);
  ticks.listen(*m);
  m->Start();
  ASSERT_TRUE(testing::eventually([&] { return transfer.running() == 4; }));
  // The paused one ran once before.
  m->Resume({ids[0]});
  ASSERT_TRUE(testing::eventually([&] { return transfer.running() == 5; }));
  m->Pause({ids[0]});
  ASSERT_TRUE(testing::eventually([&] { return transfer.running() == 4; }));
  // Relocate blocks while its move is held, so it gets its own thread. Waiting for one held move
  // makes sure the "moving" phase can be seen below.
  std::thread mover([&] { EXPECT_TRUE(m->Relocate({ids[2]}, path("new"))); });
  ASSERT_TRUE(testing::eventually([&] { return moves.waiting() == 1; }));
  for (const auto& c : cases) {
    if (c.received > 0) {
      ASSERT_TRUE(transfer.receive(c.record.Name, c.received));
    }
  }
  // The bytes received above become a speed only through this tick, so it has to come after them
  // and before the views are read.
  ticks.tick(1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    View v = m->ViewOf(ids[i]).value();
    EXPECT_EQ(v.Phase, cases[i].phase);
    EXPECT_EQ(v.ETA, cases[i].eta);
  }
  // Release comes before join, otherwise join would wait for a move that is still held.
  moves.release();
  mover.join();
}

// A wrapped error keeps its code inside its wrapper's; back from the stored form it is the same.
TEST(DownloadJSON, anErrorsCodeAndArgumentsAreKeptBesideItsText) {
  base::Error e = base::Error::wrap(
                      "ошибка сети",
                      base::Error("нет данных от сервера 30s").as("err.stall", {{"seconds", "30"}}))
                      .as("err.network");
  Download d;
  setError(d, e);
  json j = d;
  EXPECT_EQ(j["error"], "ошибка сети: нет данных от сервера 30s");
  EXPECT_EQ(j["errorCode"], "err.network");
  // The wrapped error becomes the "text" argument of its wrapper, as an object with its own code
  // and args, so both levels can be rebuilt.
  EXPECT_EQ(j["errorArgs"],
            (json{{"text", {{"code", "err.stall"}, {"args", {{"seconds", "30"}}}}}}));
  // Rebuilding from the three stored fields must give the same full message as well as the nested
  // cause.
  base::Error back = storedError(d.Error, d.ErrorCode, d.ErrorArgs);
  EXPECT_EQ(back.message, e.message);
  EXPECT_EQ(back.key, "err.network");
  ASSERT_TRUE(back.cause);
  EXPECT_EQ(back.cause->key, "err.stall");
  ASSERT_EQ(back.cause->args.size(), 1u);
  EXPECT_EQ(back.cause->args[0].value, "30");

  // A record stored before codes reads with none, and writes none.
  Download old = json{{"id", "x"}, {"error", "сервер не отвечает"}}.get<Download>();
  EXPECT_EQ(old.ErrorCode, "");
  EXPECT_FALSE(json(old).contains("errorCode"));
  EXPECT_EQ(storedError(old.Error, old.ErrorCode, old.ErrorArgs).key, "");
}

// The rows written straight into text read exactly as the library's dump of the same views.
TEST(DownloadJSON, rowsWrittenAsTextMatchTheLibrarysDump) {
  std::vector<View> views(6);
  views[0] = View{
      .ID = "a1", .Kind = "http", .Name = "plain.bin", .Status = "done", .Size = 10, .Done = 10};
  views[1].Name = "quote \" back\\slash \b\f\n\r\t \x01 \x1f \x7f";
  views[2].Name = "Видео — ünïcode 🎉";
  views[2].Error = "ошибка сети";
  views[2].ErrorCode = "err.network";
  views[2].ErrorArgs = {{"text", "Видео \x01"}};
  // 0xff and 0xfe never occur in UTF-8, and e2 82 is a three-byte sequence cut short. A strict
  // dump would throw on these, hence the replace handler in the comparisons.
  views[3].Name = std::string("bad \xff\xfe utf-8 \xe2\x82");
  views[3].Referer = "http://r.example/";
  views[4].Phase = "connecting";
  views[4].RetryAt = 1700000000;
  views[4].ETA = -1;
  views[4].Size = kMaxRecordBytes;
  // The largest 64-bit unsigned value, which would come out negative if it were written through a
  // signed type.
  views[4].Rev = 18446744073709551615u;
  views[5].Segments = {SegView{0, 100, 50, true}};
  views[5].Files = {TFile{"a/b", 5, 2, true}};
  for (const auto& v : views) {
    std::string out;
    appendJSON(out, v);
    EXPECT_EQ(out, json(v).dump(-1, ' ', false, json::error_handler_t::replace)) << v.Name;
  }
  EXPECT_EQ(toJSONText(views), json(views).dump(-1, ' ', false, json::error_handler_t::replace));
  EXPECT_EQ(toJSONText({}), "[]");
}

}  // namespace
}  // namespace engine
