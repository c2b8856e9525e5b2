/*
 * Drives a Manager through its public operations and checks statuses, files on disk and reported
 * errors, with a scripted transfer doing the downloads' work. The fixture writes the settings, a
 * test may write a prepared list, and only then is the manager created, since that is when both
 * are loaded. Scripts and callbacks are set before the download they concern can run. What an
 * operation does itself is checked right after the call; what happens on another task is awaited
 * with eventually. Saved state is read back from the data folder after Close or SetConfig.
 */
#include "engine/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "engine/fsutil.h"
#include "engine/proxy.h"
#include "engine/url.h"
#include "testing/faketorrent.h"
#include "testing/heldmoves.h"
#include "testing/records.h"
#include "testing/scriptedtransfer.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

using testing::eventually;
using testing::ListFile;
using testing::ScriptedTransfer;
using Mode = ScriptedTransfer::Mode;

// The state files and the downloaded files get separate folders, so a test can tell what the
// engine wrote about a download from the download's own files.
class ManagerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dataDir = path("data");
    downloads = path("dl");
  }

  // Writes "config.json" anew on each call, because New reads the settings; a second call in one
  // test therefore discards settings saved by the first manager but leaves "downloads.json" as it
  // was. The adjust function runs last, so it can replace whatever the fast options set, the
  // transfer included. Start is left to the test.
  std::unique_ptr<Manager> open(int64_t maxActive = 4, bool sortByCategory = false,
                                std::function<void(ManagerOptions&)> adjust = nullptr) {
    writeFile(dataDir + "/config.json", json{{"downloadDir", downloads},
                                             {"maxActive", maxActive},
                                             {"sortByCategory", sortByCategory}}
                                            .dump());
    auto o = testing::fastOptions(dataDir, transfer);
    if (adjust) adjust(o);
    return Manager::New(o);
  }

  // The last part of the link becomes the download's name, and the scripted transfer finds its
  // script by that name, so a script set for "a.bin" applies to add(m, "a.bin"). The error text is
  // evaluated only when the expectation fails.
  std::string add(Manager& m, const std::string& name, bool paused = false) {
    AddRequest r;
    r.URL = "http://example.test/" + name;
    r.Paused = paused;
    auto res = m.Add(r);
    EXPECT_TRUE(res.has_value()) << res.error().message;
    return (*res);
  }

  // For an unknown ID value() throws, which fails the test instead of comparing against a made-up
  // status.
  std::string status(Manager& m, const std::string& id) { return m.ViewOf(id).value().Status; }
  static std::vector<std::string> order(Manager& m) {
    std::vector<std::string> ids;
    for (const auto& v : m.List()) ids.push_back(v.ID);
    return ids;
  }
  // Closes the manager; true when that wrote the list (it had changes to save).
  bool closeWrites(Manager& m) {
    // Compares the whole text before and after, so writing identical bytes counts as no write. The
    // callers do not start the manager: its save task could write the change before this first
    // read, and Close would then have nothing left to save.
    const std::string before = readFile(dataDir + "/downloads.json");
    EXPECT_TRUE(m.Close());
    return readFile(dataDir + "/downloads.json") != before;
  }

  ScriptedTransfer transfer;  // outlives the managers of each test
  std::string dataDir;
  std::string downloads;
};

// With six downloads and four slots, f0 to f3 run while f4 and f5 wait; freeing one slot must move
// up f4 and leave f5 queued.
TEST_F(ManagerTest, startsQueuedDownloadsUpToTheActiveLimitInQueueOrder) {
  auto m = open(4);
  std::vector<std::string> ids;
  for (int i = 0; i < 6; ++i)
    ids.push_back(add(*m, std::string("f").append(std::to_string(i)) + ".bin"));
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 4; }));
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(status(*m, ids[i]), i < 4 ? kStatusActive : kStatusQueued) << i;

  // The slot of a paused download goes to the fifth once its task has ended.
  m->Pause({ids[1]});
  // The paused status is visible as soon as Pause returns, while the cancelled task may still be
  // ending. The slot becomes free only with that end, which is why the next check waits.
  EXPECT_EQ(status(*m, ids[1]), kStatusPaused);
  ASSERT_TRUE(eventually([&] { return status(*m, ids[4]) == kStatusActive; }));
  EXPECT_EQ(status(*m, ids[5]), kStatusQueued);
  // A download can be active before its own task has entered the transfer, so the fifth start is
  // awaited separately from the status.
  ASSERT_TRUE(eventually([&] { return transfer.started().size() == 5; }));
  // The transfers start on tasks of their own, so their order is not fixed; what counts is that
  // f5.bin is not among them.
  EXPECT_THAT(transfer.started(),
              ::testing::UnorderedElementsAre("f0.bin", "f1.bin", "f2.bin", "f3.bin", "f4.bin"));
}

