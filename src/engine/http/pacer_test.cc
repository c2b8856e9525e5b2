#include "engine/http/pacer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace engine::http {
namespace {

constexpr double kWindow = 0.05;  // seconds, as the program measures them

// A server as the pacer sees it: the total rate (bytes per second) of `live` connections in a
// window, and how busy the busiest connection is, given how many windows have passed since
// connections were last added (0: the first window after).
struct Sample {
  double rate;
  double busy;
  double spare = 1e9;  // idle processors
};
using Server = std::function<Sample(int live, int since)>;

struct Trace {
  std::vector<int> counts;  // the connection count after each window
  int windows = 0;          // windows until the count stopped changing for good
};

// Feeds `windows` windows of the server to a pacer with the given ceiling, as runWorkers does;
// `refuseAbove` turns away every connection past that many (the pacer is told to stop).
Trace simulate(const Server& server, int ceiling, int windows, int refuseAbove = 1 << 20) {
  ConnectionPacer p(ceiling);
  Trace r;
  int live = p.first();
  int since = 0;
  for (int w = 0; w < windows; ++w) {
    const Sample s = server(live, since);
    int add = p.measured({s.rate * kWindow, kWindow, live, s.busy, s.spare});
    ++since;
    if (add < 0) {
      live += add;
      since = 0;
    } else if (add > 0) {
      live += add;
      since = 0;
      if (live > refuseAbove) {
        p.stop();
        live = refuseAbove;
      }
    }
    if (r.counts.empty() || live != r.counts.back()) r.windows = w + 1;
    r.counts.push_back(live);
  }
  return r;
}

// One reading at once: a window a second long with the processor busy.
RateWindow reading(double rate, int live) {
  return {rate, 1.0, live, 0.6};
}

TEST(ConnectionPacer, findsTheCountEachKindOfServerTakes) {
  struct Case {
    const char* name;
    Server server;
    int refuseAbove;
    int settlesAt;
    int withinWindows;
  };
  const double MB = 1e6;
  // A server whose every connection gets `each` bytes per second, the busiest using `busy`.
  auto perConnection = [&](double each, double busy) {
    return [=](int live, int) { return Sample{each * live, busy}; };
  };
  const Case cases[] = {
      // Each connection limited on its own: once the second brings as much as the first, all
      // open.
      {"a limit per connection", perConnection(2 * MB, 0.02), 1 << 20, 8, 4},
      // One limit for all: the second connection brings nothing and is closed again.
      {"a shared limit",
       [&](int, int) {
         return Sample{16 * MB, 0.05};
       },
       1 << 20, 1, 4},
      // One connection keeps a processor busy and fills what there is; the second one tried is
      // closed again.
      {"a link one connection fills",
       [&](int, int) {
         return Sample{1000 * MB, 0.7};
       },
       1 << 20, 1, 20},
      // The loopback on a small machine: one busy connection and no processor time to spare;
      // no second connection is tried.
      {"no processor to spare",
       [&](int, int) {
         return Sample{1000 * MB, 0.85, 0.2};
       },
       1 << 20, 1, 1},
      // A server that sends each connection a burst once a second: too little comes for a
      // reading while the connections wait, so all open at once.
      {"bursts a second apart",
       [&](int live, int since) {
         return Sample{since % 20 == 0 ? 40 * MB * live : 0, 0.01};
       },
       1 << 20, 8, 3},
      // Busy connections that reach their rate over a few windows: early readings do not
      // decide, and they pay off.
      {"busy connections that ramp up",
       [&](int live, int since) {
         const double ramp[] = {0.2, 0.6, 1.0};
         const double fresh = since < 3 ? ramp[since] : 1.0;
         const int added = live / 2;  // the newest half (or the second of two)
         return Sample{100 * MB * (live - added) + 100 * MB * added * fresh, 0.6};
       },
       1 << 20, 8, 40},
      // The server turns the third connection away: two stay, and nothing more is tried.
      {"a server that refuses the third", perConnection(2 * MB, 0.02), 2, 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trace r = simulate(c.server, 8, 200, c.refuseAbove);
    EXPECT_EQ(r.counts.back(), c.settlesAt);
    EXPECT_LE(r.windows, c.withinWindows);
  }
}

TEST(ConnectionPacer, opensEverythingAfterTwoWindowsInARowThatWaitedOnTheServer) {
  ConnectionPacer p(8);
  EXPECT_EQ(p.measured({2e4, kWindow, 1, 0.1}), 0);
  EXPECT_EQ(p.measured({2e4, kWindow, 1, 0.5}), 0);  // busy: starts over
  EXPECT_EQ(p.measured({2e4, kWindow, 1, 0.1}), 0);
  EXPECT_EQ(p.measured({0, kWindow, 1, 0.0}), 7);  // nothing came: it waited on the server
}

TEST(ConnectionPacer, decidesOnlyWhenReadingsAgree) {
  // After the step to two, one good reading alone does not add; a second one does.
  ConnectionPacer p(8);
  EXPECT_EQ(p.measured(reading(10e6, 1)), 0);
  EXPECT_EQ(p.measured(reading(10e6, 1)), 1);
  EXPECT_EQ(p.measured(reading(20e6, 2)), 0);
  EXPECT_EQ(p.measured(reading(20e6, 2)), 6);  // both as much as one: straight to the ceiling
  // One low reading among good ones does not settle it.
  ConnectionPacer q(8);
  q.measured(reading(10e6, 1));
  q.measured(reading(10e6, 1));
  EXPECT_EQ(q.measured(reading(11e6, 2)), 0);  // a loss
  EXPECT_EQ(q.measured(reading(17e6, 2)), 0);  // a gain: no two alike yet
  EXPECT_EQ(q.measured(reading(16e6, 2)), 2);  // two gains in a row: doubled
  EXPECT_FALSE(q.settled());
  // Four readings that never agree twice in a row: the majority (here none) decides.
  ConnectionPacer r(8);
  r.measured(reading(10e6, 1));
  r.measured(reading(10e6, 1));
  for (double rate : {11e6, 17e6, 11e6}) EXPECT_EQ(r.measured(reading(rate, 2)), 0);
  EXPECT_EQ(r.measured(reading(17e6, 2)), -1);  // the added one is closed again
  EXPECT_TRUE(r.settled());
  // A base that does not hold still is taken from the last two of four readings.
  ConnectionPacer s(8);
  for (double rate : {10e6, 30e6, 10e6}) EXPECT_EQ(s.measured(reading(rate, 1)), 0);
  EXPECT_EQ(s.measured(reading(30e6, 1)), 1);
  // Short windows are gathered until a reading carries enough.
  ConnectionPacer t(8);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(t.measured({3000, kWindow, 1, 0.6}), 0);
  EXPECT_EQ(t.measured({3000, kWindow, 1, 0.6}), 0);  // one second: the first reading
  for (int i = 0; i < 19; ++i) EXPECT_EQ(t.measured({3000, kWindow, 1, 0.6}), 0);
  EXPECT_EQ(t.measured({3000, kWindow, 1, 0.6}), 1);  // the second agrees
}

TEST(ConnectionPacer, triesAgainWhenTheRateFallsLongAfterSettling) {
  ConnectionPacer p(8);
  p.measured(reading(100e6, 1));
  ASSERT_EQ(p.measured(reading(100e6, 1)), 1);
  p.measured(reading(100e6, 2));
  ASSERT_EQ(p.measured(reading(100e6, 2)), -1);  // the second brought nothing: closed
  ASSERT_TRUE(p.settled());
  // A dip shorter than the retry's readings changes nothing.
  for (int i = 0; i + 1 < ConnectionPacer::kRetryReadings; ++i) {
    EXPECT_EQ(p.measured(reading(40e6, 1)), 0);
  }
  EXPECT_EQ(p.measured(reading(100e6, 1)), 0);
  // A lasting fall: one more connection is tried, and kept when it brings as much as the other.
  for (int i = 0; i + 1 < ConnectionPacer::kRetryReadings; ++i) {
    EXPECT_EQ(p.measured(reading(40e6, 1)), 0);
  }
  EXPECT_EQ(p.measured(reading(40e6, 1)), 1);
  EXPECT_FALSE(p.settled());
  p.measured(reading(80e6, 2));
  EXPECT_EQ(p.measured(reading(80e6, 2)), 6);
  // A server that pushed back is never tried again.
  ConnectionPacer q(8);
  q.measured(reading(100e6, 1));
  q.measured(reading(100e6, 1));
  q.stop();
  for (int i = 0; i < 3 * ConnectionPacer::kRetryReadings; ++i) {
    EXPECT_EQ(q.measured({1e5, kWindow, 2, 0.0}), 0);
  }
  EXPECT_TRUE(ConnectionPacer(1).settled());
  EXPECT_TRUE(ConnectionPacer(0).settled());
}

}  // namespace
}  // namespace engine::http
