/*
 * Tests the headless mode at two levels. The progress line, the reading of arguments and the idle
 * check are called directly with values made up here. The rest starts the real program in folders
 * of its own, lets it download from an HTTP server inside the test, and judges it by exit status,
 * printed text and the files it leaves. Several of those tests start the program more than once on
 * the same data folder, which shows what is kept between runs.
 */
#include "shell/headless.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/download.h"
#include "testing/envguard.h"
#include "testing/net.h"
#include "testing/payload.h"
#include "testing/program.h"
#include "testing/programtest.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::http::testing::randomData;
using engine::http::testing::sha256;
using engine::testing::closedPort;

// Fills in just the fields the progress line and the idle check look at. The defaults describe a
// download that is not moving and has no phase.
engine::View view(std::string name, std::string status, int64_t size, int64_t done,
                  int64_t speed = 0, int64_t conns = 0, std::string phase = "") {
  engine::View v;
  v.Name = std::move(name);
  v.Status = std::move(status);
  v.Size = size;
  v.Done = done;
  v.Speed = speed;
  v.Conns = conns;
  v.Phase = std::move(phase);
  return v;
}

TEST(ProgressLineTest, summarisesWhatIsActiveOrQueued) {
  constexpr int64_t MiB = 1 << 20;
  struct Case {
    const char* name;
    std::vector<engine::View> items;
    uint64_t tick;
    size_t width;
    std::string want;
  };
  // The expected figures can be worked out by hand. 75 MiB left at 5 MiB/s take 15 s, and 4000 MiB
  // at 1 MiB/s take 4000 s, which is 1:06:40. For the two running together, 5 of 40 MiB is 12.5%,
  // and the 35 MiB left at 2 MiB/s take 17.5 s, rounded up to 0:18; tick 3 modulo 2 picks the
  // second, b. In the last case the figures fill 22 columns, which leaves 8 letters of the name.
  const Case cases[] = {
      {"an empty list", {}, 0, 80, "idle"},
      {"finished and failed downloads are not shown",
       {view("a", "done", 10, 10), view("b", "error", 10, 2), view("c", "paused", 10, 1)},
       0,
       80,
       "idle"},
      {"only queued",
       {view("a", "queued", -1, 0), view("b", "queued", -1, 0)},
       0,
       80,
       "waiting: 2 queued"},
      {"one download with every figure",
       {view("file.bin", "active", 100 * MiB, 25 * MiB, 5 * MiB, 8)},
       0,
       80,
       "25.0%  5.0 MB/s  0:15 left  8 conn  file.bin"},
      {"its phase stands in for the figures",
       {view("file.bin", "active", -1, 0, 0, 0, "connecting"), view("q", "queued", -1, 0)},
       0,
       80,
       "connecting  +1 queued  file.bin"},
      {"unknown size shows bytes and no time left",
       {view("s", "active", -1, 1536, 1000, 1)},
       0,
       80,
       "1.5 KB  1000 B/s  1 conn  s"},
      {"an hour or more shows hours",
       {view("big", "active", 4000 * MiB, 0, MiB, 2)},
       0,
       80,
       "0.0%  1.0 MB/s  1:06:40 left  2 conn  big"},
      {"several: totals and one name picked by the tick",
       {view("a", "active", 10 * MiB, 5 * MiB, MiB, 4), view("b", "active", 30 * MiB, 0, MiB, 4),
        view("c", "queued", -1, 0)},
       3,
       100,
       "2 active, 1 queued  12.5%  2.0 MB/s  0:18 left  8 conn  |  b 0.0%"},
      {"a torrent counts its peers as connections",
       {[] {
         // Conns is 0 here, so the "3 conn" expected below can come only from Peers.
         auto v = view("t", "active", 4 * MiB, MiB, MiB, 0);
         v.Kind = engine::kKindTorrent;
         v.Peers = 3;
         return v;
       }()},
       0,
       80,
       "25.0%  1.0 MB/s  0:03 left  3 conn  t"},
      {"cut to the width in code points, never inside a character",
       {view("файл-с-длинным-именем.bin", "active", 2, 1, 0, 1)},
       0,
       30,
       "50.0%  0 B/s  1 conn  файл-с-д"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A tick carries the rows that run (and those that changed) and counts the queued ones.
    engine::Live l;
    l.Items = c.items;
    // Queued downloads are counted from this number and not from the rows, so it has to match the
    // case's items.
    l.Queued = std::count_if(c.items.begin(), c.items.end(), [](const engine::View& v) {
      return v.Status == engine::kStatusQueued;
    });
    EXPECT_EQ(progressLine(l, c.tick, c.width), c.want);
  }
}

using engine::testing::TempDirTest;
using RequestForTest = TempDirTest;

TEST_F(RequestForTest, recognisesLinksAndTorrentFilesLikeTheCommandLineHandler) {
  // Not a complete torrent: requestFor hands the bytes on without parsing them, and the upper-case
  // ending checks that the letter case does not matter.
  writeFile(dir / "x.TORRENT", "d4:infoe");
  auto link = [](const std::string& arg) {
    auto r = requestFor(arg);
    EXPECT_TRUE(r.has_value());
    return r && *r ? (*r)->URL : std::string("<none>");
  };
  EXPECT_EQ(link("http://a.test/f"), "http://a.test/f");
  // All the quotes at both ends go, while the capitals in the link stay.
  EXPECT_EQ(link("\"\"HTTPS://A.test/F\"\""), "HTTPS://A.test/F");
  EXPECT_EQ(link("Magnet:?xt=urn:btih:0"), "Magnet:?xt=urn:btih:0");
  EXPECT_EQ(link("ftp://a.test/f"), "<none>");
  EXPECT_EQ(link("file:///etc/passwd"), "<none>");
  EXPECT_EQ(link("\"\""), "<none>");

  auto torrent = requestFor("\"" + (dir / "x.TORRENT").string() + "\"");
  // Two layers: the first says that no error occurred, the second that there is a request.
  ASSERT_TRUE(torrent && *torrent);
  EXPECT_EQ((*torrent)->TorrentData, "d4:infoe");
  EXPECT_TRUE((*torrent)->URL.empty());

  auto missing = requestFor((dir / "absent.torrent").string());
  ASSERT_FALSE(missing);
  // Only the path and the colon are compared, because the reason after them is the system's own
  // text.
  EXPECT_NE(missing.error().message.find("absent.torrent: "), std::string::npos);
}

TEST(IdleTest, onlyActiveAndQueuedDownloadsKeepTheListBusy) {
  EXPECT_TRUE(idle(std::vector<engine::View>{}));
  // Paused and seeding downloads do not keep the program running either, although they are not
  // finished with for good.
  EXPECT_TRUE(idle({view("a", "done", 1, 1), view("b", "error", 1, 0), view("c", "paused", 1, 0),
                    view("d", "seeding", 1, 1)}));
  EXPECT_FALSE(idle({view("a", "done", 1, 1), view("b", "queued", 1, 0)}));
  EXPECT_FALSE(idle({view("a", "active", 1, 0)}));
  // A tick: only what changed or runs is in it; the queued ones are counted.
  engine::Live tick;
  tick.Items = {view("a", "done", 1, 1)};
  EXPECT_TRUE(idle(tick));
  // A queued download has no row in this tick, so the count alone must make the list busy.
  tick.Queued = 1;
  EXPECT_FALSE(idle(tick));
  tick.Queued = 0;
  // Now the other way round: nothing is queued, and a running row is enough.
  tick.Items.push_back(view("b", "active", 1, 0));
  EXPECT_FALSE(idle(tick));
}

// A file server on 127.0.0.1: "/file.bin" answers ranges; "/slow.bin" serves the same bytes
// slowly while `throttle` is set; every other path is 404.
class FileServer {
 public:
  explicit FileServer(std::string body) : data(std::move(body)) {
    svr_.Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(data, "application/octet-stream");
    });
    svr_.Get("/slow.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(data.size(), "application/octet-stream",
                               [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // While throttled, a connection gets 4096 bytes every 50 ms,
                                 // about 80 KB/s. Over one connection 3 MiB would take some 38 s,
                                 // which leaves time to interrupt the download.
                                 size_t n = std::min<size_t>(length, throttle ? 4096 : 65536);
                                 if (throttle) std::this_thread::sleep_for(50ms);
                                 // Returning false breaks the transfer off, so a slow answer does
                                 // not hold up the destructor.
                                 if (stopping) return false;
                                 sink.write(data.data() + offset, n);
                                 return true;
                               });
    });
    // The port is bound before the thread starts, so it is known when the constructor returns. The
    // loop below then waits until the server really runs.
    port = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~FileServer() {
    // Set first so that answers under way give up, then the listener is stopped. The join must
    // come before the members go away, since the server's threads use them.
    stopping = true;
    svr_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }

  // Constant, so the server's threads can read it without a lock.
  const std::string data;
  // Atomic because the test changes it while the server's threads read it.
  std::atomic<bool> throttle{true};
  std::atomic<bool> stopping{false};
  int port = 0;

 private:
  httplib::Server svr_;
  std::thread thread_;
};

