/*
 * Drives a real App inside a temporary folder, mostly through its table of named calls, and checks
 * the answers, the files and what reaches the outside. A fixture builds options whose host and
 * launcher only record, so dialogs, events and started programs become lists the tests compare.
 * Configuration and download lists must be on disk before the App is built, because its
 * constructor loads them, and hooks must be set before start(). Events and some hooks arrive on
 * engine threads, so the recorders lock, and tests that follow a transfer poll for its results.
 */
#include "shell/app.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>
#include <regex>

#include "engine/base64.h"
#include "engine/http/http.h"
#include "testing/envguard.h"
#include "testing/httpserver.h"
#include "testing/payload.h"
#include "testing/records.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::json;
using engine::testing::eventually;

// A window host that records what reaches it; its dialogs answer as the test says.
class FakeHost : public Host {
 public:
  // Runs on engine threads as well as on the test's own, hence the lock; events are kept in order
  // of arrival under their name.
  void emit(const std::string& event, const json& payload) override {
    std::lock_guard lk(mu);
    events.emplace_back(event, payload);
  }
  // The window operations only count, and the counters are atomic, so they need no lock.
  void show() override { ++shown; }
  void hide() override { ++hidden; }
  void quit() override { ++quits; }
  // Notes the question as "title | start" and then gives the prepared answer, so a test can check
  // both what was asked and how App treats the reply, including an error.
  engine::Result<std::string> selectFolder(const std::string& title,
                                           const std::string& start) override {
    std::lock_guard lk(mu);
    asked.push_back(title + " | " + start);
    return folder;
  }
  // Same scheme as selectFolder, with three parts in the noted text. An empty optional stands for
  // no file chosen, which PickTorrent turns into null.
  engine::Result<std::optional<std::string>> pickFile(const std::string& title,
                                                      const std::string& filterName,
                                                      const std::string& pattern) override {
    std::lock_guard lk(mu);
    asked.push_back(title + " | " + filterName + " | " + pattern);
    return picked;
  }
  // Returns copies, so the caller can walk them without the lock while the engine goes on adding
  // events. The result is empty when no such event has come.
  std::vector<json> payloads(const std::string& event) {
    std::lock_guard lk(mu);
    std::vector<json> out;
    for (const auto& [name, p] : events) {
      if (name == event) out.push_back(p);
    }
    return out;
  }

  // Guards events and asked. The prepared answers, folder and picked, are set by a test before the
  // call that reads them.
  std::mutex mu;
  std::vector<std::pair<std::string, json>> events;
  std::vector<std::string> asked;
  std::atomic<int> shown{0}, hidden{0}, quits{0};
  engine::Result<std::string> folder = std::string();
  engine::Result<std::optional<std::string>> picked = std::optional<std::string>();
};

// Builds the bytes of a small two-file torrent. The common "set/" prefix becomes the torrent's
// name and the sizes add up to 25000, both of which torrentFilesAreReadWithTheirSummary expects.
std::string torrentBytes() {
  // This local hides the namespace alias fs for the rest of the function.
  lt::file_storage fs;
  fs.add_file("set/a.bin", 20000);
  fs.add_file("set/b.bin", 5000);
  lt::create_torrent ct(fs, 16 * 1024, lt::create_torrent::v1_only);
  // Every piece gets the same made-up hash: no content exists to be hashed, and the tests read
  // only the metadata. 25000 bytes in pieces of 16384 make two pieces.
  for (const lt::piece_index_t p : ct.piece_range()) ct.set_hash(p, lt::hasher("piece").final());
  std::string out;
  lt::bencode(std::back_inserter(out), ct.generate());
  return out;
}

