#pragma once
// Test support: waiting for a condition another thread brings about.

#include <chrono>
#include <functional>

namespace engine::testing {

// Polls pred every millisecond on the calling thread for at most `limit`; true when it held.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace engine::testing
