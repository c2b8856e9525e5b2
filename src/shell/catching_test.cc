/*
 * Runs the bridge handler against a real manager and a small HTTP server inside the test process.
 * The fixture gives each test its own data folder and a handler that waits only 300 ms, less than
 * the slow path needs to answer. The tests call the handler directly and check both its answer and
 * what is left in the manager's list.
 */
#include "shell/catching.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/http/http.h"
#include "testing/tempdir.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A server on 127.0.0.1: "/file.bin" serves a small file, "/slow.bin" answers only after a
// second, everything else is 404.
class Server {
 public:
  Server() {
    svr_.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
    svr_.Get("/slow.bin", [this](const httplib::Request&, httplib::Response& res) {
      // Up to 100 naps of 10 ms make the second; the short naps let the destructor end the wait
      // early through stopping_.
      for (int i = 0; i < 100 && !stopping_; ++i) std::this_thread::sleep_for(10ms);
      res.set_content("late", "application/octet-stream");
    });
    svr_.set_keep_alive_max_count(1);  // no idle connection keeps stop() waiting
    // The port is bound before the thread starts, so url() is valid as soon as the constructor
    // returns.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Server() {
    // Set before stop(), or a slow request still napping would hold up the join for the rest of
    // its second.
    stopping_ = true;
    svr_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server svr_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
};

class CatchTest : public engine::testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directories(dir / "data");
    // Written before the manager is created, so that its downloads go to the temporary folder.
    std::ofstream(dir / "data" / "config.json")
        << R"({"downloadDir": ")" + (dir / "dl").string() + R"("})";
    engine::ManagerOptions o;
    o.dataDir = (dir / "data").string();
    o.httpTransfer = engine::http::httpTransfer();
    m = engine::Manager::New(std::move(o));
    m->Start();
    h = std::make_unique<BridgeHandler>(*m, newToken(), 300ms);
  }
  // The order matters: the handler refers to the manager, and the manager uses the folder that the
  // base class cleans up. The server is a plain member, so it outlives both.
  void TearDown() override {
    h.reset();
    m.reset();
    TempDirTest::TearDown();
  }
  // The failure's text and whether it asks the browser to take the download back.
  static std::pair<std::string, bool> failure(const engine::Status& s) {
    // A success gives an empty text, so comparing with an expected failure also catches a call
    // that wrongly succeeded.
    if (s) return {"", false};
    return {s.error().message, s.error().kind == engine::ErrorKind::fallback};
  }

  Server srv;
  std::unique_ptr<engine::Manager> m;
  std::unique_ptr<BridgeHandler> h;
};

TEST_F(CatchTest, aLinkThatAnswersIsTakenOver) {
  auto s = h->Catch({.URL = srv.url("/file.bin"), .Filename = "mine.bin", .Browser = "chrome"});
  ASSERT_TRUE(s) << failure(s).first;
  auto list = m->List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name, "mine.bin");
  EXPECT_TRUE(list[0].Probed);
}

TEST_F(CatchTest, aLinkThatFailsFallsBackToTheBrowserAndLeavesNothing) {
  auto s = h->Catch({.URL = srv.url("/missing.bin")});
  // The text is the download's own error, carried through waitProbe and Catch, with only the kind
  // changed to fallback.
  EXPECT_EQ(failure(s), std::make_pair(std::string("сервер ответил 404 Not Found"), true));
  EXPECT_TRUE(m->List().empty());
}

TEST_F(CatchTest, aServerStillSilentAfterTheWaitKeepsTheDownload) {
  auto t0 = std::chrono::steady_clock::now();
  auto s = h->Catch({.URL = srv.url("/slow.bin")});
  EXPECT_TRUE(s);
  // The wait ends after about 300 ms. The limit leaves room for a busy machine yet stays under the
  // server's second, so the answer cannot have come from the server.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_EQ(m->List().size(), 1u);
}

// The empty link is stopped in Catch itself, the ftp one by the manager's Add; both come before
// the probe, so neither asks for the fallback.
TEST_F(CatchTest, refusalsAreFailuresWithoutFallback) {
  EXPECT_EQ(failure(h->Catch({})), std::make_pair(std::string("пустая ссылка"), false));
  EXPECT_EQ(failure(h->Catch({.URL = "ftp://a.test/x"})),
            std::make_pair(std::string("поддерживаются ссылки http, https и magnet"), false));
  EXPECT_TRUE(m->List().empty());
}

TEST_F(CatchTest, seenWindowActionsAndDetail) {
  h->Seen("");
  EXPECT_TRUE(h->seen().empty());
  h->Seen("firefox");
  EXPECT_TRUE(h->seen().contains("firefox"));

  // Added paused, so no transfer changes its state while the checks run.
  auto added = m->Add({.URL = srv.url("/slow.bin"), .Paused = true});
  auto detail = h->Detail(*added);
  ASSERT_TRUE(detail);
  EXPECT_EQ((*detail)["id"], (*added));
  // The config file sets only the folder, so these two are the default values; cancel-keep-save
  // below turns both round, which makes the save visible.
  EXPECT_EQ((*detail)["noCancelConfirm"], false);
  EXPECT_EQ((*detail)["cancelDeleteFile"], true);
  EXPECT_FALSE(h->Detail("nope"));

  EXPECT_EQ(h->WinAction((*added), "dance").error().message, "неизвестное действие");
  ASSERT_TRUE(h->WinAction((*added), "cancel-keep-save"));
  EXPECT_TRUE(m->CurrentConfig().NoCancelConfirm);
  EXPECT_FALSE(m->CurrentConfig().CancelDeleteFile);
  EXPECT_EQ(m->ViewOf(*added).value().Status, engine::kStatusPaused);
  ASSERT_TRUE(h->WinAction((*added), "cancel-delete"));
  EXPECT_FALSE(m->ViewOf(*added).has_value());
}

TEST(Token, isThirtyTwoHexDigitsAndNewEachTime) {
  std::string a = newToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, newToken());
}

}  // namespace
}  // namespace shell