TEST_F(ManagerTest, aTransferThatThrowsFailsOnlyItsOwnDownload) {
  transfer.set("boom.bin", {Mode::Throw, "bad state"});
  transfer.set("next.bin", {Mode::Succeed});
  auto m = open();
  std::string boom = add(*m, "boom.bin");
  std::string next = add(*m, "next.bin");
  m->Start();
  ASSERT_TRUE(eventually([&] { return status(*m, next) == kStatusDone; }));
  ASSERT_TRUE(eventually([&] { return status(*m, boom) == kStatusError; }));
  EXPECT_EQ(m->ViewOf(boom).value().Error, "внутренняя ошибка: bad state");
}

TEST_F(ManagerTest, runTurnsTheTransferOutcomeIntoAStatusAndReportsItWithoutTheLock) {
  transfer.set("ok.bin", {Mode::Succeed});
  transfer.set("bad.bin", {Mode::Fail, "ошибка сервера: 404"});
  auto m = open();
  // Guards the two vectors, which are filled from the tasks of different downloads and read by the
  // test's thread.
  std::mutex mu;
  std::vector<std::string> finished, failed;
  // The callbacks call back into the manager: this deadlocks if a lock is still held.
  m->OnFinished = [&](const View& v) {
    std::lock_guard lk(mu);
    finished.push_back(v.Name + ":" + m->ViewOf(v.ID).value().Status);
  };
  // Both callbacks are in place before the first add, because a free slot can start a download on
  // Add, ahead of Start.
  m->OnFailed = [&](const View& v) {
    std::lock_guard lk(mu);
    failed.push_back(v.Name + ":" + v.Error + ":" + std::to_string(m->List().size()));
  };
  std::string ok = add(*m, "ok.bin");
  std::string bad = add(*m, "bad.bin");
  m->Start();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return finished.size() == 1 && failed.size() == 1;
  }));
  EXPECT_EQ(finished[0], "ok.bin:done");
  // The parts are the name, the error and the length of the list: 2, since neither a finished nor
  // a failed download leaves the list.
  EXPECT_EQ(failed[0], "bad.bin:ошибка сервера: 404:2");
  auto v = m->ViewOf(bad).value();
  EXPECT_EQ(v.Status, kStatusError);
  EXPECT_EQ(v.Error, "ошибка сервера: 404");
  EXPECT_EQ(v.Phase, "");
  EXPECT_EQ(v.Speed, 0);

  // Resuming a failed download clears its error and runs it again.
  transfer.set("bad.bin", {Mode::Block});
  // The script has to change before this call: a free slot starts the download again at once, and
  // the Fail mode would end it in the same error.
  m->Resume({bad});
  ASSERT_TRUE(eventually([&] { return status(*m, bad) == kStatusActive; }));
  EXPECT_EQ(m->ViewOf(bad).value().Error, "");
  EXPECT_EQ(m->ViewOf(bad).value().Phase, kPhaseConnecting);
}

TEST_F(ManagerTest, pausedDownloadIsNotReportedWhenItsTaskEnds) {
  auto m = open();
  std::atomic<int> reports{0};
  // One function is copied into both callbacks, and each copy counts into the same variable, so a
  // report of either kind is noticed.
  m->OnFinished = m->OnFailed = [&](const View&) { ++reports; };
  std::string id = add(*m, "a.bin");
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  m->Pause({id});
  ASSERT_TRUE(eventually([&] { return transfer.running() == 0; }));
  // The transfer's count can fall before the manager has dealt with the outcome. Waiting for the
  // empty phase as well keeps the counter from being read too early, when a wrong report might
  // still be on its way.
  ASSERT_TRUE(eventually([&] { return !m->ViewOf(id).value().Phase.size(); }));
  EXPECT_EQ(status(*m, id), kStatusPaused);
  EXPECT_EQ(reports, 0);
}

