// One engine per data folder, seen from outside: the real executable started several times on
// one data folder, downloading from a server on 127.0.0.1.

#include "platform/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/socketio.h"
#include "platform/uniquefd.h"
#include "testing/httpserver.h"
#include "testing/net.h"
#include "testing/payload.h"
#include "testing/program.h"
#include "testing/programtest.h"
#include "testing/wait.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::http::testing::randomData;
using engine::http::testing::sha256;

// "/file<N>.bin" are whole files (ranges answered), everything else is 404.
class Files {
 public:
  Files()
      : server_([this](const engine::http::testing::Req& r, engine::http::testing::Conn& c) {
          if (r.path.starts_with("/file") && r.path.ends_with(".bin")) {
            engine::http::testing::serveFile(data, r, c);
          } else {
            engine::http::testing::sendStatus(c, 404, "Not Found");
          }
        }) {}
  std::string url(const std::string& path) const { return server_.url(path); }

  const std::string data = randomData(300000, 7);

 private:
  engine::http::testing::TestServer server_;
};

class InstanceBinaryTest : public testing::ProgramTest {
 protected:
  // The socket the running instance listens on (the same rule as the program's).
  std::string socketPath() const {
    return (runtime / ("ostreldm-" + platform::instanceKey(dataDir().string()) + ".sock")).string();
  }

  // A connection to the running instance's socket (invalid when nobody answers).
  platform::UniqueFd connectToPrimary() const {
    platform::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath().c_str(), sizeof a.sun_path - 1);
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.reset();
    return fd;
  }

  // Starts an engine without links and waits until it takes hand-overs.
  engine::testing::Program startPrimary() {
    auto primary = start("primary", {"--headless"});
    bool up = engine::testing::eventually([&] { return connectToPrimary().valid(); }, 20s);
    EXPECT_TRUE(up) << readFile(dir / "primary.err");
    return primary;
  }

  // Stops the engine with SIGTERM; it must end 0.
  Run stopPrimary(engine::testing::Program& primary) {
    primary.signal(SIGTERM);
    Run r = primary.wait(20s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r;
  }

  // The saved list: name → status.
  std::map<std::string, std::string> savedList() const {
    std::map<std::string, std::string> out;
    for (const auto& d : savedItems()) out[d.value("name", "")] = d.value("status", "");
    return out;
  }
};

