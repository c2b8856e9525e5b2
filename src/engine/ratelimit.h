#pragma once
// A token-bucket rate limiter with an adjustable rate and burst.

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

#include "engine/context.h"

namespace engine {

// Tokens are bytes. The bucket fills at `rate` per second up to `burst`; takers may drive it
// below zero and then wait until it has refilled to zero (a reservation). An infinite rate lets
// everything through at once. All members are thread-safe; no lock is held while waiting.
class TokenBucket {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr double kUnlimited = std::numeric_limits<double>::infinity();

  // Starts full.
  TokenBucket(double ratePerSecond, int64_t burst, Clock clock = nullptr);

  // Takes effect for reservations made afterwards; tokens gathered so far are kept.
  void setRate(double ratePerSecond);
  double rate() const;
  int64_t burst() const;

  // Takes n tokens (n is at most burst()) and returns how long the caller must wait before it
  // may use them; zero when they were there.
  std::chrono::nanoseconds reserve(int64_t n);
  // Gives back tokens that a reservation did not use, up to the burst.
  void refund(int64_t n);
  // Takes n tokens (in burst-sized pieces) and waits for them. Returns false when ctx ended first;
  // the unwaited part is then refunded.
  bool wait(const Context& ctx, int64_t n);

  // Takes n tokens that were already spent by another way (the bucket may go below zero, down to
  // minus two seconds of the rate or one burst, whichever is more), so that waiting takers get
  // that much less. Not counted by taken().
  void charge(int64_t n);
  // Tokens taken by reserve() minus those refunded, since creation.
  int64_t taken() const;
  // How many reservations had to wait, since creation.
  int64_t shortages() const;

 private:
  void advance(std::chrono::steady_clock::time_point now);  // with mu_ held
  std::chrono::steady_clock::time_point now() const;

  Clock clock_;
  mutable std::mutex mu_;
  double rate_;                                 // guarded by mu_
  int64_t burst_;                               // guarded by mu_
  double tokens_;                               // guarded by mu_
  std::chrono::steady_clock::time_point last_;  // guarded by mu_
  int64_t taken_ = 0;                           // guarded by mu_
  int64_t shortages_ = 0;                       // guarded by mu_
};

}  // namespace engine