TEST_F(ManagerTest, addRefusesLinksItCannotServe) {
  ListFile(downloads).write(dataDir);  // an empty list on disk
  auto m = open();
  // The cases cover a foreign scheme, missing hosts, a missing scheme and plain text. The magnet
  // links, in either letter case, get the same answer, as they do from a manager without a
  // BitTorrent side.
  for (const char* link : {"ftp://example.test/a.zip", "http://", "http:///path", "example.test/a",
                           "not a link", "magnet:?xt=urn:btih:abc", "MAGNET:?xt=urn:btih:abc"}) {
    SCOPED_TRACE(link);
    AddRequest r;
    r.URL = link;
    auto res = m->Add(r);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message, kBadScheme);
  }
  EXPECT_TRUE(m->List().empty());
  // A refused link must not count as a change to the list, or closing would write the file for
  // nothing.
  EXPECT_FALSE(closeWrites(*m));
}

TEST_F(ManagerTest, addBuildsTheRecordFromTheRequest) {
  // The first three fields go into the request; the want fields are what the record must hold.
  struct Case {
    std::string url, name, method;
    std::string wantName, wantCategory, wantMethod;
  };
  // The first link is trimmed, its upper-case ending still gives "video", and "get" is stored as
  // an empty method. In the second the given name wins over "b" from the link, and its "?" becomes
  // "_". A link without a file name gives "download", and "%20" in a name is decoded to a space.
  std::vector<Case> cases = {
      {"  https://example.test/media/Movie.MKV  ", "", "get", "Movie.MKV", "video", ""},
      {"http://example.test/a/b?x=1", "report?.pdf", "post", "report_.pdf", "document", "POST"},
      {"http://example.test/", "", "", "download", "other", ""},
      {"http://example.test/dir/na%20me.zip", "", "Post", "na me.zip", "archive", "POST"},
  };
  auto m = open(4, /*sortByCategory=*/true);
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    AddRequest r;
    r.URL = c.url;
    r.Name = c.name;
    r.Method = c.method;
    r.Referer = "http://example.test/page";
    r.Headers = {{"X-A", "1"}};
    // The length is given explicitly because a string built from the bare literal would end at the
    // zero byte after "a". The body must come back from the saved list with all three bytes.
    r.Body = std::string("a\0b", 3);
    // A paused download takes no slot, so no transfer alters the record before it is compared
    // below.
    r.Paused = true;
    auto res = m->Add(r);
    ASSERT_TRUE(res.has_value());
    EXPECT_THAT((*res), ::testing::MatchesRegex("[0-9a-f]{12}"));
    ids.push_back(*res);
  }
  // A folder given by the request wins over the category folder.
  AddRequest r;
  r.URL = "http://example.test/x.mp3";
  r.Dir = path("elsewhere");
  auto res = m->Add(r);
  auto v = m->ViewOf(*res).value();
  EXPECT_EQ(v.Dir, path("elsewhere"));
  EXPECT_EQ(v.Status, kStatusActive);  // a free slot starts it at once
  EXPECT_EQ(m->List().back().ID, (*res));

  // A relative folder is made absolute here: the record must not follow the next start's
  // working folder (and the state file refuses relative folders).
  r.Dir = "relative/sub";
  EXPECT_EQ(m->ViewOf(m->Add(r).value())->Dir,
            (std::filesystem::current_path() / "relative/sub").string());

  // The records as the list keeps them.
  ASSERT_TRUE(m->Close());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.url);
    auto d = testing::savedRecord(dataDir, ids[i]);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->Kind, kKindHTTP);
    EXPECT_EQ(d->URL, trimSpace(c.url));
    EXPECT_EQ(d->Name, c.wantName);
    EXPECT_EQ(d->Category, c.wantCategory);
    EXPECT_EQ(d->Method, c.wantMethod);
    EXPECT_EQ(d->Dir, downloads + "/" + categoryFolder(c.wantCategory));
    // -1 stands for a size not known yet; Add does not ask the server for it.
    EXPECT_EQ(d->Size, -1);
    EXPECT_EQ(d->Status, kStatusPaused);
    EXPECT_EQ(d->Referer, "http://example.test/page");
    EXPECT_EQ(d->Headers, (std::vector<Header>{{"X-A", "1"}}));
    EXPECT_EQ(d->Body, std::string("a\0b", 3));
  }
}

