#pragma once
// How many connections one download runs. It starts with one and adds connections while they
// pay off, judged on short windows that the caller measures once every running connection is
// past its warm-up:
// - connections that wait for the server and bring too little for a rate reading (the busiest
//   used under a quarter of a processor in two windows in a row, whether data came or not, and
//   less than a reading's bytes came) cost next to nothing: every connection the ceiling allows
//   is opened at once. This is what a server that paces each connection in bursts, or a slow or
//   distant one, looks like;
// - otherwise the windows are gathered into rate readings of at least kReadingBytes a
//   connection (at most kLongestReading long). The reading with the connections it has is the
//   base once two agree; after adding, each reading compares what the added connections bring
//   with what each earlier one brought, and a step is decided when two readings in a row agree
//   (at most four: then the majority, a tie counting as no gain). Added connections that each
//   bring about as much as an earlier one give every connection the ceiling allows; at least
//   half of that doubles the count; less, and it settles with the count it had before, closing
//   the added ones (which only cost processor time);
// - a step is not tried while the connections keep a processor busy and the machine has no
//   processor time to spare (under half a processor idle): another connection could not run;
// - settled, it watches the rate: when it stays below half of what it was with the same
//   connections for kRetryReadings readings, it tries one more connection (a few times a run);
// - once the server has turned a connection away (stop), nothing more is ever added.
//
// Pure arithmetic, no clock: the caller measures. Not thread-safe; one owner.

namespace engine::http {

// One window of the download's connections.
struct RateWindow {
  double bytes = 0;    // received by all connections in the window
  double seconds = 0;  // its length
  int live = 0;        // connections, the same all through and all past their warm-up
  double busy = 0;     // the share of it the busiest connection spent on a processor or writing
  double spare = 1e9;  // processors the machine left idle in it (1.5: one and a half)
};

class ConnectionPacer {
 public:
  // A rate reading carries at least this much a connection, or lasts kLongestReading.
  static constexpr double kReadingBytes = 64 * 1024;
  static constexpr double kLongestReading = 1.0;
  // Readings in a row at under half the settled rate before another connection is tried.
  static constexpr int kRetryReadings = 20;
  // Tries after settling, at most, per run.
  static constexpr int kMaxRetries = 3;
  // Connections whose busiest uses less of a processor than this wait on the server.
  static constexpr double kIdle = 0.25;

  // ceiling: the most connections the download may have; below 1 counts as 1.
  explicit ConnectionPacer(int ceiling);

  // Connections to open at the start.
  int first() const { return 1; }

  // One window; returns how many connections to add now, or, below 0, how many of the newest
  // to close.
  int measured(const RateWindow& w);

  // The server turned a connection away (429, 503, a connection given up): nothing more is
  // added, ever.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  // Nothing is being tried now: stopped, at the ceiling, or the last step did not pay off.
  bool settled() const { return stopped_ || settled_; }

 private:
  enum Verdict { kLoss, kGain, kFull };  // added connections bring little, half, as much as one
  // One rate reading (bytes per second) with `live` connections.
  int reading(double rate, int live);
  int settle(double rate, int live);
  // Settles with the base's count: returns minus the connections added after it.
  int giveBack();
  int grow(int live, bool toCeiling);

  int ceiling_;
  bool stopped_ = false;
  bool settled_ = false;
  // The windows gathered into the next reading, with the count they had, and the windows in a
  // row that waited on the server.
  double gathered_ = 0;
  double gatheredFor_ = 0;
  double gatheredBusy_ = 0;   // the most busy of the windows
  double gatheredSpare_ = 0;  // idle processor seconds
  bool room_ = true;          // the last reading left room for another connection
  int gatheredLive_ = 0;
  int waiting_ = 0;
  // The base: the rate with baseLive_ connections.
  double base_ = 0;
  int baseLive_ = 0;
  int step_ = 0;  // connections added after the base; 0 while the base is read
  Verdict votes_[4] = {};
  double rates_[4] = {};
  int readings_ = 0;  // readings of the current step
  // Settled: the rate and count it settled with, low readings in a row, tries made since.
  double settledRate_ = 0;
  int settledLive_ = 0;
  int low_ = 0;
  int retries_ = 0;
};

}  // namespace engine::http
