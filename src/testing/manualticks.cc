/*
 * Puts a manager's clock and tick task under a test's control through one mutex-guarded state:
 * tick() sets the time and grants a permit, the tickWait hook spends it, and the OnLive hook
 * queues the result tick() waits for.
 */
#include "testing/manualticks.h"

#include <gtest/gtest.h>

#include <chrono>

namespace engine::testing {

void ManualTicks::drive(ManagerOptions& o) {
  o.now = [this] {
    std::lock_guard lk(mu_);
    return time_;
  };
  o.tickWait = [this](const Context& stop) {
    std::unique_lock lk(mu_);
    // False comes only when stop is requested with no permit left.
    if (!cv_.wait(lk, stop.token(), [&] { return permits_ > 0; })) return false;
    --permits_;
    return true;
  };
}

void ManualTicks::listen(Manager& m) {
  m.OnLive = [this](const Live& live) {
    {
      std::lock_guard lk(mu_);
      lives_.push_back(live);
    }
    cv_.notify_all();
  };
}

Live ManualTicks::tick(int64_t time) {
  std::unique_lock lk(mu_);
  time_ = time;
  ++permits_;
  cv_.notify_all();
  Live live;
  if (cv_.wait_for(lk, std::chrono::seconds(10), [&] { return !lives_.empty(); })) {
    live = std::move(lives_.front());
    lives_.pop_front();
  } else {
    ADD_FAILURE() << "no tick at " << time;
  }
  return live;
}

void ManualTicks::setTime(int64_t time) {
  std::lock_guard lk(mu_);
  time_ = time;
}

}  // namespace engine::testing