TEST_F(ManagerTest, moveSwapsNeighboursAndIgnoresMovesPastTheEnds) {
  ListFile list(downloads);
  std::string a = list.add({.Name = "a", .Status = kStatusPaused});
  std::string b = list.add({.Name = "b", .Status = kStatusPaused});
  std::string c = list.add({.Name = "c", .Status = kStatusPaused});
  list.write(dataDir);
  auto m = open();
  // The first download has no neighbour before it and the last none after it, so both calls must
  // leave the order alone.
  m->Move(a, -1);
  m->Move(c, +1);
  m->Move("unknown", 1);
  EXPECT_EQ(order(*m), (std::vector<std::string>{a, b, c}));
  EXPECT_FALSE(closeWrites(*m));  // nothing changed

  // The right side runs first, so the new manager loads the list while the old one still exists.
  // That one was closed by closeWrites and does not close a second time when it is destroyed.
  m = open();
  m->Move(c, -1);
  EXPECT_EQ(order(*m), (std::vector<std::string>{a, c, b}));
  EXPECT_TRUE(closeWrites(*m));
  std::vector<std::string> saved;
  for (const auto& d : testing::savedList(dataDir)) saved.push_back(d.ID);
  EXPECT_EQ(saved, (std::vector<std::string>{a, c, b}));
}

TEST_F(ManagerTest, pauseAndResumeFollowTheStatusTable) {
  // Counts how often the fake torrent is taken out of the client. It is declared before the
  // manager because the torrent keeps a pointer to it.
  std::atomic<int> drops{0};
  ListFile list(downloads);
  std::string done = list.add({.Name = "d", .Status = kStatusDone});
  std::string seeding = list.add({.Kind = kKindTorrent, .Name = "s"});
  std::string moving = list.add({.Name = "m", .Status = kStatusPaused});
  list.write(dataDir);
  // Gives Relocate a file to move, so that the held mover is called and the download stays in the
  // middle of its move.
  writeFile(downloads + "/m" + kTempSuffix, "partial");
  transfer.set("s", {.mode = Mode::Seed,
                     .torrent = std::make_shared<testing::FakeTorrent>(
                         &drops, 100, 50, PeerCounts{.peers = 3, .seeds = 2})});
  // Declared before the manager so that it outlives the tasks and calls that use its mover.
  testing::HeldMoves moves;
  auto m = open(4, false, [&](ManagerOptions& o) { o.movePath = moves.mover(); });
  m->Start();
  ASSERT_TRUE(eventually([&] {
    auto v = m->ViewOf(seeding).value();
    return v.Status == kStatusSeeding && v.Peers == 3 && v.UpSpeed > 0;
  }));
  // Relocate returns only when the files are handled, and the mover holds them, so the call needs
  // a thread of its own.
  std::thread mover([&] { EXPECT_TRUE(m->Relocate({moving}, path("elsewhere"))); });
  ASSERT_TRUE(eventually([&] { return moves.waiting() == 1; }));

  // Pausing a seeding torrent ends it done and takes it out of the client.
  m->Pause({seeding, "unknown"});
  // No waiting here: the status, the drop from the client and the cleared peer figures are all
  // part of the Pause call.
  auto s = m->ViewOf(seeding).value();
  EXPECT_EQ(s.Status, kStatusDone);
  EXPECT_EQ(drops, 1);
  EXPECT_EQ(s.Peers + s.Seeds, 0);
  EXPECT_EQ(s.UpSpeed, 0);
  // Neither a finished download nor one whose files are moving resumes.
  m->Resume({done, moving});
  EXPECT_EQ(status(*m, done), kStatusDone);
  EXPECT_EQ(status(*m, moving), kStatusPaused);
  // Must come before the join: until the move is released Relocate does not return, and the join
  // would wait forever.
  moves.release();
  mover.join();
}