TEST_F(InstanceBinaryTest, aSecondLaunchHandsItsLinkToTheRunningEngine) {
  Files files;
  auto primary = startPrimary();

  // It ends at once, without waiting for the download; the limit only shows a hang.
  Run second = start("second", {"--headless", files.url("/file1.bin")}).wait(10s);
  EXPECT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_EQ(second.out, "ostreldm: handed 1 link to the running instance\n");
  // Without links it says what the running instance did instead of counting none.
  Run bare = start("bare", {"--headless"}).wait(10s);
  EXPECT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(bare.out, "ostreldm: the program is already running, without windows\n");
  Run open = start("open", {"--open=settings"}).wait(10s);
  EXPECT_EQ(open.status, 0) << open.err;
  EXPECT_EQ(open.out, "ostreldm: the program is already running, without windows\n");
  EXPECT_NE(open.err.find("--open=settings: not available without windows"), std::string::npos)
      << open.err;

  fs::path file = downloads / "file1.bin";
  EXPECT_TRUE(engine::testing::eventually(
      [&] {
        return readFile(dir / "primary.out").find("done: " + file.string()) != std::string::npos;
      },
      30s))
      << readFile(dir / "primary.out") << readFile(dir / "primary.err");
  stopPrimary(primary);
  EXPECT_EQ(sha256(readFile(file)), sha256(files.data));
  EXPECT_EQ(savedList()["file1.bin"], "done");
  EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(InstanceBinaryTest, sixSimultaneousColdStartsShareOneEngineAndOneList) {
  Files files;
  constexpr int kStarts = 6;
  std::vector<engine::testing::Program> runs;
  for (int i = 0; i < kStarts; ++i) {
    runs.push_back(
        start("run" + std::to_string(i),
              {"--headless", "--exit-when-done", files.url("/file" + std::to_string(i) + ".bin")}));
  }
  int handed = 0;
  for (int i = 0; i < kStarts; ++i) {
    std::string name = "run" + std::to_string(i);
    Run r = runs[static_cast<size_t>(i)].wait();
    SCOPED_TRACE(name);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    fs::path file = downloads / ("file" + std::to_string(i) + ".bin");
    // Each launch waits for its own link and reports it, whether it ran the engine or not.
    EXPECT_NE(r.out.find("done: " + file.string() + "\n"), std::string::npos) << r.out << r.err;
    if (r.out.find("handed 1 link") != std::string::npos) ++handed;
    EXPECT_EQ(sha256(readFile(file)), sha256(files.data));
  }
  auto list = savedList();
  EXPECT_EQ(list.size(), static_cast<size_t>(kStarts));
  for (int i = 0; i < kStarts; ++i) {
    EXPECT_EQ(list["file" + std::to_string(i) + ".bin"], "done") << i;
  }
  EXPECT_LT(handed, kStarts);  // somebody ran the engine
  // Nothing is left behind that would stop the next start.
  EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(InstanceBinaryTest, afterTheEngineIsKilledTheNextStartTakesOver) {
  Files files;
  auto primary = startPrimary();
  primary.kill();
  ASSERT_TRUE(fs::exists(socketPath()));  // left behind, nobody listens

  Run next = start("next", {"--headless", "--exit-when-done", files.url("/file1.bin")}).wait();
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(next.out.find("handed"), std::string::npos) << next.out;
  EXPECT_NE(next.out.find("done: " + (downloads / "file1.bin").string()), std::string::npos)
      << next.out << next.err;
  EXPECT_EQ(sha256(readFile(downloads / "file1.bin")), sha256(files.data));
}

TEST_F(InstanceBinaryTest, aBadMessageIsRefusedAndTheEngineStaysUp) {
  Files files;
  auto primary = startPrimary();
  struct Case {
    const char* name;
    std::string message;  // sent as it is
    std::string error;    // the reply's error and the engine's note
  };
  const Case cases[] = {
      {"malformed", "{\"v\":1,\"cwd\":\n", "not a JSON object"},
      {"an unknown version",
       R"({"v":7,"cwd":"/","args":["http://127.0.0.1:1/x"]})"
       "\n",
       "unknown version 7"},
      {"oversized", std::string(70000, ' ') + "\n", "line longer than 65536 bytes"},
      {"silent", "", "no line within 2000 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UniqueFd peer = connectToPrimary();
    ASSERT_TRUE(peer);
    if (!c.message.empty()) {
      // An oversized message may be cut off by the refusal: only the answer matters.
      (void)base::sendAll(peer.get(), c.message);
    }
    auto reply = base::receiveLine(peer.get(), 1 << 20, 10s);
    ASSERT_TRUE(reply && *reply) << (reply ? "closed" : reply.error().message);
    auto j = nlohmann::json::parse(**reply, nullptr, false);
    EXPECT_EQ(j.value("error", ""), c.error) << **reply;
    EXPECT_TRUE(engine::testing::eventually([&] {
      return readFile(dir / "primary.err").find("ostreldm: hand-over refused: " + c.error) !=
             std::string::npos;
    })) << readFile(dir / "primary.err");
  }

  // Still taking hand-overs.
  Run after = start("after", {"--headless", "--exit-when-done", files.url("/file1.bin")}).wait();
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_NE(after.out.find("handed 1 link"), std::string::npos) << after.out;
  stopPrimary(primary);
  auto list = savedList();
  EXPECT_EQ(list.size(), 1u);  // nothing of the refused messages
  EXPECT_EQ(list["file1.bin"], "done");
}

TEST_F(InstanceBinaryTest, aWaitingSecondLaunchEndsWithItsOwnLinksOutcome) {
  Files files;
  auto primary = startPrimary();
  struct Case {
    const char* name;
    std::vector<std::string> links;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"finished", {files.url("/file1.bin")}, 0, "done: " + (downloads / "file1.bin").string(), ""},
      {"a 404", {files.url("/missing.bin")}, 1, "failed: missing.bin: сервер ответил 404", ""},
      {"one of two refused",
       {files.url("/file2.bin"), "http:///no-host"},
       1,
       "done: " + (downloads / "file2.bin").string(),
       "ostreldm: http:///no-host: поддерживаются ссылки http, https и magnet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--headless", "--exit-when-done"};
    args.insert(args.end(), c.links.begin(), c.links.end());
    Run r = start("second", args).wait();
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find("to the running instance\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  stopPrimary(primary);
}

}  // namespace
}  // namespace shell
