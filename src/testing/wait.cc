/*
 * Polls a condition against a steady-clock deadline, testing it before the time, so a zero limit
 * still calls pred once.
 */
#include "testing/wait.h"

#include <thread>

namespace engine::testing {

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace engine::testing
