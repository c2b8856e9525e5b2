// Nothing is lost, seen from outside: the real executable killed at bad moments, started on
// damaged or unreadable files, with odd settings and folders it cannot make, downloading from
// servers on 127.0.0.1.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "testing/httpserver.h"
#include "testing/net.h"
#include "testing/payload.h"
#include "testing/programtest.h"
#include "testing/proxies.h"
#include "testing/wait.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::http::testing::randomData;
using engine::http::testing::sha256;
using json = nlohmann::json;

constexpr size_t MiB = 1 << 20;

// Serves `data` under every path (ranges answered). While `rate` is above 0 every connection
// together sends at most that many bytes a second; `sent` counts every body byte sent.
class PacedFiles {
 public:
  explicit PacedFiles(std::string body)
      : data(std::move(body)),
        server_([this](const engine::http::testing::Req& r, engine::http::testing::Conn& c) {
          engine::http::testing::FileOptions o;
          o.beforeChunk = [this](size_t n) { pace(n); };
          engine::http::testing::serveFile(data, r, c, o);
        }) {}
  std::string url(const std::string& path) const { return server_.url(path); }

  const std::string data;
  std::atomic<int64_t> rate{0};  // bytes per second, 0: unlimited
  std::atomic<uint64_t> sent{0};

 private:
  void pace(size_t n) {
    sent += n;
    const int64_t r = rate;
    if (r <= 0) return;
    std::chrono::steady_clock::time_point at;
    {
      std::lock_guard lk(mu_);
      at = std::max(next_, std::chrono::steady_clock::now());
      next_ = at + std::chrono::nanoseconds(static_cast<int64_t>(n) * 1'000'000'000 / r);
    }
    std::this_thread::sleep_until(at);
  }

  std::mutex mu_;
  std::chrono::steady_clock::time_point next_;  // guarded by mu_: when the next chunk may go
  engine::http::testing::TestServer server_;    // last: its threads use the members above
};

// Runs ostreldm on folders of the test's own; see ProgramTest.
class DurabilityTest : public testing::ProgramTest {
 protected:
  // The records named `name`.
  std::vector<json> recordsNamed(const std::string& name) const {
    std::vector<json> out;
    for (const auto& d : savedItems()) {
      if (d.value("name", "") == name) out.push_back(d);
    }
    return out;
  }