TEST_F(ManagerTest, pauseAllAndResumeAllCoverTheWholeQueue) {
  // With one slot only a can run, which makes the queue order visible after ResumeAll.
  auto m = open(1);
  std::string a = add(*m, "a"), b = add(*m, "b"), c = add(*m, "c", true);
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  m->PauseAll();
  for (const auto& id : {a, b, c}) EXPECT_EQ(status(*m, id), kStatusPaused);
  // Waits until the cancelled task of a has left the transfer before everything is resumed.
  ASSERT_TRUE(eventually([&] { return transfer.running() == 0; }));
  m->ResumeAll();
  ASSERT_TRUE(eventually([&] { return status(*m, a) == kStatusActive; }));
  EXPECT_EQ(status(*m, b), kStatusQueued);
  // c was added paused, not stopped by PauseAll, yet ResumeAll queues it too.
  EXPECT_EQ(status(*m, c), kStatusQueued);
}

TEST_F(ManagerTest, removeWaitsForTheTaskBeforeDeletingTheFiles) {
  auto m = open();
  std::string file = downloads + "/big.iso";
  std::atomic<bool> filesWereThereAtCancel{false};
  // The hook runs as the transfer is cancelled. Its pause gives a deletion that did not wait for
  // the task time to happen, so the check after it would find a file missing.
  transfer.set("big.iso", {Mode::Block, "", [&] {
                             // The task is still ending: nothing may be deleted yet.
                             std::this_thread::sleep_for(std::chrono::milliseconds(50));
                             filesWereThereAtCancel =
                                 pathExists(file) && pathExists(file + kTempSuffix);
                           }});
  writeFile(file, "old");
  writeFile(file + kTempSuffix, "partial");
  std::string id = add(*m, "big.iso");
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  m->Remove({id}, true);
  // The list is already empty although the task is still ending; only the files are left to the
  // background.
  EXPECT_TRUE(m->List().empty());
  EXPECT_FALSE(m->ViewOf(id).has_value());
  ASSERT_TRUE(eventually([&] { return !pathExists(file) && !pathExists(file + kTempSuffix); }));
  // The files disappear only after the task has ended, and so after the hook has stored its
  // answer.
  EXPECT_TRUE(filesWereThereAtCancel);
}