// The fixture: a temporary folder with a configuration, an English environment and an App whose
// contacts with the desktop are all recorded. Each test starts the App itself, after preparing the
// files it needs.
class AppTest : public engine::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // LC_ALL and LC_MESSAGES outrank LANG, and LANGUAGE can outrank them all for messages, so
    // values inherited from the machine must go before LANG can decide the language.
    env.set("LANGUAGE", std::nullopt);
    env.set("LC_ALL", std::nullopt);
    env.set("LC_MESSAGES", std::nullopt);
    env.set("LANG", "en_US.UTF-8");
    // Without a "lang" field the interface language comes from the environment set above. Tests
    // that need other settings overwrite this file before they build the App.
    writeFile(dir / "data/config.json", json{{"downloadDir", (dir / "dl").string()}}.dump());
  }
  void TearDown() override {
    // The App goes first, while the folder it works in still exists. Leaving it to member
    // destruction would also be too late: launchMu and launches are declared after app, so they
    // would be destroyed before it, although its launcher uses them.
    app.reset();
    TempDirTest::TearDown();
  }

  // Options that keep a run inside the temporary folder: data, log, autostart entry and browser
  // search all point there. The host is shared, so the test can still read its records after
  // handing it to the App.
  AppOptions options() {
    AppOptions o;
    o.manager.dataDir = (dir / "data").string();
    o.manager.httpTransfer = engine::http::httpTransfer();
    o.manager.tickEvery = 100ms;
    // No port is opened unless a test asks for it, so tests do not compete for the bridge port
    // with each other or with a running program.
    o.bridge = false;
    // All four members are filled, because an empty one would be replaced by the real desktop
    // launcher. The lambdas capture the fixture, which must therefore outlive the App.
    o.launcher = {
        .open = [this](const std::string& p) { return launched("open", p); },
        .select = [this](const std::string& p) { return launched("select", p); },
        .openURL = [this](const std::string& u) { return launched("url", u); },
        .start =
            [this](const std::vector<std::string>& argv) {
              // Joins the arguments with single spaces, so {"prog", "page"} is recorded as "start
              // prog page".
              std::string all;
              for (const auto& a : argv) all += (all.empty() ? "" : " ") + a;
              return launched("start", all);
            },
    };
    // Limits the search to folders that are missing until a test creates them, so browsers
    // installed on the machine are not found.
    o.browsers = BrowserSearch{.path = path("bin"), .roots = {path("opt")}};
    // Neither this path nor the extensions folder has to exist; the tests only look for the text
    // in the autostart entry and in Info.
    o.exe = "/opt/ostrel/ostreldm";
    o.extensions = "/opt/ostrel/extensions";
    o.logFile = path("ui.log");
    o.autostartFile = path("autostart/ostrel-download-manager.desktop");
    o.host = host;
    return o;
  }
  void startApp() { startApp(options()); }
  // Drops the result of start(). A test that checks this result, or sets a hook, builds the App
  // itself, since hooks have to be in place before start().
  void startApp(AppOptions o) {
    app = std::make_unique<App>(std::move(o));
    (void)app->start();
  }
  // Records the launch as "<how> <what>" and reports success; a test that needs a failure replaces
  // the launcher member in its options.
  engine::Status launched(const std::string& how, const std::string& what) {
    std::lock_guard lk(launchMu);
    launches.push_back(how + " " + what);
    return {};
  }
  // Hands over the records and empties the list in one step, so each check sees only the launches
  // since the previous one.
  std::vector<std::string> takeLaunches() {
    std::lock_guard lk(launchMu);
    return std::exchange(launches, {});
  }
  // The error text of a call, or "ok: <result>".
  std::string outcome(const std::string& method, const json& args) {
    // The result is dumped as JSON, so null reads "ok: null" and a text keeps its quotes: "ok:
    // \"/chosen\"". The prefix keeps a returned text apart from an error with the same words.
    auto r = app->call(method, args);
    return r ? "ok: " + r->dump() : r.error().message;
  }
  // The list and settings as JSON, to see that a refused call changed nothing.
  std::string state() {
    return json(app->manager().List()).dump() + json(app->manager().CurrentConfig()).dump();
  }

  engine::testing::EnvGuard env;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::unique_ptr<App> app;
  std::mutex launchMu;
  std::vector<std::string> launches;
};

