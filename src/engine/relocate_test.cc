/*
 * Checks how downloads and their files are moved to another folder, on two levels: movePath and
 * copyFile called directly, and Manager::Relocate run over real files in a temporary directory
 * with scripted transfers. A test puts files and list records in place first and then calls
 * open(), which writes the list and starts a manager on it. Results are read back from the disk
 * with snapshot() and from the manager with ViewOf(). To look at a move halfway, a test blocks the
 * ending transfer or holds the file moves, and runs Relocate on a second thread because it returns
 * only when the move is over.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "engine/filemove.h"
#include "engine/fsutil.h"
#include "engine/manager.h"
#include "testing/faketorrent.h"
#include "testing/heldmoves.h"
#include "testing/records.h"
#include "testing/scriptedtransfer.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::ListFile;
using testing::ScriptedTransfer;
using Mode = ScriptedTransfer::Mode;

// Every entry below root: files by content, folders, links and other entries by kind.
std::map<std::string, std::string> snapshot(const std::string& root) {
  // A missing root and an empty folder both give an empty map, so a test that must tell them apart
  // also asks pathExists. An error during the walk ends it quietly with what was collected so far.
  std::map<std::string, std::string> out;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return out;
  for (fs::recursive_directory_iterator i(root, ec), end; !ec && i != end; i.increment(ec)) {
    std::string rel = fs::relative(i->path(), root).string();
    auto st = i->symlink_status();
    if (fs::is_symlink(st)) {
      out[rel] = "link:" + fs::read_symlink(i->path()).string();
    } else if (fs::is_regular_file(st)) {
      // An unreadable file still gets an entry, with "?" as its content, so it is not mistaken for
      // a missing one.
      out[rel] = readFile(i->path().string()).value_or("?");
    } else {
      out[rel] = fs::is_directory(st) ? "<dir>" : "<other>";
    }
  }
  return out;
}

// Fixed content of n bytes that is the same on each call, so copies can be compared. The bytes
// vary with the position: index 0 gives 0, index 1 gives 7919 >> 5 = 247, index 2 gives 494, cut
// to 238. The pattern repeats after 8192 bytes.
std::string bigText(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) >> 5);
  return s;
}

// Uses lstat, so a link is not followed. The zeroed struct makes a missing path yield 0, which
// differs from the modes expected in these tests.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

// Files written by this process may not grow past `bytes` while it lives.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // By default SIGXFSZ kills the process when a write passes the limit. Ignored, the write fails
    // with EFBIG instead, the "File too large" that the tests expect. The signal stays ignored
    // after the limit is gone.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may raise
    // the soft one again without privileges.
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

// Gives each test a download folder "dl", a move target "new" and an empty list of records.
// Neither folder is created here: they appear when a test writes files into them or the manager
// makes them.
class RelocateTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    downloads = path("dl");
    target = path("new");
    list = ListFile(downloads);
  }

  // A manager of the list written so far; its file moves go through `moves` when given.
  std::unique_ptr<Manager> open(int64_t maxActive = 4, testing::HeldMoves* moves = nullptr) {
    // The manager gets only the options, so the list and the configuration have to be on disk
    // under "data" before New and Start.
    list.write(path("data"));
    writeFile(path("data/config.json"),
              json{{"downloadDir", downloads}, {"maxActive", maxActive}}.dump());
    auto o = testing::fastOptions(path("data"), transfer);
    if (moves != nullptr) o.movePath = moves->mover();
    auto m = Manager::New(o);
    m->Start();
    return m;
  }

  // The message of a failed status, or a fixed text for success. error() may only be asked of a
  // failure, and the text makes an unexpected success readable in a failed comparison.
  std::string errorOf(const Status& s) { return s ? std::string("(success)") : s.error().message; }

  // A fixture member outlives the manager, which is a local of the test body, so the transfers can
  // still use the script while the manager shuts down.
  ScriptedTransfer transfer;
  std::string downloads;
  std::string target;
  ListFile list{""};  // the downloads' records; those without a folder get `downloads`
};

TEST_F(RelocateTest, movePathCopiesATreeWhenItCannotRenameAndDeletesTheSourceAfterwards) {
  std::string src = path("a/show");
  writeFile(src + "/e1.txt", "episode one");
  writeFile(src + "/sub/e2.bin", bigText(3 << 20));
  // An empty folder holds no file that would cause its creation at the target, so the copy has to
  // treat it as an entry of its own.
  fs::create_directories(src + "/empty");
  fs::create_symlink("e1.txt", src + "/link");
  ::chmod((src + "/e1.txt").c_str(), 0444);
  ::chmod((src + "/sub/e2.bin").c_str(), 0750);
  // Taken after the modes are set, but it records content and kinds only. Modes and times are
  // therefore compared one by one below.
  auto before = snapshot(src);
  auto mtime = fs::last_write_time(src + "/sub/e2.bin");

  // Source and target share a file system here, where a rename would succeed, so tryRename = false
  // is what forces the copy. The parents "b/deeper" do not exist yet and must be created by the
  // move.
  ASSERT_TRUE(movePath(src, path("b/deeper/show"), /*tryRename=*/false));
  EXPECT_FALSE(pathExists(src));
  EXPECT_EQ(snapshot(path("b/deeper/show")), before);
  // The source had 0444 and the copy gains the owner's write bit: 0444 | 0200 = 0644. The other
  // file's 0750 already has that bit and must arrive unchanged.
  EXPECT_EQ(modeOf(path("b/deeper/show/e1.txt")), 0644u);  // never read-only
  EXPECT_EQ(modeOf(path("b/deeper/show/sub/e2.bin")), 0750u);
  EXPECT_EQ(fs::last_write_time(path("b/deeper/show/sub/e2.bin")), mtime);
}

