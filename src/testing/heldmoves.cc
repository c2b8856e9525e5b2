/*
 * Parks each file move on a condition variable until the test releases it; the real move runs
 * after the lock is dropped, so released moves do not wait for one another.
 */
#include "testing/heldmoves.h"

#include "engine/filemove.h"

namespace engine::testing {

std::function<Status(const std::string&, const std::string&)> HeldMoves::mover() {
  return [this](const std::string& from, const std::string& to) {
    {
      std::unique_lock lk(mu_);
      ++waiting_;
      cv_.wait(lk, [&] { return released_; });
      --waiting_;
    }
    return movePath(from, to);
  };
}

int HeldMoves::waiting() const {
  std::lock_guard lk(mu_);
  return waiting_;
}

void HeldMoves::release() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

}  // namespace engine::testing