// Each refused call must give its exact text and leave the list, settings, launcher and log as
// they were.
TEST_F(AppTest, refusedCallsSayWhyAndChangeNothing) {
  startApp();
  // A paused download gives the cases a real id while its state stays put, so that state() can be
  // compared word for word.
  auto id = app->manager().Add({.URL = "http://127.0.0.1:1/a.bin", .Paused = true}).value();
  // Well-formed bencode, but a dictionary with no torrent in it. It passes the base64 check and is
  // refused only as "это не торрент-файл", unlike "not base64!", which fails at the argument
  // check.
  std::string torrent = engine::base64Encode("d4:spam4:eggse");
  struct Case {
    const char* method;
    json args;
    std::string want;
  };
  // Arguments that are not an array count as none, so "x" and {} both report 0 received. Numbers
  // are not converted: "1", 1.5 and 18446744073709551615, which is above the int64 maximum, are
  // all refused for Move, and 1 or null is no boolean. In the braces, {{{"url", 5}}} inside
  // json::array is one argument, the object {"url": 5}.
  const Case cases[] = {
      {"Nope", json::array(), "неизвестный метод: Nope"},
      {"AskData", json::array(), "неизвестный метод: AskData"},
      {"List", json::array({1}), "List: ожидается аргументов: 0, получено: 1"},
      {"Pause", "x", "Pause: ожидается аргументов: 1, получено: 0"},
      {"Pause", json::object(), "Pause: ожидается аргументов: 1, получено: 0"},
      {"Pause", json::array({json::array({1})}), "Pause: аргумент 1: ожидается список текстов"},
      {"Pause", json::array({id}), "Pause: аргумент 1: ожидается список текстов"},
      {"Move", json::array({id, "1"}), "Move: аргумент 2: ожидается целое число"},
      {"Move", json::array({id, 1.5}), "Move: аргумент 2: ожидается целое число"},
      {"Move", json::array({id, 18446744073709551615ull}),
       "Move: аргумент 2: ожидается целое число"},
      {"Remove", json::array({json::array({id}), 1}), "Remove: аргумент 2: ожидается да или нет"},
      {"SetFileWanted", json::array({id, 0, nullptr}),
       "SetFileWanted: аргумент 3: ожидается да или нет"},
      {"SetConfig", json::array({5}), "SetConfig: аргумент 1: ожидается объект"},
      {"SetConfig", json::array({{{"maxActive", "2"}}}),
       "SetConfig: аргумент 1: ожидается объект с полями верных типов"},
      {"SetURL", json::array({"nope", "http://a.test/"}), "загрузка не найдена"},
      {"SetURL", json::array({id, "ftp://a.test/"}), "неверная ссылка"},
      {"Relocate", json::array({json::array({id}), ""}), "не указана папка"},
      {"Add", json::array({{{"url", "ftp://a.test/x"}}}),
       "поддерживаются ссылки http, https и magnet"},
      {"Add", json::array({{{"url", 5}}}),
       "Add: аргумент 1: ожидается объект с полями верных типов"},
      {"Add", json::array({{{"torrentData", "%%%"}}}),
       "Add: аргумент 1: ожидается объект с полями верных типов"},
      {"TestProxy", json::array({json::object()}), "укажите тип, адрес и порт прокси"},
      {"InspectTorrent", json::array({"not base64!"}),
       "InspectTorrent: аргумент 1: ожидается base64"},
      {"InspectTorrent", json::array({torrent}), "это не торрент-файл"},
      {"ReadTorrent", json::array({(dir / "data").string()}), "это не торрент-файл"},
      {"ReadTorrent", json::array({path("none.torrent")}),
       path("none.torrent") + ": No such file or directory"},
      {"OpenFile", json::array({"nope"}), "файл ещё не скачан"},
      {"OpenFile", json::array({id}), "файл ещё не скачан"},
      {"SetAutostart", json::array({"yes"}), "SetAutostart: аргумент 1: ожидается да или нет"},
      {"Log", json::array({json::array()}), "Log: аргумент 1: ожидается текст"},
  };
  // Taken once after the setup and compared after every case, so a call that changes something is
  // reported under its own trace.
  std::string before = state();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    EXPECT_EQ(outcome(c.method, c.args), c.want);
    EXPECT_EQ(state(), before);
  }
  EXPECT_FALSE(app->has("Nope"));
  EXPECT_TRUE(app->has("SetFileWanted"));
  EXPECT_TRUE(takeLaunches().empty());
  // The log file is created by the first line written, so its absence shows that no refused call
  // logged anything, the badly typed Log included.
  EXPECT_FALSE(fs::exists(path("ui.log")));
}