TEST_F(RelocateTest, aCopyThatFailsLeavesTheSourceWholeAndNoPartialTarget) {
  // One way to make a copy fail: `prepare` adds the obstacle to the source or the target, `want`
  // is the exact message, and `sizeLimit` applies only while movePath runs.
  struct Case {
    std::string name;
    std::function<void(const std::string& src, const std::string& dst)> prepare;
    std::string want;
    rlim_t sizeLimit = RLIM_INFINITY;
  };
  std::vector<Case> cases = {
      {"a FIFO after a copied file",
       [](const std::string& src, const std::string&) {
         // Opening a FIFO for reading normally blocks until a writer comes, so it has to be
         // refused by its kind rather than copied like a file.
         ASSERT_EQ(::mkfifo((src + "/b.fifo").c_str(), 0644), 0);
       },
       "не удалось перенести: «b.fifo» — не обычный файл"},
      {"a file that cannot be written whole",
       [&](const std::string& src, const std::string&) {
         // 2 << 20 is 2 MiB against the case's limit of 1 << 20, 1 MiB, so the write fails midway
         // and a partial file has to be cleaned up.
         writeFile(src + "/big.bin", bigText(2 << 20));
       },
       "не удалось перенести: ошибка записи на диск: File too large", 1 << 20},
      {"a target that exists",
       [&](const std::string&, const std::string& dst) { writeFile(dst + "/theirs", "keep"); },
       "не удалось перенести: не удалось создать папку: File exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = path("src/" + c.name), dst = path("dst/" + c.name);
    writeFile(src + "/a.txt", "first");
    c.prepare(src, dst);
    auto before = snapshot(src);
    auto targetBefore = snapshot(dst);
    Status res;
    {
      // The inner block lifts the limit before the checks, so nothing but the move runs under it.
      FileSizeLimit limit(c.sizeLimit);
      res = movePath(src, dst, /*tryRename=*/false);
    }
    EXPECT_EQ(errorOf(res), c.want);
    EXPECT_EQ(snapshot(src), before);
    EXPECT_EQ(snapshot(dst), targetBefore);
    // snapshot() is empty both for a missing target and for an empty folder left behind. Only this
    // check tells them apart.
    EXPECT_EQ(pathExists(dst), !targetBefore.empty());
  }
  // A single file is never copied over another.
  writeFile(path("one.txt"), "mine");
  writeFile(path("two.txt"), "theirs");
  EXPECT_EQ(errorOf(copyFile(path("one.txt"), path("two.txt"), 0644)),
            "не удалось создать файл: File exists");
  EXPECT_EQ(readFile(path("two.txt")), "theirs");
}

TEST_F(RelocateTest, aRunningDownloadIsStoppedMovedAndQueuedAgain) {
  std::atomic<bool> release{false};
  // The callback holds the transfer until `release` is set, which stretches the moment between
  // stopping the task and moving its files long enough to be examined.
  transfer.set("movie.mkv", {Mode::Block, "", [&] { eventually([&] { return release.load(); }); }});
  writeFile(downloads + "/movie.mkv" + kTempSuffix, "partial");
  std::string id = list.add({.Name = "movie.mkv"});
  auto m = open();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));

  Status res;
  // `res` is written by this thread and read only after join(), so it needs no lock.
  std::thread mover([&] { res = m->Relocate({id}, target); });
  // While the task ends the download shows as moving: it cannot be resumed or moved again.
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Phase == kPhaseMoving; }));
  EXPECT_EQ(m->ViewOf(id).value().Status, kStatusPaused);
  m->Resume({id});
  EXPECT_EQ(m->ViewOf(id).value().Status, kStatusPaused);
  EXPECT_EQ(errorOf(m->Relocate({id}, path("other"))), "movie.mkv: уже перемещается");
  release = true;
  mover.join();

  ASSERT_TRUE(res) << res.error().message;
  EXPECT_EQ(readFile(target + "/movie.mkv" + kTempSuffix), "partial");
  EXPECT_FALSE(pathExists(downloads + "/movie.mkv" + kTempSuffix));
  // The second start is the proof that the download was queued again after its files had moved.
  ASSERT_TRUE(eventually([&] { return transfer.started().size() == 2; }));
  auto v = m->ViewOf(id).value();
  EXPECT_EQ(v.Dir, target);
  EXPECT_EQ(v.Status, kStatusActive);
  // is_empty throws for a missing path, so this also shows that the refused Relocate had created
  // its folder before it turned the download down.
  EXPECT_TRUE(fs::is_empty(path("other")));
}