// Runs the ostreldm binary on folders of the test's own (see ProgramTest); its outputs go to
// "run.out" and "run.err".
class HeadlessBinaryTest : public testing::ProgramTest {
 protected:
  Program start(const std::vector<std::string>& args) { return ProgramTest::start("run", args); }
  // Waits for the program to end by itself; tests that have to send it a signal use start()
  // instead.
  Run run(const std::vector<std::string>& args) { return start(args).wait(); }
};

TEST_F(HeadlessBinaryTest, endsAtOnceWithTheRightStatusWhenThereIsNothingToDownload) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  // The texts are looked for inside the output and need not be all of it. An argument that is no
  // link leaves the status at 0, while a link the engine refuses makes it 1.
  const Case cases[] = {
      {"help", {"--help"}, 0, "usage: ostreldm", ""},
      {"help names what a user types", {"--help"}, 0, "--open=COMMAND", ""},
      {"help names --tray", {"--help"}, 0, "--tray", ""},
      {"version", {"--version"}, 0, "Ostrel Download Manager 1.0.0\n", ""},
      {"no links", {"--headless", "--exit-when-done"}, 0, "", ""},
      {"a link the engine refuses is reported and fails the run",
       {"--headless", "--exit-when-done", "http:///no-host"},
       1,
       "",
       "ostreldm: http:///no-host: поддерживаются ссылки http, https и magnet"},
      {"anything else is ignored with a note",
       {"--headless", "--exit-when-done", "ftp://a.test/f"},
       0,
       "",
       "ignored: ftp://a.test/f"},
      {"without --headless it says it runs headless",
       {"--exit-when-done"},
       0,
       "",
       "running headless"},
      {"a child window mode is refused", {"--ask=k1"}, 2, "", "Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

TEST_F(HeadlessBinaryTest, downloadsALinkAndExitsZeroWhenDone) {
  FileServer server(randomData(3 << 20, 42));
  Run r = run({"--headless", "--exit-when-done", server.url("/file.bin")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // The line break belongs to the search, so the path must end the line.
  EXPECT_NE(r.out.find("done: " + (downloads / "file.bin").string() + "\n"), std::string::npos)
      << r.out;
  // Compares hashes, so a failure prints two short values and not 3 MiB of data.
  EXPECT_EQ(sha256(readFile(downloads / "file.bin")), sha256(server.data));
}

TEST_F(HeadlessBinaryTest, aMissingFileFailsTheRunWithTheServersAnswer) {
  // The body does not matter: the path asked for has no handler, so the server answers 404.
  FileServer server("x");
  // In the interface language, the error by its code.
  engine::testing::EnvGuard env;
  // Has to be set before the program is started, since a process gets its environment at the
  // start.
  env.set("LANGUAGE", "de");
  Run r = run({"--headless", "--exit-when-done", server.url("/missing.bin")});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("fehlgeschlagen: missing.bin: der Server antwortete 404 Not Found"),
            std::string::npos)
      << r.out;
}

TEST_F(HeadlessBinaryTest, sigtermSavesARunningDownloadAndTheNextStartFinishesIt) {
  FileServer server(randomData(3 << 20, 42));
  auto program = start({"--headless", server.url("/slow.bin")});
  // The file the download grows in; once it exists, the download has begun and can be interrupted.
  fs::path temp = downloads / "slow.bin.ostreldl";
  auto deadline = std::chrono::steady_clock::now() + 30s;
  // Also stops when the program has ended, so that an early failure is reported without waiting
  // out the 30 s.
  while (!fs::exists(temp) && std::chrono::steady_clock::now() < deadline && program.running()) {
    std::this_thread::sleep_for(20ms);
  }
  if (!fs::exists(temp)) {
    // Ends the program to collect its output for the message.
    Run r = program.kill();
    FAIL() << "the download never started: " << r.out << r.err;
  }
  program.signal(SIGTERM);
  Run stopped = program.wait(20s);
  // Without --exit-when-done a signal is a normal end, so the status is 0 and not 143.
  EXPECT_EQ(stopped.status, 0) << stopped.out << stopped.err;
  EXPECT_NE(stopped.err.find("stopping"), std::string::npos) << stopped.err;
  // The status must stay active in the saved list: that is what makes the next start go on with
  // the download.
  EXPECT_NE(readFile(dataDir() / "downloads.json").find("\"status\": \"active\""),
            std::string::npos);
  // The final name must not appear while the data is incomplete.
  EXPECT_FALSE(fs::exists(downloads / "slow.bin"));

  server.throttle = false;
  // No link is given this time; the download can come only from the list in the data folder.
  Run resumed = run({"--headless", "--exit-when-done"});
  EXPECT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("done: " + (downloads / "slow.bin").string()), std::string::npos)
      << resumed.out;
  // Covers the whole file, so the parts fetched before and after the stop must fit together.
  EXPECT_EQ(sha256(readFile(downloads / "slow.bin")), sha256(server.data));
}

}  // namespace
}  // namespace shell

