#pragma once
// Test support: a relocation's file moves held open until the test lets them go.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "engine/error.h"

namespace engine::testing {

// A mover for ManagerOptions::movePath: each move waits until release() and then moves as
// movePath does. Thread-safe; outlives the manager. Its end releases what still waits.
class HeldMoves {
 public:
  ~HeldMoves() { release(); }
  std::function<Status(const std::string& from, const std::string& to)> mover();
  // Moves that wait now.
  int waiting() const;
  // Lets every waiting and later move go.
  void release();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool released_ = false;
};

}  // namespace engine::testing