TEST_F(RelocateTest, aQueuedDownloadNeverStartedOnlyChangesItsFolderAndStaysQueued) {
  std::string running = list.add({.Name = "first.bin"});
  std::string queued = list.add({.Name = "second.bin"});
  // With one slot, the first record takes it and the second stays queued without a start. It has
  // no files on disk, so its move can only change the folder in its record.
  auto m = open(1);
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  ASSERT_TRUE(m->Relocate({queued}, target));
  auto v = m->ViewOf(queued).value();
  EXPECT_EQ(v.Dir, target);
  EXPECT_EQ(v.Status, kStatusQueued);
  EXPECT_EQ(m->ViewOf(running).value().Status, kStatusActive);
  EXPECT_EQ(transfer.started(), std::vector<std::string>{"first.bin"});
}

TEST_F(RelocateTest, doneAndSeedingTorrentsMoveWithAllTheirFilesAndEndDone) {
  std::string hashA(40, 'a'), hashB = "0123456789abcdef0123456789abcdef01234567";
  writeFile(downloads + "/Album/01.flac", "one");
  writeFile(downloads + "/Album/cd2/02.flac", "two");
  writeFile(downloads + "/." + hashA + ".parts", "shared pieces");
  // A torrent's files are its named file or folder, a "<name>.part" beside it and a hidden
  // ".<hash>.parts". The test covers each of the three and one unrelated file that must stay.
  writeFile(downloads + "/film.mkv", "film");
  writeFile(downloads + "/film.mkv.part", "old part");
  writeFile(downloads + "/." + hashB + ".parts", "pieces");
  writeFile(downloads + "/unrelated.txt", "stays");
  std::string done =
      list.add({.Kind = kKindTorrent, .Name = "Album", .Status = kStatusDone, .InfoHash = hashA});
  std::string seeding = list.add({.Kind = kKindTorrent, .Name = "film.mkv", .InfoHash = hashB});
  std::atomic<int> drops{0};
  transfer.set("film.mkv", {.mode = Mode::Seed,
                            .torrent = std::make_shared<testing::FakeTorrent>(
                                &drops, 0, 1000, PeerCounts{.peers = 4})});
  auto m = open();
  // Waits for real peers and upload speed first. Otherwise the zeros expected at the end could be
  // values that were never set, not ones cleared by the move.
  ASSERT_TRUE(eventually([&] {
    auto v = m->ViewOf(seeding).value();
    return v.Status == kStatusSeeding && v.Peers == 4 && v.UpSpeed > 0;
  }));

  ASSERT_TRUE(m->Relocate({done, seeding}, target));
  // Comparing the complete map also catches leftovers, such as an emptied "Album" folder.
  EXPECT_EQ(snapshot(downloads), (std::map<std::string, std::string>{{"unrelated.txt", "stays"}}));
  EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{
                                  {"Album", "<dir>"},
                                  {"Album/01.flac", "one"},
                                  {"Album/cd2", "<dir>"},
                                  {"Album/cd2/02.flac", "two"},
                                  {"." + hashA + ".parts", "shared pieces"},
                                  {"film.mkv", "film"},
                                  {"film.mkv.part", "old part"},
                                  {"." + hashB + ".parts", "pieces"},
                              }));
  // The seeding torrent left the client for the move and did not come back.
  EXPECT_EQ(drops, 1);
  for (const auto& id : {done, seeding}) {
    auto v = m->ViewOf(id).value();
    EXPECT_EQ(v.Dir, target);
    // Unlike a running download, which is queued again after a move, a seeding torrent ends as
    // done.
    EXPECT_EQ(v.Status, kStatusDone);
    EXPECT_NE(v.Phase, kPhaseMoving);
    EXPECT_EQ(v.Peers + v.Seeds, 0);
    EXPECT_EQ(v.UpSpeed, 0);
  }
}

