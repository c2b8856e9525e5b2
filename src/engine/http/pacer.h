#pragma once
// How many connections one download runs. It starts with one and adds connections while they
// pay off: after each measurement of the total rate it doubles the count, as long as the
// connections added last brought each at least half of what an earlier connection brought on
// average, the server has not pushed back, and the ceiling (the user's connection setting) is
// not reached. Once it stops adding it stays settled for the rest of the run.
//
// Pure arithmetic, no clock: the caller measures. Not thread-safe; one owner.

namespace engine::http {

class ConnectionPacer {
 public:
  // ceiling: the most connections the download may have; below 1 counts as 1.
  explicit ConnectionPacer(int ceiling);

  // Connections to open at the start.
  int first() const { return 1; }

  // The total rate (bytes per second) measured while `live` connections delivered. Returns how
  // many connections to add now: 0 once settled.
  int measured(double rate, int live);

  // The server turned a connection away (429, 503, a connection given up): nothing more is
  // added.
  void stop() { settled_ = true; }
  bool settled() const { return settled_; }

 private:
  int ceiling_;
  bool settled_ = false;
  double lastRate_ = 0;
  int lastLive_ = 0;  // 0: no measurement yet
};

}  // namespace engine::http