TEST_F(ManagerTest, removeDeletesOnlyWhatBelongsToTheDownload) {
  ListFile list(downloads);
  // HTTP without delete-files: the temporary file goes, the finished file stays.
  writeFile(downloads + "/keep.txt", "x");
  writeFile(downloads + "/keep.txt" + kTempSuffix, "x");
  std::string http = list.add({.Name = "keep.txt", .Status = kStatusPaused});
  // A torrent with delete-files: its saved torrent file and its folder go.
  writeFile(downloads + "/show/e1.mkv", "x");
  writeFile(dataDir + "/torrents/abc.torrent", "x");
  // This one is removed without its files, so the saved torrent file goes while the folder "show"
  // stays. The later torrent of the same name is removed with its files and takes the folder
  // along.
  std::string torrent = list.add({.Kind = kKindTorrent,
                                  .Name = "show",
                                  .Status = kStatusPaused,
                                  .TorrentFile = dataDir + "/torrents/abc.torrent"});
  // A torrent whose name leads out of its folder deletes nothing there, nor a torrent file
  // outside the data folder's "torrents". No list holds such a name: its transfer gives it.
  writeFile(path("outside/precious"), "x");
  writeFile(path("outside/list.torrent"), "x");
  std::string escaping = list.add(
      {.Kind = kKindTorrent, .Name = "escaping", .TorrentFile = path("outside/list.torrent")});
  // The name is changed by the running transfer, after loading. Under the download folder "dl",
  // "../outside" leads to the test's own "outside" folder.
  transfer.set("escaping", {.edit = [](Download& d) { d.Name = "../outside"; }});
  std::string torrent2 = list.add({.Kind = kKindTorrent, .Name = "show"});
  // Nor does an HTTP download whose name leads out of its folder, with or without its files.
  writeFile(path("outside/file.bin"), "x");
  writeFile(path("outside/file.bin") + kTempSuffix, "x");
  writeFile(path("outside/kept.bin") + kTempSuffix, "x");
  std::string httpOut = list.add({.Name = "out.bin"});
  transfer.set("out.bin", {.edit = [](Download& d) { d.Name = "../outside/file.bin"; }});
  std::string httpOutKept = list.add({.Name = "kept.bin"});
  transfer.set("kept.bin", {.edit = [](Download& d) { d.Name = "../outside/kept.bin"; }});
  list.write(dataDir);
  auto m = open();
  m->Start();
  // The two downloads listed as paused stay stopped; the other four fill the four slots exactly.
  ASSERT_TRUE(eventually([&] { return transfer.running() == 4; }));
  // The edits happen on the downloads' tasks, so the new names must be visible before Remove is
  // tried on them.
  ASSERT_TRUE(eventually([&] {
    return m->ViewOf(escaping)->Name == "../outside" &&
           m->ViewOf(httpOut)->Name == "../outside/file.bin" &&
           m->ViewOf(httpOutKept)->Name == "../outside/kept.bin";
  }));

  m->Remove({http, torrent, escaping}, false);
  ASSERT_TRUE(eventually([&] { return !pathExists(downloads + "/keep.txt" + kTempSuffix); }));
  ASSERT_TRUE(eventually([&] { return !pathExists(dataDir + "/torrents/abc.torrent"); }));
  EXPECT_TRUE(pathExists(downloads + "/keep.txt"));
  EXPECT_TRUE(pathExists(downloads + "/show/e1.mkv"));

  m->Remove({httpOutKept}, false);
  m->Remove({torrent2, escaping, httpOut}, true);
  ASSERT_TRUE(eventually([&] { return !pathExists(downloads + "/show"); }));
  m.reset();  // waits for the deletion task
  // That something was not deleted cannot be awaited, so this is checked only after the manager
  // has ended its tasks. The names spell out the temporary suffix.
  for (const char* kept : {"outside/precious", "outside/list.torrent", "outside/file.bin",
                           "outside/file.bin.ostreldl", "outside/kept.bin.ostreldl"}) {
    EXPECT_TRUE(pathExists(path(kept))) << kept;
  }
}

TEST_F(ManagerTest, setURLChecksTheLinkAndTheDownload) {
  ListFile list(downloads);
  // A half-fetched download: one segment from 0 to 100 with 40 bytes done. The values must survive
  // the change of link.
  Download stopped{.URL = "http://old.test/s.bin",
                   .Name = "s.bin",
                   .Size = 100,
                   .Status = kStatusPaused,
                   .Probed = true};
  stopped.Segments = {std::make_shared<Segment>(Segment{0, 100, 40})};
  std::string paused = list.add(stopped);
  std::string torrent = list.add({.Kind = kKindTorrent, .Name = "t", .Status = kStatusPaused});
  list.write(dataDir);
  auto m = open();
  std::string running = add(*m, "r.bin");
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));

  struct Case {
    std::string id, link, want;
  };
  // A torrent is answered like an unknown ID, because only HTTP downloads have a link to replace.
  // The running download is given a valid link, so that its state alone causes the refusal.
  for (const auto& c :
       std::vector<Case>{{paused, "ftp://x.test/a", "неверная ссылка"},
                         {paused, "::", "неверная ссылка"},
                         {"nope", "http://x.test/a", "загрузка не найдена"},
                         {torrent, "http://x.test/a", "загрузка не найдена"},
                         {running, "http://x.test/a", "сначала остановите загрузку"}}) {
    SCOPED_TRACE(c.link + " " + c.want);
    auto res = m->SetURL(c.id, c.link);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().message, c.want);
  }
  // The link is trimmed before it is stored, and it may change both host and scheme.
  ASSERT_TRUE(m->SetURL(paused, "  https://new.test/s.bin  "));
  // The new link keeps what was fetched so far.
  auto v = m->ViewOf(paused).value();
  EXPECT_EQ(v.URL, "https://new.test/s.bin");
  EXPECT_TRUE(v.Probed);
  ASSERT_EQ(v.Segments.size(), 1u);
  EXPECT_EQ(v.Segments[0].Done, 40);
}

