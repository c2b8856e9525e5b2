#pragma once
// Test support: a manager's ticks run when the test asks for them, at the times it gives.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "engine/manager.h"

namespace engine::testing {

// Drives a manager's clock (ManagerOptions::now) and its tick task (ManagerOptions::tickWait):
// no tick runs but those tick() asks for. Thread-safe; outlives the manager.
class ManualTicks {
 public:
  // Points the options' clock and tick pacing here.
  void drive(ManagerOptions& o);
  // Takes the manager's OnLive; call before Start.
  void listen(Manager& m);
  // Sets the clock to `time`, lets one tick run and returns what it handed to OnLive (an empty
  // Live, with a test failure, when none came within 10 s).
  Live tick(int64_t time);
  // Sets the clock without a tick.
  void setTime(int64_t time);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  int64_t time_ = 0;
  int permits_ = 0;         // ticks asked for and not yet begun
  std::deque<Live> lives_;  // handed to OnLive, not yet taken by tick()
};

}  // namespace engine::testing