  // The names in a folder, sorted.
  static std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  // The files of the data folder whose names begin with `prefix`.
  std::vector<fs::path> filesStartingWith(const std::string& prefix) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dataDir())) {
      if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(DurabilityTest, killedJustAfterALinkIsAddedTheNextStartFinishesItWhole) {
  PacedFiles files(randomData(32 * MiB, 11));
  files.rate = 8 * MiB;  // four seconds for the whole file
  auto first = start("first", {"--headless", files.url("/big.bin")});
  // The partial file is made only once the list holding the link is on disk; killing at that
  // moment is the earliest a link can be lost. A fixed delay was too short on a loaded machine.
  ASSERT_TRUE(engine::testing::eventually(
      [&] { return fs::exists(downloads / "big.bin.ostreldl") || !first.running(); }, 30s));
  ASSERT_TRUE(first.running()) << first.out() << first.err();
  first.kill();
  EXPECT_FALSE(fs::exists(downloads / "big.bin"));
  ASSERT_EQ(recordsNamed("big.bin").size(), 1u)
      << "list: " << readFile(statePath()) << "\nout: " << first.out() << "\nerr: " << first.err();

  files.rate = 0;
  Run next = run("next", {"--headless", "--exit-when-done"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_NE(next.out.find("done: " + (downloads / "big.bin").string() + "\n"), std::string::npos)
      << next.out << next.err;
  EXPECT_EQ(sha256(readFile(downloads / "big.bin")), sha256(files.data));
  EXPECT_EQ(namesIn(downloads), std::vector<std::string>{"big.bin"});  // no temporary file left
  EXPECT_LE(files.sent, files.data.size() * 16 / 10) << "bytes sent over both runs";
}

// A long list and a running download: progress goes to the journal beside the list, and a kill
// right after a journal write costs only the last seconds of progress and no record.
TEST_F(DurabilityTest, killedWhileTheJournalIsWrittenALongListLosesNoRecordAndLittleProgress) {
  json list = json::array();
  for (int i = 0; i < 5000; ++i) {
    char id[13];
    std::snprintf(id, sizeof id, "%012x", i + 1);
    // Appended rather than added up: GCC 12 at -O3 warns falsely on "text" + std::to_string(i).
    const std::string n = std::to_string(i);
    std::string url = "http://127.0.0.1:9/f";
    url += n;
    std::string name = "f";
    name += n;
    name += ".bin";
    list.push_back({{"id", id},
                    {"kind", "http"},
                    {"url", url},
                    {"name", name},
                    {"dir", downloads.string()},
                    {"size", 1000},
                    {"done", 1000},
                    {"status", "done"},
                    {"added", 1},
                    {"finished", 2},
                    {"resumable", true},
                    {"probed", true},
                    {"category", "other"},
                    {"segments", json::array({{{"s", 0}, {"e", 1000}, {"d", 1000}}})}});
  }
  fs::create_directories(dataDir());
  writeFile(statePath(), json{{"items", list}}.dump());

  PacedFiles files(randomData(32 * MiB, 12));
  files.rate = 4 * MiB;
  auto first = start("first", {"--headless", files.url("/big.bin")});
  const fs::path journal = dataDir() / "downloads.journal";
  // The newest progress of big.bin in the journal, 0 while there is none.
  auto journaled = [&] {
    int64_t done = 0;
    std::string text = fs::exists(journal) ? readFile(journal) : "";
    size_t pos = 0;
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1) {
      json j = json::parse(text.substr(pos, end - pos), nullptr, false);
      if (j.is_object() && j.value("name", "") == "big.bin") done = j.value("done", int64_t{0});
    }
    return done;
  };
  const auto want = static_cast<int64_t>(files.data.size() * 6 / 10);
  ASSERT_TRUE(
      engine::testing::eventually([&] { return journaled() >= want || !first.running(); }, 60s));
  ASSERT_TRUE(first.running()) << first.out() << first.err();
  first.kill();

  json saved = savedItems();
  ASSERT_EQ(saved.size(), 5001u) << "the list was written whole before the kill";
  std::vector<std::string> ids;
  for (const auto& d : saved) ids.push_back(d.value("id", ""));
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a record is doubled";
  ASSERT_EQ(recordsNamed("big.bin").size(), 1u);

  files.rate = 0;
  const uint64_t before = files.sent;
  Run next = run("next", {"--headless", "--exit-when-done"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(sha256(readFile(downloads / "big.bin")), sha256(files.data));
  // Resumed from the journal's progress (at least 60 %), not from the list's (0 %).
  EXPECT_LE(files.sent - before, files.data.size() * 5 / 10) << "bytes sent again after the kill";
  EXPECT_EQ(json::parse(readFile(statePath()))["items"].size(), 5001u);
}

TEST_F(DurabilityTest, killedTheMomentTheFileGetsItsNameItIsListedOnceAsDone) {
  PacedFiles files(randomData(8 * MiB, 12));
  files.rate = 8 * MiB;
  int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, downloads.c_str(), IN_CREATE | IN_MOVED_TO), 0);

  auto first = start("first", {"--headless", files.url("/file.bin")});
  bool named = false;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!named && std::chrono::steady_clock::now() < deadline && first.running()) {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    alignas(inotify_event) char buf[4096];
    ssize_t n = read(watch, buf, sizeof buf);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0 && std::string(e->name) == "file.bin") {
        kill(first.pid(), SIGKILL);
        named = true;
        break;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  Run killed = first.kill();
  ASSERT_TRUE(named) << "the file never got its name: " << killed.out << killed.err;

  Run next = run("next", {"--headless", "--exit-when-done"});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  auto records = savedItems();
  ASSERT_EQ(records.size(), 1u) << records.dump(2);
  EXPECT_EQ(records[0].value("name", ""), "file.bin");
  EXPECT_EQ(records[0].value("status", ""), "done");
  EXPECT_EQ(namesIn(downloads), std::vector<std::string>{"file.bin"});
  EXPECT_EQ(sha256(readFile(downloads / "file.bin")), sha256(files.data));
}

TEST_F(DurabilityTest, anUnreadableListIsKeptAsItIsThroughARun) {
  PacedFiles files(randomData(MiB, 13));
  Run first = run("first", {"--headless", "--exit-when-done", files.url("/one.bin")});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::string before = readFile(statePath());
  ASSERT_EQ(recordsNamed("one.bin").size(), 1u) << before;

  runAsNobody();
  fs::permissions(statePath(), fs::perms::none, fs::perm_options::replace);
  Run second = run("second", {"--headless", "--exit-when-done", files.url("/two.bin")});
  fs::permissions(statePath(), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.err.find("cannot read " + statePath().string()), std::string::npos)
      << second.err;
  EXPECT_EQ(readFile(statePath()), before);
  // What the run downloaded is there all the same.
  EXPECT_EQ(sha256(readFile(downloads / "two.bin")), sha256(files.data));
}

TEST_F(DurabilityTest, aRecordThatDoesNotReadIsSetAsideAndTheOthersStayAndResume) {
  PacedFiles files(randomData(16 * MiB, 14));
  Run first = run("first", {"--headless", "--exit-when-done", files.url("/whole.bin")});
  ASSERT_EQ(first.status, 0) << first.out << first.err;

  // A download stopped half way, which is then saved as paused.
  files.rate = 4 * MiB;
  files.sent = 0;
  auto second = start("second", {"--headless", files.url("/half.bin")});
  ASSERT_TRUE(engine::testing::eventually([&] { return files.sent > 10 * MiB; }, 30s))
      << second.err();
  second.signal(SIGTERM);
  ASSERT_EQ(second.wait(20s).status, 0);
  json items = savedItems();
  ASSERT_EQ(items.size(), 2u) << items.dump(2);
  ASSERT_EQ(items[1].value("name", ""), "half.bin");
  items[1]["status"] = "paused";
  const int64_t halfDone = items[1].value("done", int64_t{0});
  ASSERT_GT(halfDone, 0) << items[1].dump();

  // One record of the wrong shape between the two.
  json bad = items[0];
  bad["id"] = "0badrecord00";
  bad["size"] = "big";
  json damaged = {{"items", json::array({items[0], bad, items[1]})}};
  writeFile(statePath(), damaged.dump(2));
  const std::string original = readFile(statePath());

  Run third = run("third", {"--headless", "--exit-when-done"});
  EXPECT_EQ(third.status, 0) << third.out << third.err;
  EXPECT_NE(third.err.find("0badrecord00"), std::string::npos) << third.err;
  EXPECT_EQ(savedItems(), items);  // both good ones, as they were
  auto copies = filesStartingWith("downloads.json.bad-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readFile(copies[0]), original);

  // Resumed: headless runs have no command for it, so the record says so as a resume saves it.
  items[1]["status"] = "queued";
  writeFile(statePath(), json{{"items", items}}.dump(2));
  files.rate = 0;
  files.sent = 0;
  Run fourth = run("fourth", {"--headless", "--exit-when-done"});
  EXPECT_EQ(fourth.status, 0) << fourth.out << fourth.err;
  EXPECT_NE(fourth.out.find("done: " + (downloads / "half.bin").string()), std::string::npos)
      << fourth.out << fourth.err;
  EXPECT_EQ(sha256(readFile(downloads / "half.bin")), sha256(files.data));
  // It went on from where it stopped: the server sent less than the whole file again (a probe
  // the program cuts short may still fill the socket buffers, so not just what was missing).
  EXPECT_LT(files.sent, files.data.size()) << "of which " << halfDone << " were there before";
  EXPECT_EQ(sha256(readFile(downloads / "whole.bin")), sha256(files.data));
}

TEST_F(DurabilityTest, aWrongTypedSettingCostsOnlyItselfTheProxyAndFolderStillApply) {
  PacedFiles files(randomData(2 * MiB, 15));
  engine::testing::FakeHttpProxy proxy;
  downloads = dir / "elsewhere";
  const std::string settings =
      "{\"downloadDir\": " + json(downloads.string()).dump() +
      ", \"notify\": \"yes\", \"bridgePort\": " + std::to_string(engine::testing::closedPort()) +
      ", \"proxyType\": \"http\", \"proxyHost\": \"127.0.0.1\", \"proxyPort\": " +
      std::to_string(proxy.port()) + "}";
  writeFile(dataDir() / "config.json", settings);

  const std::string url = files.url("/proxied.bin");
  Run r = run("run", {"--headless", "--exit-when-done", url});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("\"notify\""), std::string::npos) << r.err;
  EXPECT_EQ(sha256(readFile(downloads / "proxied.bin")), sha256(files.data));
  auto heads = proxy.heads();
  EXPECT_TRUE(std::any_of(heads.begin(), heads.end(),
                          [&](const std::string& h) { return h.starts_with("GET " + url); }))
      << heads.size() << " requests through the proxy";

  // The readable settings are written back; the original is kept aside.
  json saved = json::parse(readFile(dataDir() / "config.json"), nullptr, false);
  EXPECT_EQ(saved.value("downloadDir", ""), downloads.string());
  EXPECT_EQ(saved.value("proxyType", ""), "http");
  EXPECT_EQ(saved.value("proxyPort", 0), proxy.port());
  EXPECT_TRUE(saved["notify"].is_boolean()) << saved.dump();
  auto copies = filesStartingWith("config.json.bad-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(readFile(copies[0]), settings);
}

TEST_F(DurabilityTest, aDownloadWhoseFolderCannotBeMadeFailsAloneAndTheProgramRunsOn) {
  PacedFiles files(randomData(MiB, 16));
  // Sorted by category in English, a video goes to the "Video" folder, here a regular file.
  writeConfig(", \"sortByCategory\": true, \"lang\": \"en\"");
  const fs::path blocker = downloads / "Video";
  writeFile(blocker, "not a folder");

  auto program = start("run", {"--headless", files.url("/clip.mp4"), files.url("/notes.txt")});
  const std::string failed = "failed: clip.mp4: ";
  bool ended = engine::testing::eventually(
      [&] {
        std::string out = program.out();
        return out.find(failed) != std::string::npos && out.find("done: ") != std::string::npos;
      },
      60s);
  ASSERT_TRUE(ended) << program.out() << program.err();
  std::string out = program.out();
  EXPECT_NE(
      out.find(failed + "could not create folder: " + blocker.string() + ": Not a directory\n"),
      std::string::npos)
      << out;
  EXPECT_TRUE(program.running());

  auto done = out.substr(out.find("done: ") + 6);
  done = done.substr(0, done.find('\n'));
  EXPECT_EQ(sha256(readFile(done)), sha256(files.data)) << done;
  EXPECT_EQ(readFile(blocker), "not a folder");

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(20s).status, 0);
  auto clip = recordsNamed("clip.mp4");
  ASSERT_EQ(clip.size(), 1u);
  EXPECT_EQ(clip[0].value("status", ""), "error");
}

}  // namespace
}  // namespace shell