TEST_F(RelocateTest, theCurrentFolderUnderAnotherSpellingChangesNothing) {
  writeFile(downloads + "/r.bin" + kTempSuffix, "partial");
  std::string id = list.add({.Name = "r.bin"});
  auto m = open();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  fs::create_directory_symlink(downloads, path("link"));
  // The spellings need different treatment: extra slashes, blanks and "/./" are cleaned from the
  // text, "x/../dl" names a folder x that does not exist, and the link leads to the same folder
  // only when the file system is asked.
  for (const auto& folder : {downloads + "/", downloads + "//", " " + downloads + "/./ ",
                             path("x/../dl"), path("link")}) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(m->Relocate({id}, folder));
    auto v = m->ViewOf(id).value();
    EXPECT_EQ(v.Dir, downloads);
    EXPECT_EQ(v.Status, kStatusActive);  // not even paused
  }
  // One start after five calls means that none of them stopped and restarted the transfer.
  EXPECT_EQ(transfer.started().size(), 1u);
  EXPECT_TRUE(pathExists(downloads + "/r.bin" + kTempSuffix));

  // Letter case tells folders apart on this file system: that is a real move.
  ASSERT_TRUE(m->Relocate({id}, path("DL")));
  EXPECT_EQ(m->ViewOf(id).value().Dir, path("DL"));
  EXPECT_EQ(readFile(path("DL/r.bin") + kTempSuffix), "partial");
}

