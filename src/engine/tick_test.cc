#include <gtest/gtest.h>

#include "engine/manager.h"
#include "testing/faketorrent.h"
#include "testing/manualticks.h"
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

class TickTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    list = ListFile(path("dl"));
  }
  // A manager of the list written so far, ticking only when the test says.
  std::unique_ptr<Manager> open() {
    list.write(path("data"));
    auto o = testing::fastOptions(path("data"), transfer);
    ticks.drive(o);
    auto m = Manager::New(o);
    ticks.listen(*m);
    return m;
  }
  // "downloads.json" and the journal beside it.
  std::string onDisk() {
    return readFile(path("data/downloads.json")) + readFile(path("data/downloads.journal"));
  }
  ScriptedTransfer transfer;
  testing::ManualTicks ticks;
  ListFile list{""};
};

TEST_F(TickTest, speedIsSmoothedAndDecaysToZero) {
  std::string id = list.add({.Name = "a", .Size = 1'000'000});
  auto m = open();
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  const int64_t b = 1000;
  std::vector<int64_t> speeds;
  for (int t = 1; t <= 3; ++t) {
    ASSERT_TRUE(transfer.receive("a", b));
    auto live = ticks.tick(t);
    ASSERT_EQ(live.Items.size(), 1u);
    speeds.push_back(live.Items[0].Speed);
    EXPECT_EQ(live.Point, (Point{t, b, 0}));
  }
  EXPECT_EQ(speeds, (std::vector<int64_t>{400, 640, 784}));
  EXPECT_EQ(m->ViewOf(id).value().ETA, static_cast<int64_t>(std::ceil(1'000'000.0 / 784)));

  // Nothing received: the speed falls by 0.6 a second and reads 0 below one byte a second.
  int t = 4;
  while (ticks.tick(t).Items.at(0).Speed > 0) ++t;
  EXPECT_EQ(t, 4 + 13);  // 784 * 0.6^14 < 1 <= 784 * 0.6^13
  EXPECT_EQ(m->ViewOf(id).value().ETA, -1);
  auto live = ticks.tick(100);
  EXPECT_EQ(live.Active, 1);
  EXPECT_EQ(live.Total.Down, 3 * b);
  // One second per tick while running, in the record saved as progress.
  EXPECT_TRUE(eventually([&] {
    const std::string disk = onDisk();
    const std::string n = std::to_string(3 + 14 + 1);
    return disk.find("\"elapsed\":" + n) != std::string::npos ||
           disk.find("\"elapsed\": " + n) != std::string::npos;
  }));
}

TEST_F(TickTest, historiesGrowOnlyForRunningOrSeedingDownloadsAndAreCapped) {
  std::string running = list.add({.Name = "r"});
  std::string paused = list.add({.Name = "p", .Status = kStatusPaused});
  std::string seeding = list.add({.Kind = kKindTorrent, .Name = "s"});
  transfer.set("s", {.mode = Mode::Seed,
                     .torrent = std::make_shared<testing::FakeTorrent>(nullptr, 1000, 500)});
  auto m = open();
  m->Start();
  ASSERT_TRUE(eventually(
      [&] { return transfer.running() == 1 && m->ViewOf(seeding)->Status == kStatusSeeding; }));
  for (int t = 1; t <= 3700; ++t) ticks.tick(t);
  EXPECT_EQ(m->DetailOf(running).value().Hist.size(), kItemHistory);
  EXPECT_EQ(m->DetailOf(running).value().Hist.front().Time, 3700 - 299);
  EXPECT_TRUE(m->DetailOf(paused).value().Hist.empty());
  auto seed = m->DetailOf(seeding).value();
  EXPECT_EQ(seed.Hist.back(), (Point{3700, 1000, 500}));
  EXPECT_EQ(seed.View.UpSpeed, 499);  // the smoothed speed nears 500 from below
  auto total = m->History();
  ASSERT_EQ(total.size(), kTotalHistory);
  EXPECT_EQ(total.front().Time, 101);
  EXPECT_EQ(total.back(), (Point{3700, 1000, 500}));

  m->Pause({running});
  ASSERT_TRUE(eventually([&] { return transfer.running() == 0; }));
  auto live = ticks.tick(3701);
  EXPECT_EQ(live.Active, 0);
  EXPECT_EQ(live.Up, 499);
}

// Seeding alone is not activity: it leaves nothing to save.
TEST_F(TickTest, seedingAloneLeavesTheListSaved) {
  std::string seeding = list.add({.Kind = kKindTorrent, .Name = "s", .Status = kStatusPaused});
  transfer.set("s", {.mode = Mode::Seed,
                     .torrent = std::make_shared<testing::FakeTorrent>(nullptr, 1000, 500)});
  auto m = open();
  // Its run ends seeding before the save task starts, so the first save holds every change.
  m->Resume({seeding});
  ASSERT_TRUE(eventually([&] {
    auto v = m->ViewOf(seeding).value();
    return v.Status == kStatusSeeding && v.Phase.empty();
  }));
  m->Start();
  ASSERT_TRUE(eventually([&] {
    auto d = testing::savedRecord(path("data"), seeding);
    return d && d->Status == kStatusSeeding;
  }));
  const std::string saved = onDisk();
  for (int t = 1; t <= 3; ++t) EXPECT_EQ(ticks.tick(t).Up, t == 1 ? 200 : t == 2 ? 320 : 392);
  // Closing finds nothing unsaved, so it writes nothing.
  EXPECT_TRUE(m->Close());
  EXPECT_EQ(onDisk(), saved);
}