namespace shell {
namespace {

TEST_F(HeadlessBinaryTest, servesTheExtensionsOnTheBridgePortOrSaysItIsBusy) {
  // A listener of our own takes a port; the program must say so and download all the same.
  httplib::Server other;
  // The port stays taken for as long as `other` lives, which is until the end of the test; nothing
  // is served on it.
  int busy = other.bind_to_any_port("127.0.0.1");
  writeFile(dataDir() / "config.json", "{\"downloadDir\": \"" + downloads.string() +
                                           "\", \"bridgePort\": " + std::to_string(busy) + "}");
  FileServer files(randomData(100000, 42));
  Run r = run({"--headless", "--exit-when-done", files.url("/file.bin")});
  // A busy port costs the extensions their bridge but does not count as a failure of the run.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(
      r.err.find("port " + std::to_string(busy) + " is busy: browser extensions cannot pass links"),
      std::string::npos)
      << r.err;

  // With a free port the bridge answers the extensions' ping.
  int free = closedPort();
  // Written before the start, when no program is running on this folder.
  writeFile(dataDir() / "config.json", "{\"downloadDir\": \"" + downloads.string() +
                                           "\", \"bridgePort\": " + std::to_string(free) + "}");
  auto program = start({"--headless"});
  httplib::Client c("127.0.0.1", free);
  c.set_connection_timeout(2);
  c.set_read_timeout(5);
  auto res = c.Get("/ping?browser=chrome", {{"Origin", "chrome-extension://abcdefghijklmnop"}});
  // The program needs a moment to open its port. Up to 100 further tries, 50 ms apart, allow about
  // 5 s for that besides the requests themselves.
  for (int i = 0; i < 100 && !res; ++i) {
    std::this_thread::sleep_for(50ms);
    res = c.Get("/ping?browser=chrome", {{"Origin", "chrome-extension://abcdefghijklmnop"}});
  }
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("\"intercept\":true"), std::string::npos) << res->body;
  // Without windows the toolkit's libraries stay out of the process: they alone would double
  // its memory and its start-up time. (Sanitizer builds load them with the executable.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  std::string maps = readFile("/proc/" + std::to_string(program.pid()) + "/maps");
  // With an empty text the two searches below would find nothing and pass without having checked
  // anything.
  ASSERT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libgtk-3"), std::string::npos);
  EXPECT_EQ(maps.find("webkit2gtk"), std::string::npos);
#endif
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait().status, 0);
}

