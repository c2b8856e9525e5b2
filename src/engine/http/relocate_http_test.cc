/*
 * Moves a download to another folder while it is being fetched in segments, and checks that it
 * goes on from the bytes it had and ends up whole. The server's delay per chunk keeps the transfer
 * running until the move is done, and is then lifted.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "engine/fsutil.h"
#include "engine/http/http.h"
#include "engine/http/testserver.h"
#include "engine/http/transfer.h"
#include "engine/testutil.h"

namespace engine::http {
namespace {

using engine::testing::eventually;
using namespace testing;  // NOLINT: the test server's helpers

class RelocateHttpTest : public engine::testing::TempDirTest {
 protected:
  std::unique_ptr<Manager> open() {
    // The config must be on disk before Manager::New, which is given only the data folder. The
    // millisecond backoff below keeps retries short.
    writeFile(path("data/config.json"), json{{"downloadDir", path("dl")}, {"segments", 4}}.dump());
    Timing t;
    t.backoffUnit = std::chrono::milliseconds(1);
    t.backoffCap = std::chrono::milliseconds(5);
    ManagerOptions o;
    o.dataDir = path("data");
    o.http = httpTransfer(t);
    o.closeWait = std::chrono::milliseconds(2000);
    return Manager::New(std::move(o));
  }
};

TEST_F(RelocateHttpTest, aDownloadMovedMidTransferContinuesInTheNewFolderAndArrivesWhole) {
  std::string data = randomData(4 * kMiB);
  std::atomic<bool> slow{true};
  // The delay is chosen when a request arrives, so clearing slow speeds up later requests, not the
  // ones being served.
  TestServer srv(
      [&](const Req& r, Conn& c) { serveFile(data, r, c, {.chunkDelayMs = slow ? 20 : 0}); });
  auto m = open();
  std::string id = m->Add({.URL = srv.url("/f.bin")}).id;
  // Over 1 of the 4 MiB must be there first, so that the move has fetched ranges to keep.
  ASSERT_TRUE(eventually([&] { return m->View(id).first.Done > kMiB; }));

  auto res = m->Relocate({id}, path("moved"));
  ASSERT_TRUE(res) << res.error().message;
  View v = m->View(id).first;
  EXPECT_EQ(v.Dir, path("moved"));
  EXPECT_GT(v.Done, kMiB);  // the ranges fetched so far are kept
  EXPECT_FALSE(pathExists(path("dl/f.bin") + kTempSuffix));
  slow = false;

  ASSERT_TRUE(
      eventually([&] { return m->View(id).first.Status == kDone; }, std::chrono::seconds(20)));
  v = m->View(id).first;
  EXPECT_EQ(v.Path, path("moved/f.bin"));
  // Comparing hashes catches a range lost or written at the wrong offset, which the status alone
  // would not show.
  EXPECT_EQ(sha256(readFile(v.Path)), sha256(data));
  EXPECT_FALSE(pathExists(path("dl/f.bin")));
}

}  // namespace
}  // namespace engine::http