// Checks the form in which failures are turned into JSON: the text, plus a code and arguments when
// the error has a code.
TEST_F(AppTest, aRefusedCallCarriesItsCodeAndArgumentsBesideItsText) {
  startApp();
  auto id = app->manager().Add({.URL = "http://127.0.0.1:1/a.bin", .Paused = true}).value();
  struct Case {
    const char* method;
    json args;
    json want;
  };
  // The whole objects are compared, so an extra key fails too. An error with a code carries
  // errorArgs even when it is empty, while the system's text for the missing file must have
  // neither errorCode nor errorArgs.
  const Case cases[] = {
      {"SetURL",
       json::array({"nope", "http://a.test/"}),
       {{"error", "загрузка не найдена"},
        {"errorCode", "err.notFound"},
        {"errorArgs", json::object()}}},
      {"Add",
       json::array({{{"url", "ftp://a.test/x"}}}),
       {{"error", "поддерживаются ссылки http, https и magnet"},
        {"errorCode", "err.scheme"},
        {"errorArgs", json::object()}}},
      {"Move",
       json::array({id, "1"}),
       {{"error", "Move: аргумент 2: ожидается целое число"},
        {"errorCode", "err.badArgs"},
        {"errorArgs", {{"name", "Move"}}}}},
      // A text of the system's, without a code, goes as it came.
      {"ReadTorrent",
       json::array({path("none.torrent")}),
       {{"error", path("none.torrent") + ": No such file or directory"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
    auto r = app->call(c.method, c.args);
    // Stops here if the call succeeded, since there would be no error to read on the next line.
    ASSERT_FALSE(r);
    EXPECT_EQ(engine::failureJSON(r.error()), c.want);
  }
}

TEST_F(AppTest, categoryFoldersTakeTheInterfaceLanguageAndExistingOnesAreKept) {
  // Replaces the fixture's configuration before startApp(), because the App reads it while being
  // built.
  writeFile(dir / "data/config.json",
            json{{"downloadDir", (dir / "dl").string()}, {"sortByCategory", true}, {"lang", "en"}}
                .dump());
  startApp();
  // Adds a paused download and reads back its folder: the category is chosen from the name in the
  // link when it is added, with no transfer needed.
  auto dirOf = [&](const std::string& url) {
    auto id = app->manager().Add({.URL = url, .Paused = true}).value();
    return app->manager().ViewOf(id).value().Dir;
  };
  // With no category folder on disk, the English name is used.
  EXPECT_EQ(dirOf("http://127.0.0.1:1/clip.mp4"), (dir / "dl/Video").string());
  // A folder made before, under another language's name or the old Russian one, stays in use.
  fs::create_directories(dir / "dl/Видео");
  // From here .mkv goes to the existing "Видео" although .mp4 went to "Video" before, and the
  // unknown .xyz goes to "Прочее". Music has no folder under another name, so .mp3 still gets the
  // English one.
  fs::create_directories(dir / "dl/Прочее");
  EXPECT_EQ(dirOf("http://127.0.0.1:1/film.mkv"), (dir / "dl/Видео").string());
  EXPECT_EQ(dirOf("http://127.0.0.1:1/notes.xyz"), (dir / "dl/Прочее").string());
  EXPECT_EQ(dirOf("http://127.0.0.1:1/song.mp3"), (dir / "dl/Music").string());
}

// Walks through the calls that hand their arguments to the engine and compares each effect with
// what the Manager itself reports.
TEST_F(AppTest, engineCallsPassThrough) {
  app = std::make_unique<App>(options());
  std::vector<std::string> started;
  // Runs on the thread that calls "Add", before the call returns, so a plain vector needs neither
  // a lock nor a wait.
  app->winStarted = [&](const std::string& id) { started.push_back(id); };
  ASSERT_TRUE(app->start());

  auto paused =
      app->call("Add", json::array({{{"url", "http://127.0.0.1:1/p.bin"}, {"paused", true}}}));
  ASSERT_TRUE(paused) << paused.error().message;
  EXPECT_TRUE(started.empty());
  auto second =
      app->call("Add", json::array({{{"url", "http://127.0.0.1:1/q.bin"}, {"paused", true}}}));
  std::string a = paused->get<std::string>(), b = second->get<std::string>();

  // Negative steps move towards the front: the list was a, b and becomes b, a, so b is expected at
  // index 0.
  EXPECT_EQ(outcome("Move", json::array({b, -1})), "ok: null");
  auto list = app->call("List", json::array()).value();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[0], json(app->manager().ViewOf(b).value()));

  EXPECT_EQ(outcome("Resume", json::array({json::array({a})})), "ok: null");
  // Checks only that the download is no longer paused, because its exact status depends on how far
  // the attempt to connect has got.
  EXPECT_NE(app->manager().ViewOf(a)->Status, engine::kStatusPaused);
  EXPECT_EQ(outcome("PauseAll", json::array()), "ok: null");
  EXPECT_EQ(app->manager().ViewOf(a)->Status, engine::kStatusPaused);
  EXPECT_EQ(outcome("SetURL", json::array({b, "http://127.0.0.1:1/r.bin"})), "ok: null");
  EXPECT_EQ(app->manager().ViewOf(b)->URL, "http://127.0.0.1:1/r.bin");
  EXPECT_EQ(outcome("Remove", json::array({json::array({b}), false})), "ok: null");
  EXPECT_FALSE(app->manager().ViewOf(b));

  auto cfg = app->call("GetConfig", json::array()).value();
  EXPECT_EQ(cfg, json(app->manager().CurrentConfig()));
  // Sends back the full settings object with one field changed, the round trip a page makes.
  cfg["maxActive"] = 3;
  EXPECT_EQ(outcome("SetConfig", json::array({cfg})), "ok: null");
  EXPECT_EQ(app->manager().CurrentConfig().MaxActive, 3);
  ASSERT_FALSE(host->payloads("config").empty()) << "every page learns of the change";
  EXPECT_EQ(host->payloads("config").back()["maxActive"], 3);
  EXPECT_TRUE(app->call("History", json::array()).value().is_array());
  EXPECT_EQ(outcome("Mode", json::array()), R"(ok: {"mode":"main"})");

  // The only "Add" here without "paused", and so the only id winStarted may have received.
  auto running = app->call("Add", json::array({{{"url", "http://127.0.0.1:1/s.bin"}}}));
  ASSERT_TRUE(running);
  EXPECT_EQ(started, std::vector<std::string>{running->get<std::string>()});
}

// Follows one download from a local server to its finished event, checking the file, the order of
// event and hook, the progress reports and a change of host.
TEST_F(AppTest, liveAndFinishedReachTheHostDuringARealDownload) {
  std::string data = engine::http::testing::randomData(3 << 20);
  engine::http::testing::TestServer srv([&](const auto& r, auto& c) {
    // The pause between chunks stretches the 3 MiB transfer so that some live events fall in its
    // middle; without it the file could be complete before the first one.
    engine::http::testing::serveFile(data, r, c, {.chunkDelayMs = 15});
  });
  app = std::make_unique<App>(options());
  std::vector<std::string> order;
  // onFinished runs on an engine thread, so order is shared with the test's thread.
  std::mutex orderMu;
  app->onFinished = [&](const engine::View& v) {
    std::lock_guard lk(orderMu);
    // Notes how many finished events the host already had when the hook ran. "after 1 event"
    // proves that the host is told first; the other order would give 0.
    order.push_back("hook " + v.Status + " after " +
                    std::to_string(host->payloads("finished").size()) + " event");
  };
  ASSERT_TRUE(app->start());
  auto id = app->call("Add", json::array({{{"url", srv.url("/big.bin")}}})).value();

  ASSERT_TRUE(eventually([&] { return !host->payloads("finished").empty(); }, 30s));
  auto finished = host->payloads("finished").front();
  EXPECT_EQ(finished["id"], id);
  EXPECT_EQ(finished["status"], "done");
  EXPECT_EQ(engine::http::testing::sha256(readFile(finished["path"].get<std::string>())),
            engine::http::testing::sha256(data));
  {
    std::lock_guard lk(orderMu);
    EXPECT_EQ(order, std::vector<std::string>{"hook done after 1 event"});
  }

  // One report strictly between 0 and the full size is enough; how many there are depends on
  // timing. Items of other ids are ignored.
  bool sawProgress = false;
  for (const auto& live : host->payloads("live")) {
    for (const auto& item : live["items"]) {
      int64_t done = item["done"].get<int64_t>();
      if (item["id"] == id && done > 0 && done < static_cast<int64_t>(data.size())) {
        sawProgress = true;
      }
    }
  }
  EXPECT_TRUE(sawProgress);

  // A replaced host gets what follows; the old one nothing more.
  auto next = std::make_shared<FakeHost>();
  app->setHost(next);
  // Counted after the switch, yet one more event is allowed below, because a delivery already
  // under way finishes on the old host.
  size_t before = host->payloads("live").size();
  ASSERT_TRUE(eventually([&] { return !next->payloads("live").empty(); }));
  EXPECT_LE(host->payloads("live").size(), before + 1);
}

// The choice changes the settings without a SetConfig call, so App has to send the "config" event
// itself. Exactly one is expected, holding both changed fields and equal to the engine's current
// settings.
TEST_F(AppTest, aCancelChoiceSavedByADownloadWindowIsAnnounced) {
  startApp();
  auto id = app->manager().Add({.URL = "http://127.0.0.1:1/a.bin", .Paused = true}).value();
  ASSERT_TRUE(app->handler()->WinAction(id, "cancel-delete-save"));
  auto configs = host->payloads("config");
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(configs[0]["noCancelConfirm"], true);
  EXPECT_EQ(configs[0]["cancelDeleteFile"], true);
  EXPECT_EQ(configs[0], json(app->manager().CurrentConfig()));
}

TEST_F(AppTest, filesAndFoldersGoToTheDesktopThroughTheLauncher) {
  // The finished download is written to the list file before startApp(), since the Manager loads
  // its list when it is built. Its size of 4 matches the four bytes of "data" written to the file
  // below.
  engine::testing::ListFile list((dir / "dl").string());
  std::string id = list.add({.Name = "a.bin", .Size = 4, .Done = 4, .Status = engine::kStatusDone});
  list.write((dir / "data").string());
  startApp();
  std::string file = (dir / "dl/a.bin").string();
  writeFile(file, "data");

  EXPECT_EQ(outcome("OpenFile", json::array({id})), "ok: null");
  EXPECT_EQ(outcome("OpenFolder", json::array({id})), "ok: null");
  EXPECT_EQ(takeLaunches(), (std::vector<std::string>{"open " + file, "select " + file}));

  // With the file gone, OpenFile fails but OpenFolder falls back to opening the folder it was in.
  // An unknown id succeeds and launches nothing, which is why a single launch is expected for the
  // three calls.
  fs::remove(file);
  EXPECT_EQ(outcome("OpenFile", json::array({id})),
            "файл не найден: возможно, его переместили или удалили");
  EXPECT_EQ(outcome("OpenFolder", json::array({id})), "ok: null");
  EXPECT_EQ(outcome("OpenFolder", json::array({"nope"})), "ok: null");
  EXPECT_EQ(takeLaunches(), std::vector<std::string>{"open " + (dir / "dl").string()});

  // OpenPath creates the missing folders, parents included, before opening the last one. An empty
  // path is accepted and does nothing, so only one launch is recorded.
  std::string made = path("new/deeper");
  EXPECT_EQ(outcome("OpenPath", json::array({made})), "ok: null");
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(outcome("OpenPath", json::array({""})), "ok: null");
  EXPECT_EQ(takeLaunches(), std::vector<std::string>{"open " + made});
}

// The launcher's text must reach the page unchanged, with nothing put in front of it.
TEST_F(AppTest, aLauncherFailureIsTheCallsError) {
  AppOptions o = options();
  o.launcher.open = [](const std::string&) { return engine::fail("No application is registered"); };
  startApp(std::move(o));
  EXPECT_EQ(outcome("OpenPath", json::array({path("x")})), "No application is registered");
}

TEST_F(AppTest, onlyWebLinksAreOpened) {
  startApp();
  // Besides other schemes, this refuses near misses: a bare "http", a single slash after the
  // colon, an empty text and a line break inside an otherwise good link.
  const char* refused[] = {
      "file:///etc/passwd", "/usr/bin/xterm", "javascript:alert(1)", "ftp://a.test/x",   "",
      "smb://host/share",   "http",           "https:/a.test",       "http://a.test/\nx"};
  for (const char* link : refused) {
    SCOPED_TRACE(link);
    EXPECT_EQ(outcome("OpenURL", json::array({link})), "открываются только ссылки http и https");
  }
  EXPECT_TRUE(takeLaunches().empty());
  EXPECT_EQ(outcome("OpenURL", json::array({"https://a.test/help"})), "ok: null");
  // The scheme is matched without regard to case, and the link is passed on as it was written.
  EXPECT_EQ(outcome("OpenURL", json::array({"HTTP://A.test"})), "ok: null");
  EXPECT_EQ(takeLaunches(),
            (std::vector<std::string>{"url https://a.test/help", "url HTTP://A.test"}));
}

TEST_F(AppTest, openBrowserPageStartsTheFoundBrowserAtItsExtensionsPage) {
  startApp();
  // A name outside the known browsers and a known browser that is not installed give different
  // errors.
  EXPECT_EQ(outcome("OpenBrowserPage", json::array({"netscape"})), "unknown browser");
  EXPECT_EQ(outcome("OpenBrowserPage", json::array({"firefox"})), "browser not found");
  writeFile(dir / "opt/firefox-esr/firefox-esr", "#!/bin/sh\n");
  // The browser appears after start() and is found by the next call, so the search runs per call
  // and is not remembered. It needs the execute permission to count as a program.
  fs::permissions(dir / "opt/firefox-esr/firefox-esr", fs::perms::owner_all);
  EXPECT_EQ(outcome("OpenBrowserPage", json::array({"firefox"})), "ok: null");
  // A found Firefox does not stand in for another browser.
  EXPECT_EQ(outcome("OpenBrowserPage", json::array({"chrome"})), "browser not found");
  EXPECT_EQ(
      takeLaunches(),
      (std::vector<std::string>{"start " + path("opt/firefox-esr/firefox-esr") + " about:addons"}));
}

TEST_F(AppTest, selectFolderAsksTheHostAndLogsItsFailure) {
  startApp();
  fs::create_directories(dir / "dl");
  host->folder = std::string("/chosen");
  // A start folder that exists is passed to the dialog. The missing one below is replaced by an
  // empty text, seen as "T | " in asked. An empty answer is a normal result, not an error.
  EXPECT_EQ(outcome("SelectFolder", json::array({"T", (dir / "dl").string()})), R"(ok: "/chosen")");
  host->folder = std::string();
  EXPECT_EQ(outcome("SelectFolder", json::array({"T", path("missing")})), R"(ok: "")");
  host->folder = engine::fail("boom");
  EXPECT_EQ(outcome("SelectFolder", json::array({"T", ""})),
            "не удалось открыть выбор папки: boom");
  EXPECT_EQ(host->asked,
            (std::vector<std::string>{"T | " + (dir / "dl").string(), "T | ", "T | "}));

  // Read before the host is removed, as the later SelectFolder call may add lines. regex_match
  // covers the whole file: exactly three "called" lines and then the one failure, with the bare
  // reason instead of the translated sentence.
  std::string log = readFile(path("ui.log"));
  std::regex lines(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d SelectFolder called: T \| [^\n]*\n){3})"
                   R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d SelectFolder: boom\n)");
  EXPECT_TRUE(std::regex_match(log, lines)) << log;

  // Without a window the dialog cannot open.
  app->setHost(nullptr);
  EXPECT_EQ(outcome("SelectFolder", json::array({"T", ""})),
            "не удалось открыть выбор папки: нет окна");
  EXPECT_EQ(outcome("PickTorrent", json::array()), "нет окна");
}

