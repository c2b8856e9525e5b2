#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "engine/manager.h"
#include "testing/inside.h"
#include "testing/scriptedtransfer.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

using testing::Inside;

using testing::eventually;
using testing::ScriptedTransfer;

class StateTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    dataDir = path("data");
  }
  std::unique_ptr<Manager> open() { return Manager::New(testing::fastOptions(dataDir, transfer)); }
  std::string statePath() const { return dataDir + "/downloads.json"; }
  std::vector<std::string> badCopies() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dataDir)) {
      std::string n = e.path().filename().string();
      if (n.starts_with("downloads.json.bad-")) out.push_back(n);
    }
    return out;
  }

  ScriptedTransfer transfer;
  std::string dataDir;
};

TEST_F(StateTest, loadRewritesStatusesSkipsDuplicatesAndKeepsSegments) {
  writeFile(statePath(), R"({"items": [
    {"id": "a1", "kind": "http", "name": "first", "dir": "/d", "size": 300, "done": 150,
     "status": "active", "added": 1, "resumable": true, "probed": true, "category": "other",
     "segments": [{"s": 0, "e": 100, "d": 50}, {"s": 100, "e": 200, "d": 50},
                  {"s": 200, "e": 300, "d": 50}]},
    {"id": "a1", "kind": "http", "name": "duplicate", "status": "paused"},
    null,
    {"id": "", "kind": "http", "name": "no id"},
    {"id": "t1", "kind": "torrent", "name": "seed", "status": "seeding"},
    {"id": "e1", "kind": "http", "name": "err", "status": "error", "error": "boom"}
  ]})");
  auto m = open();
  auto list = m->List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "first");
  EXPECT_EQ(list[0].Status, kQueued);
  EXPECT_EQ(list[1].Status, kDone);
  EXPECT_EQ(list[2].Status, kError);
  EXPECT_EQ(list[2].Error, "boom");
  ASSERT_EQ(list[0].Segments.size(), 3u);
  EXPECT_EQ(list[0].Segments[2], (SegView{200, 300, 50, false}));
  std::lock_guard lk(Inside(*m).mu);
  EXPECT_FALSE(Inside(*m).dirty);
}

TEST_F(StateTest, unreadableFilesAreMovedAsideAndTheListStartsEmpty) {
  struct Case {
    std::string name, text;
    bool bad;
  };
  std::vector<Case> cases = {
      {"empty object", "{}", false},
      {"null items", R"({"items": null})", false},
      {"syntax error", R"({"items": [)", true},
      {"not an object", "[]", true},
      {"wrong type", R"({"items": [{"id": "x", "size": "big"}]})", true},
      {"bad base64 body", R"({"items": [{"id": "x", "body": "***"}]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dataDir);
    writeFile(statePath(), c.text);
    auto m = open();
    EXPECT_TRUE(m->List().empty());
    EXPECT_EQ(badCopies().size(), c.bad ? 1u : 0u);
    EXPECT_EQ(std::filesystem::exists(statePath()), !c.bad);
    if (c.bad) {
      EXPECT_EQ(readFile(dataDir + "/" + badCopies()[0]), c.text);
    }
  }
}

TEST_F(StateTest, listIsSavedWhileDirtyAndNotRewrittenWhenNothingChanges) {
  auto m = open();
  AddRequest r;
  r.URL = "http://example.test/a.bin";
  r.Paused = true;
  std::string id = m->Add(r).value();
  m->Start();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(statePath()); }));
  json saved = json::parse(readFile(statePath()));
  ASSERT_EQ(saved["items"].size(), 1u);
  EXPECT_EQ(saved["items"][0]["id"], id);

  // Idle: no further writes. Replace the file to see whether anything writes it again.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(Inside(*m).mu);
    return !Inside(*m).dirty;
  }));
  writeFile(statePath(), "marker");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(readFile(statePath()), "marker");

  // Running: every tick marks the list dirty, so the counters are saved again and again.
  m->Resume({id});
  ASSERT_TRUE(eventually([&] { return readFile(statePath()) != "marker"; }));
  writeFile(statePath(), "marker");
  ASSERT_TRUE(eventually([&] { return readFile(statePath()) != "marker"; }));
}

TEST_F(StateTest, saveFailureKeepsTheListDirtyUntilAWriteSucceeds) {
  auto m = open();
  std::filesystem::create_directories(statePath() + ".tmp");
  {
    std::lock_guard lk(Inside(*m).mu);
    Inside(*m).dirty = true;
    Inside(*m).saveNow();
    EXPECT_TRUE(Inside(*m).dirty);
  }
  std::filesystem::remove(statePath() + ".tmp");
  std::lock_guard lk(Inside(*m).mu);
  Inside(*m).saveNow();
  EXPECT_FALSE(Inside(*m).dirty);
  EXPECT_EQ(json::parse(readFile(statePath())), json::parse(R"({"items": []})"));
}

}  // namespace
}  // namespace engine