TEST_F(ManagerTest, pathPointsAtTheTemporaryFileUntilTheDownloadIsDone) {
  ListFile list(downloads);
  std::string id = list.add({.Name = "f.zip", .Status = kStatusPaused});
  list.write(dataDir);
  auto m = open();
  // With neither file on disk the final name is returned, still marked as unfinished.
  EXPECT_EQ(m->Path(id), (FileRef{downloads + "/f.zip", false}));
  writeFile(downloads + "/f.zip" + kTempSuffix, "x");
  EXPECT_EQ(m->Path(id), (FileRef{downloads + "/f.zip" + kTempSuffix, false}));
  // Done, even with a temporary file left beside it.
  transfer.set("f.zip", {Mode::Succeed});
  // The manager was never started; Resume itself puts the download into a free slot.
  m->Resume({id});
  ASSERT_TRUE(eventually([&] { return status(*m, id) == kStatusDone; }));
  EXPECT_EQ(m->Path(id), (FileRef{downloads + "/f.zip", true}));
  EXPECT_EQ(m->Path("unknown"), std::nullopt);
}

TEST_F(ManagerTest, closeIsBoundedAndActiveDownloadsContinueAtTheNextStart) {
  transfer.set("stuck.bin", {Mode::Stubborn});
  std::string stuck, other, queued;
  {
    auto m = open(2);
    stuck = add(*m, "stuck.bin");
    other = add(*m, "other.bin");
    queued = add(*m, "queued.bin");
    m->Start();
    ASSERT_TRUE(eventually([&] { return transfer.running() == 2; }));
    // Two downloads run, but only the stubborn one ignores its cancellation, so Close should use
    // up its wait just once.
    auto t0 = std::chrono::steady_clock::now();
    m->Close();
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(2));  // one closeWait (200 ms), not forever
    transfer.release();                        // lets the destructor join the stuck task
  }
  // Read after the block, when the first manager is gone. The two cancelled downloads are still
  // saved as "active", which is how the next start knows to continue them.
  json saved = json::parse(readFile(dataDir + "/downloads.json"));
  ASSERT_EQ(saved["items"].size(), 3u);
  EXPECT_EQ(saved["items"][0]["status"], kStatusActive);
  EXPECT_EQ(saved["items"][1]["status"], kStatusActive);
  EXPECT_EQ(saved["items"][2]["status"], kStatusQueued);

  transfer.set("stuck.bin", {Mode::Block});
  auto m = open(2);
  // Loading turns "active" into "queued", since no task runs yet. Start then gives the two slots
  // to the first two in the order of the list.
  EXPECT_EQ(status(*m, stuck), kStatusQueued);
  m->Start();
  ASSERT_TRUE(eventually(
      [&] { return status(*m, stuck) == kStatusActive && status(*m, other) == kStatusActive; }));
  EXPECT_EQ(status(*m, queued), kStatusQueued);
}