// The three ways to a torrent's summary must agree: from base64 bytes, from a path and from the
// file dialog.
TEST_F(AppTest, torrentFilesAreReadWithTheirSummary) {
  startApp();
  std::string bytes = torrentBytes();
  writeFile(dir / "x.torrent", bytes);

  auto inspected = app->call("InspectTorrent", json::array({engine::base64Encode(bytes)}));
  ASSERT_TRUE(inspected) << inspected.error().message;
  EXPECT_EQ((*inspected)["name"], "set");
  // The sum of both files, 20000 + 5000.
  EXPECT_EQ((*inspected)["size"], 25000);

  auto read = app->call("ReadTorrent", json::array({path("x.torrent")})).value();
  EXPECT_EQ(read["data"], engine::base64Encode(bytes));
  EXPECT_EQ(read["info"], *inspected);

  // The fake host's first answer is no file, which gives null. With a path prepared, the result
  // must equal that of ReadTorrent for the same file, data and summary together.
  EXPECT_EQ(outcome("PickTorrent", json::array()), "ok: null");
  host->picked = std::optional<std::string>(path("x.torrent"));
  EXPECT_EQ(app->call("PickTorrent", json::array()).value(), read);
  EXPECT_EQ(host->asked.back(), "Open torrent file | Torrent files (*.torrent) | *.torrent");
}