// The served pages' address stays good from run to run; --web-new-token replaces it and says so.
TEST_F(HeadlessBinaryTest, thePagesKeepTheirAccessTokenAcrossRestartsUntilANewOneIsAskedFor) {
  // Runs the program once, waits until it has announced its address on the standard error output,
  // stops it and returns the address. The whole error output goes to `err` when the caller wants
  // it.
  auto address = [&](const std::vector<std::string>& args, std::string* err = nullptr) {
    auto program = start(args);
    const std::string head = "the pages are served at ";
    std::string out;
    // An expectation and not an assertion, because ASSERT_ macros return without a value and this
    // lambda returns a string.
    EXPECT_TRUE(engine::testing::eventually(
        [&] { return program.err().find(head) != std::string::npos; }, 30s))
        << program.err();
    out = program.err();
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait().status, 0);
    if (err) *err = out;
    // If the announcement never came, the result is empty and the caller's own checks fail.
    const size_t at = out.find(head);
    return at == std::string::npos
               ? std::string()
               : out.substr(at + head.size(), out.find('\n', at) - at - head.size());
  };
  const std::string first = address({"--headless", "--web=0"});
  // An assertion, because the token below is cut out at the position of this mark.
  ASSERT_NE(first.find("/#token="), std::string::npos) << first;
  // 8 is the length of "/#token=".
  const std::string token = first.substr(first.find("/#token=") + 8);
  EXPECT_EQ(token.size(), 32u);
  const fs::path kept = dataDir() / "web-token";
  // Only the owner may read or write the kept token. The mask drops the bits beyond the ordinary
  // permissions before the comparison.
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  const std::string second = address({"--headless", "--web=0"});
  // Compares just the token, since the rest of the address is not what this test is about.
  EXPECT_EQ(second.substr(second.find("/#token=") + 8), token);

  std::string err;
  const std::string renewed = address({"--headless", "--web=0", "--web-new-token"}, &err);
  const std::string fresh = renewed.substr(renewed.find("/#token=") + 8);
  EXPECT_EQ(fresh.size(), 32u);
  EXPECT_NE(fresh, token);
  EXPECT_NE(err.find("a new access token was made"), std::string::npos) << err;
  // The new token must also have replaced the kept one, or the next start would go back to the old
  // address.
  EXPECT_EQ(readFile(kept), fresh + "\n");
}

}  // namespace
}  // namespace shell
