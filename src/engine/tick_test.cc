#include <gtest/gtest.h>

#include "engine/manager.h"
#include "testing/faketorrent.h"
#include "testing/inside.h"
#include "testing/records.h"
#include "testing/scriptedtransfer.h"
#include "testing/tempdir.h"
#include "testing/wait.h"

namespace engine {
namespace {

using testing::Inside;

using testing::eventually;
using testing::insertRecord;
using testing::ScriptedTransfer;

class TickTest : public testing::TempDirTest {
 protected:
  std::unique_ptr<Manager> open() {
    return Manager::New(testing::fastOptions(path("data"), transfer));
  }
  // Marks the item as running without a task, so ticks count it as active.
  static void setRunning(Manager& m, const std::string& id, bool running) {
    std::lock_guard lk(Inside(m).mu);
    Inside(m).items.at(id)->running = running;
  }
  static Item& itemOf(Manager& m, const std::string& id) {
    std::lock_guard lk(Inside(m).mu);
    return *Inside(m).items.at(id);
  }
  ScriptedTransfer transfer;
};

TEST_F(TickTest, speedIsSmoothedAndDecaysToZero) {
  auto m = open();
  std::string id = insertRecord(*m, {.Name = "a", .Size = 1'000'000}, true);
  setRunning(*m, id, true);
  Item& it = itemOf(*m, id);
  const int64_t b = 1000;
  std::vector<int64_t> speeds;
  for (int t = 1; t <= 3; ++t) {
    it.recv += b;
    auto live = Inside(*m).tick(t);
    speeds.push_back(live.Items[0].Speed);
    EXPECT_EQ(live.Point, (Point{t, b, 0}));
  }
  EXPECT_EQ(speeds, (std::vector<int64_t>{400, 640, 784}));
  EXPECT_EQ(m->ViewOf(id).value().ETA, static_cast<int64_t>(std::ceil(1'000'000.0 / 784)));

  // Nothing received: the speed falls by 0.6 a second and reads 0 below one byte a second.
  int t = 4;
  while (Inside(*m).tick(t).Items[0].Speed > 0) ++t;
  EXPECT_EQ(t, 4 + 13);  // 784 * 0.6^14 < 1 <= 784 * 0.6^13
  EXPECT_EQ(m->ViewOf(id).value().ETA, -1);
  auto live = Inside(*m).tick(100);
  EXPECT_EQ(live.Active, 1);
  EXPECT_EQ(live.Total.Down, 3 * b);
  std::lock_guard lk(Inside(*m).mu);
  EXPECT_EQ(Inside(*m).items.at(id)->record->Elapsed,
            3 + 14 + 1);  // one second per tick while running
  EXPECT_TRUE(Inside(*m).dirty);
}

TEST_F(TickTest, historiesGrowOnlyForRunningOrSeedingDownloadsAndAreCapped) {
  auto m = open();
  std::string running = insertRecord(*m, {.Name = "r"}, true);
  std::string paused = insertRecord(*m, {.Name = "p"}, true);
  std::string seeding = insertRecord(*m, {.Kind = kKindTorrent, .Name = "s"}, true);
  setRunning(*m, running, true);
  {
    std::lock_guard lk(Inside(*m).mu);
    Inside(*m).items.at(seeding)->torrent =
        std::make_shared<testing::FakeTorrent>(nullptr, 1000, 500);
    Inside(*m).items.at(seeding)->record->Status = kStatusSeeding;
    Inside(*m).dirty = false;
  }
  for (int t = 1; t <= 3700; ++t) Inside(*m).tick(t);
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

  // Seeding alone is not activity: it does not keep the list dirty.
  setRunning(*m, running, false);
  {
    std::lock_guard lk(Inside(*m).mu);
    Inside(*m).dirty = false;
  }
  auto live = Inside(*m).tick(3701);
  EXPECT_EQ(live.Active, 0);
  EXPECT_EQ(live.Up, 499);
  std::lock_guard lk(Inside(*m).mu);
  EXPECT_FALSE(Inside(*m).dirty);
}

TEST_F(TickTest, speedIsZeroAsSoonAsTheTaskEnds) {
  // Only the test's own ticks: a background one could take the bytes before the pause.
  auto o = testing::fastOptions(path("data"), transfer);
  o.tickEvery = std::chrono::hours(1);
  auto m = Manager::New(o);
  std::string id = m->Add({.URL = "http://example.test/a"}).value();
  m->Start();
  ASSERT_TRUE(eventually([&] { return transfer.running() == 1; }));
  itemOf(*m, id).recv += 5000;
  Inside(*m).tick(1);
  EXPECT_EQ(m->ViewOf(id).value().Speed, 2000);
  itemOf(*m, id).recv += 3000;  // the last bytes before the pause, not yet counted by a tick
  m->Pause({id});
  ASSERT_TRUE(eventually([&] { return m->ViewOf(id).value().Speed == 0; }));
  auto before = m->DetailOf(id).value().Hist.size();
  auto live = Inside(*m).tick(2);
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
  std::string a = insertRecord(*m, {.Name = "a"}, true);
  std::string b = insertRecord(*m, {.Name = "b"}, true);
  std::string c = insertRecord(*m, {.Name = "c"}, true);
  auto ids = [](const Live& l) {
    std::vector<std::string> out;
    for (const auto& v : l.Items) out.push_back(v.ID);
    return out;
  };
  using V = std::vector<std::string>;

  Live first = Inside(*m).tick(1);
  EXPECT_EQ(first.Seq, 1u);
  EXPECT_EQ(ids(first), (V{a, b, c}));
  EXPECT_EQ(first.Count, 3);
  EXPECT_TRUE(first.Items[0].Segments.empty());

  Live quiet = Inside(*m).tick(2);
  EXPECT_TRUE(quiet.Items.empty());
  EXPECT_TRUE(quiet.Gone.empty());
  EXPECT_FALSE(quiet.Order);
  EXPECT_EQ(m->List().at(0).Rev, 2u);

  m->Move(c, -1);
  Live moved = Inside(*m).tick(3);
  EXPECT_TRUE(moved.Items.empty());
  ASSERT_TRUE(moved.Order);
  EXPECT_EQ(*moved.Order, (V{a, c, b}));

  setRunning(*m, b, true);
  {
    std::lock_guard lk(Inside(*m).mu);
    Inside(*m).items.at(b)->recv = 500;
  }
  // b now runs, but no change told the tick of it yet.
  m->Pause({c});  // a change of c (it stays paused)
  EXPECT_EQ(ids(Inside(*m).tick(4)), (V{c}));
  ASSERT_TRUE(m->SetURL(c, "http://example.test/c2"));
  m->Pause({b});  // b is told, and from now on visited while it runs
  EXPECT_EQ(ids(Inside(*m).tick(5)), (V{c, b}));
  EXPECT_EQ(ids(Inside(*m).tick(6)), (V{b}));
  EXPECT_EQ(Inside(*m).tick(7).Active, 1);
  setRunning(*m, b, false);
  EXPECT_EQ(ids(Inside(*m).tick(8)), (V{b}));  // once more, its speed gone to 0
  EXPECT_TRUE(Inside(*m).tick(9).Items.empty());

  m->Remove({a}, false);
  std::string d = insertRecord(*m, {.Name = "d"}, true);
  Live changed = Inside(*m).tick(10);
  EXPECT_EQ(changed.Gone, (V{a}));
  EXPECT_EQ(ids(changed), (V{d}));
  EXPECT_EQ(changed.Count, 3);
  EXPECT_FALSE(changed.Order);
}

TEST_F(TickTest, tickLoopHandsSnapshotsToOnLive) {
  auto m = open();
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
  auto m = open();
  EXPECT_FALSE(m->ViewOf("nope").has_value());
  EXPECT_FALSE(m->DetailOf("nope").has_value());
}

}  // namespace
}  // namespace engine