TEST_F(AppTest, listFoldersNamesSubFoldersSortedAndLeavesTheRestOut) {
  startApp();
  const fs::path top = dir / "top";
  // Made out of order, so the sorted result cannot come from the order of creation alone.
  for (const char* d : {"beta", "Alpha", "gamma", ".hidden"}) fs::create_directories(top / d);
  writeFile(top / "file.txt", "x");
  // A link to a folder is listed under its own name; a link to a file and a link to nothing are
  // left out, as is the plain file.
  fs::create_directory_symlink(top / "gamma", top / "to-gamma");
  fs::create_symlink(top / "file.txt", top / "to-file");
  fs::create_symlink(top / "gone", top / "broken");

  // Like outcome() but without the prefix. The texts are compared, so the order of the keys
  // matters too: path, parent, folders.
  const auto listed = [&](const std::string& p, bool hidden) {
    auto r = app->call("ListFolders", json::array({p, hidden}));
    return r ? r->dump() : r.error().message;
  };
  EXPECT_EQ(listed(top.string(), false), json({{"path", top.string()},
                                               {"parent", dir.string()},
                                               {"folders", {"Alpha", "beta", "gamma", "to-gamma"}}})
                                             .dump());
  // The trailing slash is dropped, so path and parent are the same as without it; only the hidden
  // folder is added.
  EXPECT_EQ(listed(top.string() + "/", true),
            json({{"path", top.string()},
                  {"parent", dir.string()},
                  {"folders", {".hidden", "Alpha", "beta", "gamma", "to-gamma"}}})
                .dump());
  auto root = app->call("ListFolders", json::array({"/", false})).value();
  EXPECT_EQ(root["path"], "/");
  // An empty parent marks the top, from which no step up is possible.
  EXPECT_EQ(root["parent"], "");
  // An empty path means the home folder, taken from HOME at the time of the call, after the App
  // was started.
  env.set("HOME", top.string());
  EXPECT_EQ(app->call("ListFolders", json::array({"", false})).value()["path"], top.string());

  EXPECT_EQ(listed((top / "file.txt").string(), false),
            "не удалось открыть папку: " + (top / "file.txt").string() + ": Not a directory");
  EXPECT_EQ(listed((top / "none").string(), false),
            "не удалось открыть папку: " + (top / "none").string() + ": No such file or directory");
  // A relative path is refused with no system reason after it, unlike the failures above.
  EXPECT_EQ(listed("relative/path", false), "не удалось открыть папку: relative/path");
  // Root may read a folder whatever its permission bits say, so this check would fail when the
  // tests run as root.
  if (::geteuid() != 0) {
    fs::permissions(top / "beta", fs::perms::none);
    EXPECT_EQ(listed((top / "beta").string(), false),
              "не удалось открыть папку: " + (top / "beta").string() + ": Permission denied");
    // Gives the rights back, since a folder with none cannot be entered when the temporary tree is
    // removed.
    fs::permissions(top / "beta", fs::perms::owner_all);
  }
}