TEST_F(RelocateTest, targetsThatExistStopTheirDownloadBeforeAnythingMovesAndFailuresAreListed) {
  writeFile(downloads + "/a.bin", "a");
  writeFile(downloads + "/Show/e1.mkv", "e1");
  writeFile(downloads + "/Show.part", "part");
  writeFile(downloads + "/c.bin" + kTempSuffix, "c");
  writeFile(target + "/a.bin", "theirs");
  writeFile(target + "/Show.part", "theirs too");
  std::string a = list.add({.Name = "a.bin", .Status = kStatusDone});
  std::string show = list.add({.Kind = kKindTorrent, .Name = "Show", .Status = kStatusPaused});
  std::string c = list.add({.Name = "c.bin", .Status = kStatusPaused});
  auto m = open();
  auto targetBefore = snapshot(target);

  // Messages come one per line in the order of the ids passed, show before a. The download c moves
  // between them and is not mentioned, so one failure does not stop the others.
  EXPECT_EQ(errorOf(m->Relocate({show, c, a}, target)),
            "Show: в папке уже есть «Show.part»\na.bin: в папке уже есть «a.bin»");
  // The torrent's folder did not move although only its part file was in the way.
  EXPECT_EQ(snapshot(downloads),
            (std::map<std::string, std::string>{
                {"a.bin", "a"}, {"Show", "<dir>"}, {"Show/e1.mkv", "e1"}, {"Show.part", "part"}}));
  // The temporary file of c is the only change expected in the target. The files already there
  // keep their content.
  targetBefore["c.bin" + std::string(kTempSuffix)] = "c";
  EXPECT_EQ(snapshot(target), targetBefore);
  EXPECT_EQ(m->ViewOf(a).value().Dir, downloads);
  EXPECT_EQ(m->ViewOf(show).value().Dir, downloads);
  EXPECT_EQ(m->ViewOf(c).value().Dir, target);
  EXPECT_EQ(m->ViewOf(a).value().Status, kStatusDone);
  EXPECT_EQ(m->ViewOf(c).value().Status, kStatusPaused);
}