TEST_F(TickTest, speedIsZeroAsSoonAsTheTaskEnds) {
  auto m = open();
  std::string id = m->Add({.URL = "http://example.test/a"}).value();
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  ASSERT_TRUE(transfer.receive("a", 5000));
  ticks.tick(1);
  EXPECT_EQ(m->ViewOf(id).value().Speed, 2000);
  ASSERT_TRUE(transfer.receive("a", 3000));  // the last bytes before the pause, not yet counted
  m->Pause({id});
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Speed == 0; }));
  auto before = m->DetailOf(id).value().Hist.size();
  auto live = ticks.tick(2);
  ASSERT_EQ(live.Items.size(), 1u);
  EXPECT_EQ(live.Items[0].Speed, 0);
  EXPECT_EQ(live.Down, 0);
  EXPECT_EQ(live.Point, (Point{2, 3000, 0}));  // still counted as received
  EXPECT_EQ(live.Total.Down, 8000);
  EXPECT_EQ(m->DetailOf(id).value().Hist.size(), before);
}

// A tick tells what changed since the previous one: new, changed and running downloads, the
// ones taken out, and the order when it was rearranged; the rest costs nothing.
TEST_F(TickTest, aTickTellsOnlyWhatChanged) {
  auto m = open();
  m->Start();
  auto add = [&](const std::string& name) {
    return m->Add({.URL = "http://example.test/" + name, .Paused = true}).value();
  };
  std::string a = add("a");
  std::string b = add("b");
  std::string c = add("c");
  auto ids = [](const Live& l) {
    std::vector<std::string> out;
    for (const auto& v : l.Items) out.push_back(v.ID);
    return out;
  };
  using V = std::vector<std::string>;

  Live first = ticks.tick(1);
  EXPECT_EQ(first.Seq, 1u);
  EXPECT_EQ(ids(first), (V{a, b, c}));
  EXPECT_EQ(first.Count, 3);
  EXPECT_TRUE(first.Items[0].Segments.empty());

  Live quiet = ticks.tick(2);
  EXPECT_TRUE(quiet.Items.empty());
  EXPECT_TRUE(quiet.Gone.empty());
  EXPECT_FALSE(quiet.Order);
  EXPECT_EQ(m->List().at(0).Rev, 2u);

  m->Move(c, -1);
  Live moved = ticks.tick(3);
  EXPECT_TRUE(moved.Items.empty());
  ASSERT_TRUE(moved.Order);
  EXPECT_EQ(*moved.Order, (V{a, c, b}));

  // In the order of their first change since the last tick.
  m->Pause({c});  // a change of c (it stays paused)
  m->Resume({b});
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  EXPECT_EQ(ids(ticks.tick(4)), (V{c, b}));
  // b is visited while it runs, changed or not.
  ASSERT_TRUE(transfer.receive("b", 500));
  Live running = ticks.tick(5);
  EXPECT_EQ(ids(running), (V{b}));
  EXPECT_EQ(running.Items[0].Speed, 200);
  EXPECT_EQ(running.Active, 1);
  ASSERT_TRUE(m->SetURL(c, "http://example.test/c2"));
  EXPECT_EQ(ids(ticks.tick(6)), (V{c, b}));
  // Once its task ended, once more (its speed gone to 0), then no more.
  m->Pause({b});
  ASSERT_TRUE(eventually([&] { return m->ViewOf(b)->Phase.empty(); }));
  Live stopped = ticks.tick(7);
  EXPECT_EQ(ids(stopped), (V{b}));
  EXPECT_EQ(stopped.Items[0].Speed, 0);
  EXPECT_EQ(stopped.Active, 0);
  EXPECT_TRUE(ticks.tick(8).Items.empty());

  m->Remove({a}, false);
  std::string d = add("d");
  Live changed = ticks.tick(9);
  EXPECT_EQ(changed.Gone, (V{a}));
  EXPECT_EQ(ids(changed), (V{d}));
  EXPECT_EQ(changed.Count, 3);
  EXPECT_FALSE(changed.Order);
}

TEST_F(TickTest, tickLoopHandsSnapshotsToOnLive) {
  auto m = Manager::New(testing::fastOptions(path("data"), transfer));
  m->Add({.URL = "http://example.test/a", .Paused = true});
  std::atomic<int> calls{0};
  std::atomic<size_t> items{0};
  std::atomic<int64_t> count{0};
  m->OnLive = [&](const Live& l) {
    items += l.Items.size();  // the new download once, then nothing changes
    count = l.Count;
    m->List();  // no lock is held during the callback
    ++calls;
  };
  m->Start();
  ASSERT_TRUE(eventually([&] { return calls >= 3; }));
  EXPECT_EQ(items, 1u);
  EXPECT_EQ(count, 1);
  m->Close();
  int after = calls;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LE(calls, after + 1);
}

TEST_F(TickTest, unknownIDsAreReportedAsNotFound) {
  auto m = Manager::New(testing::fastOptions(path("data"), transfer));
  EXPECT_FALSE(m->ViewOf("nope").has_value());
  EXPECT_FALSE(m->DetailOf("nope").has_value());
}

}  // namespace
}  // namespace engine