TEST_F(AppTest, windowOperationsReachTheHost) {
  startApp();
  for (const char* m : {"Show", "Show", "Hide", "Quit"})
    EXPECT_EQ(outcome(m, json::array()), "ok: null");
  EXPECT_EQ(host->shown, 2);
  EXPECT_EQ(host->hidden, 1);
  EXPECT_EQ(host->quits, 1);
}

// Both directions are repeated: switching on when on, or off when already off, must succeed and
// change nothing.
TEST_F(AppTest, autostartOnTwiceOffTwice) {
  startApp();
  std::string file = path("autostart/ostrel-download-manager.desktop");
  EXPECT_EQ(outcome("Autostart", json::array()), "ok: false");
  EXPECT_EQ(outcome("SetAutostart", json::array({true})), "ok: null");
  EXPECT_EQ(outcome("SetAutostart", json::array({true})), "ok: null");
  EXPECT_EQ(outcome("Autostart", json::array()), "ok: true");
  // The line breaks on both sides make this a match of the complete line: the program path from
  // the options in quotes, then the argument.
  EXPECT_NE(readFile(file).find("\nExec=\"/opt/ostrel/ostreldm\" --tray\n"), std::string::npos);
  EXPECT_EQ(outcome("SetAutostart", json::array({false})), "ok: null");
  EXPECT_EQ(outcome("SetAutostart", json::array({false})), "ok: null");
  EXPECT_EQ(outcome("Autostart", json::array()), "ok: false");
}