TEST_F(RelocateTest, aFolderMustBeGivenAndCreatable) {
  std::string id = list.add({.Name = "x.bin", .Status = kStatusPaused});
  auto m = open();
  writeFile(path("file.txt"), "x");
  // Blanks alone and the spellings of the current directory count as no folder given.
  for (const auto& folder : {"", " \t ", ".", "./"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(errorOf(m->Relocate({id}, folder)), "не указана папка");
  }
  // "file.txt" is a regular file, so creating "sub" below it fails with ENOTDIR.
  EXPECT_EQ(errorOf(m->Relocate({id}, path("file.txt/sub"))),
            "не удалось создать папку: Not a directory");
  EXPECT_EQ(m->ViewOf(id).value().Dir, downloads);
  // An unknown download is nothing to do.
  EXPECT_TRUE(m->Relocate({"unknown"}, target));
}

TEST_F(RelocateTest, aMoveToAnotherFileSystemCopiesAndDeletesTheSourceOnlyWhenAllArrived) {
  std::string tmpl = "/dev/shm/ostrel-relocate-XXXXXX";
  // mkdtemp replaces the X's in place, so afterwards tmpl holds the name of the new folder. It
  // runs only when /dev/shm exists.
  if (!fs::is_directory("/dev/shm") || mkdtemp(tmpl.data()) == nullptr) {
    GTEST_SKIP() << "no /dev/shm";
  }
  std::string other = tmpl;
  // This folder lies outside the test's temporary directory, so it needs its own removal, which
  // also runs on a skip or a failed ASSERT. The error_code form keeps remove_all from reporting
  // failure by an exception, which must not leave a destructor.
  struct Cleanup {
    std::string p;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } cleanup{other};
  struct stat a {};
  struct stat b {};
  ::stat(other.c_str(), &a);
  ::stat(dir.c_str(), &b);
  // On one device a rename would do, and the copy that this test is about would not happen.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system";

  writeFile(other + "/Show/e1.mkv", "one");
  writeFile(other + "/Show/s2/e2.mkv", "two");
  // At 2 MiB the part file is twice the limit set below, while the episodes are a few bytes. The
  // folder can therefore be copied and the part file cannot.
  writeFile(other + "/Show.part", bigText(2 << 20));
  std::string id =
      list.add({.Kind = kKindTorrent, .Name = "Show", .Dir = other, .Status = kStatusPaused});
  auto m = open();
  auto before = snapshot(other);

  // The part file cannot be copied whole: the folder that already arrived goes back.
  {
    FileSizeLimit limit(1 << 20);
    EXPECT_EQ(errorOf(m->Relocate({id}, target)),
              "Show: не удалось перенести: ошибка записи на диск: File too large");
  }
  EXPECT_EQ(snapshot(other), before);
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(m->ViewOf(id).value().Dir, other);

  // The same call without the limit succeeds, so the failed attempt left the download in a state
  // that can be moved.
  ASSERT_TRUE(m->Relocate({id}, target));
  EXPECT_TRUE(fs::is_empty(other));
  EXPECT_EQ(snapshot(target), before);
  EXPECT_EQ(m->ViewOf(id).value().Dir, target);
}

// Removing a download while its files move deletes them where the move leaves them.
TEST_F(RelocateTest, removingADownloadThatIsBeingMovedDeletesItsFilesWhereTheyEndUp) {
  writeFile(downloads + "/film.mkv", "data");
  std::string id = list.add({.Name = "film.mkv", .Status = kStatusDone});
  // Declared before the manager, so it is destroyed after it.
  testing::HeldMoves moves;
  auto m = open(4, &moves);
  std::thread mover([&] { EXPECT_TRUE(m->Relocate({id}, target)); });
  ASSERT_TRUE(eventually([&] { return moves.waiting() == 1; }));
  // Remove has to return while the move is held: release() comes later on this same thread, so
  // waiting for the move here would never end.
  m->Remove({id}, true);
  // That nothing happens cannot be awaited, so a premature deletion gets 200 ms to show itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(fs::exists(downloads + "/film.mkv"));  // nothing deleted during the move

  moves.release();
  mover.join();
  // The deletion may come after Relocate has returned, hence the polling.
  EXPECT_TRUE(eventually([&] { return !fs::exists(target + "/film.mkv"); }));
  EXPECT_FALSE(fs::exists(downloads + "/film.mkv"));
}

// The list saved while a download's files move (Close at that moment) keeps it queued.
TEST_F(RelocateTest, aDownloadPausedForAMoveIsSavedAsItWillBeAfterIt) {
  writeFile(downloads + "/a.bin" + kTempSuffix, "a");
  writeFile(downloads + "/b.bin" + kTempSuffix, "b");
  std::string id = list.add({.Name = "a.bin"});  // runs, so the move pauses it
  std::string other = list.add({.Name = "b.bin", .Status = kStatusPaused});
  testing::HeldMoves moves;
  auto m = open(4, &moves);
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  std::thread first([&] { EXPECT_TRUE(m->Relocate({id}, target)); });
  std::thread second([&] { EXPECT_TRUE(m->Relocate({other}, target)); });
  // Two moves waiting at once also shows that separate Relocate calls do not wait for each other.
  ASSERT_TRUE(eventually([&] { return moves.waiting() == 2; }));
  EXPECT_EQ(m->ViewOf(id).value().Status, kStatusPaused);
  auto statuses = [&] {
    std::vector<std::string> out;
    for (const auto& d : testing::savedList(path("data"))) out.push_back(d.Status);
    return out;
  };
  // Both downloads show as paused now, but the saved list has to differ: "queued" for the one
  // paused only by the move, "paused" for the one that was so before. Saved as paused, the first
  // would stay stopped after a restart.
  EXPECT_TRUE(eventually([&] {
    return statuses() == std::vector<std::string>{"queued", "paused"};
  })) << ::testing::PrintToString(statuses());
  moves.release();
  first.join();
  second.join();
}

}  // namespace
}  // namespace engine