TEST_F(ManagerTest, setConfigAppliesLimitsSchedulesAndSaves) {
  // The speed limits as the downloads' tasks get them.
  std::mutex mu;
  // These point at the manager's own buckets, so a limit changed by SetConfig shows through them
  // without a new start. They are declared before the manager because its tasks write to them.
  const TokenBucket* down = nullptr;
  const TokenBucket* up = nullptr;
  auto m = open(1, false, [&](ManagerOptions& o) {
    // The capture copies the scripted transfer before the assignment replaces it, so the wrapper
    // calls the original and not itself.
    o.httpTransfer = [&, scripted = o.httpTransfer](const Job& job, const Context& ctx) {
      {
        // The lock is released before the scripted transfer is called. That call blocks, and
        // holding the lock through it would stop the second download and the reads below.
        std::lock_guard lk(mu);
        down = &job.downLimit();
        up = &job.upLimit();
      }
      return scripted(job, ctx);
    };
  });
  std::string a = add(*m, "a"), b = add(*m, "b");
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));

  Config c = m->CurrentConfig();
  c.MaxActive = 2;
  c.SpeedLimit = 100;
  c.UploadLimit = 0;
  c.Segments = 64;
  c.ProxyPass = "secret";
  ASSERT_TRUE(m->SetConfig(c));
  EXPECT_EQ(status(*m, b), kStatusActive);  // at once, not at the next tick
  {
    std::lock_guard lk(mu);
    ASSERT_NE(down, nullptr);
    // The setting counts in units of 1024 bytes per second: 100 becomes 102400. An upload limit of
    // 0 means no limit, seen as an infinite rate.
    EXPECT_EQ(down->rate(), 102400.0);
    EXPECT_TRUE(std::isinf(up->rate()));
  }
  // Normalising cuts the 64 segments asked for down to 8, so the settings in force can differ from
  // those passed in.
  EXPECT_EQ(m->CurrentConfig().Segments, 8);
  std::string text = readFile(dataDir + "/config.json");
  // The password must not stand in the file as plain text, yet loading the file has to give it
  // back.
  EXPECT_EQ(text.find("secret"), std::string::npos);
  EXPECT_EQ(loadConfig(dataDir + "/config.json").ProxyPass, "secret");
  EXPECT_EQ(loadConfig(dataDir + "/config.json").MaxActive, 2);

  // Lowering the limit stops nothing that runs.
  c.MaxActive = 1;
  ASSERT_TRUE(m->SetConfig(c));
  EXPECT_EQ(status(*m, a), kStatusActive);
  EXPECT_EQ(status(*m, b), kStatusActive);
}

TEST_F(ManagerTest, setConfigReportsAFailedSaveButKeepsTheNewSettings) {
  auto m = open();
  // The settings are first written under this temporary name. A folder there cannot be opened as a
  // file, so the save fails while the rest of the data folder stays writable.
  std::filesystem::create_directories(dataDir + "/config.json.tmp");  // blocks the write
  Config c = m->CurrentConfig();
  c.MaxActive = 7;
  EXPECT_FALSE(m->SetConfig(c));
  EXPECT_EQ(m->CurrentConfig().MaxActive, 7);
}

TEST_F(ManagerTest, theProxyOfTheSettingsIsInForceFromCreationAndAfterEveryChange) {
  // Written by hand instead of through open(), which would replace it with settings that have no
  // proxy. The spaces around the host must be gone from the resulting address.
  writeFile(dataDir + "/config.json",
            R"({"proxyType": "socks5", "proxyHost": " 127.0.0.1 ", "proxyPort": 1080})");
  auto m = Manager::New(testing::fastOptions(dataDir, transfer));
  // The proxy is looked up without naming a manager, so it is shared by the process. It is already
  // set here although Start was not called.
  ASSERT_TRUE(currentProxy());
  EXPECT_EQ(currentProxy()->url(), "socks5://127.0.0.1:1080");
  Config c = m->CurrentConfig();
  c.ProxyType = "";
  ASSERT_TRUE(m->SetConfig(c));
  EXPECT_EQ(currentProxy(), nullptr);
}

TEST(TorrentSettings, onlyPortDHTAndProxyChangesRestartTheClient) {
  Config a = defaultConfig();
  // Normalised first, so each case differs from this base by the one field it changes.
  a.normalize();
  std::vector<std::pair<std::string, std::function<void(Config&)>>> cases = {
      {"speed limit", [](Config& c) { c.SpeedLimit = 5; }},
      {"max active", [](Config& c) { c.MaxActive = 9; }},
      {"torrent port", [](Config& c) { c.TorrentPort = 1; }},
      {"dht", [](Config& c) { c.DHT = false; }},
      {"proxy password", [](Config& c) { c.ProxyPass.assign(1, 'x'); }},
      {"peers direct", [](Config& c) { c.ProxyPeersDirect = true; }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    Config b = a;
    change(b);
    // Only the first two cases expect no restart. The password counts as a change on its own,
    // without the test setting a proxy type.
    bool want = name != "speed limit" && name != "max active";
    EXPECT_EQ(torrentSettingsChanged(a, b), want);
  }
}

}  // namespace
}  // namespace engine