// The whole file must be this single stamped line, so starting the App must not have logged
// anything either.
TEST_F(AppTest, logAppendsStampedLines) {
  startApp();
  EXPECT_EQ(outcome("Log", json::array({"TypeError: x is undefined"})), "ok: null");
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d TypeError: x is undefined\n)");
  EXPECT_TRUE(std::regex_match(readFile(path("ui.log")), line)) << readFile(path("ui.log"));
}

TEST_F(AppTest, infoDescribesTheRun) {
  startApp();
  // Without this report the "seen" object would have no entry for chrome to check below.
  app->handler()->Seen("chrome");
  auto info = app->call("Info", json::array()).value();
  EXPECT_EQ(info["version"], "1.0.0");
  EXPECT_EQ(info["build"], "10");
  EXPECT_TRUE(std::regex_match(info["buildTime"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
  EXPECT_EQ(info["dataDir"], (dir / "data").string());
  EXPECT_EQ(info["extensions"], "/opt/ostrel/extensions");
  EXPECT_EQ(info["bridgeErr"], "");
  EXPECT_TRUE(info["seen"]["chrome"].is_number_integer());
  // The expected keys are not in alphabetical order, so the check relies on engine::json keeping
  // the order in which they were written.
  std::vector<std::string> keys;
  for (const auto& [k, v] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "build", "buildTime", "dataDir",
                                            "extensions", "bridgeErr", "seen"}));
}

// A taken port must make start() fail with a text in the language of the settings, here German,
// while calls go on working.
TEST_F(AppTest, aBusyBridgePortIsReportedInTheInterfaceLanguage) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is zero, so the system picks a free one, and getsockname below tells
  // which. The socket must stay open until the checks are done, or the bridge could take the port
  // and start() would succeed.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  writeFile(
      dir / "data/config.json",
      json{{"downloadDir", (dir / "dl").string()}, {"bridgePort", port}, {"lang", "de"}}.dump());
  AppOptions o = options();
  o.bridge = true;
  app = std::make_unique<App>(std::move(o));
  EXPECT_FALSE(app->start());
  EXPECT_EQ(app->call("Info", json::array()).value()["bridgeErr"],
            "Port " + std::to_string(port) +
                " ist belegt: Browser-Erweiterungen können keine Links übergeben");
  // 1536 / 1024 = 1.5; in German too the number is expected with a point.
  EXPECT_EQ(app->humanBytes(1536), "1.5 KB");
  close(fd);
}

}  // namespace
}  // namespace shell
