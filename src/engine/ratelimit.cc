/*
 * Meters bytes with a balance that refills over time and may go negative. reserve() subtracts
 * first and reports how long the debt takes to clear, so later takers line up behind earlier ones
 * through the balance alone. Refill is lazy: time since last_ is credited when a call needs it.
 */
#include "engine/ratelimit.h"

#include <algorithm>
#include <cmath>

namespace engine {

TokenBucket::TokenBucket(double ratePerSecond, int64_t burst, Clock clock)
    : clock_(std::move(clock)),
      rate_(ratePerSecond),
      burst_(burst),
      tokens_(static_cast<double>(burst)),
      last_(now()) {}

std::chrono::steady_clock::time_point TokenBucket::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TokenBucket::advance(std::chrono::steady_clock::time_point t) {
  if (t > last_) {
    double secs = std::chrono::duration<double>(t - last_).count();
    double cap = static_cast<double>(burst_);
    tokens_ = std::isinf(rate_) ? cap : std::min(cap, tokens_ + secs * rate_);
    last_ = t;
  }
}

void TokenBucket::setRate(double ratePerSecond) {
  std::lock_guard lk(mu_);
  // Credits the time passed so far at the old rate; otherwise the new rate would apply to it too.
  advance(now());
  rate_ = ratePerSecond;
}

double TokenBucket::rate() const {
  std::lock_guard lk(mu_);
  return rate_;
}

int64_t TokenBucket::burst() const {
  std::lock_guard lk(mu_);
  return burst_;
}

std::chrono::nanoseconds TokenBucket::reserve(int64_t n) {
  std::lock_guard lk(mu_);
  taken_ += n;
  if (std::isinf(rate_)) return std::chrono::nanoseconds(0);
  advance(now());
  tokens_ -= static_cast<double>(n);
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  ++shortages_;
  if (rate_ <= 0) return std::chrono::nanoseconds::max();
  // Rounded up so that a taker does not wake before its debt is paid: one byte at 102400 per
  // second takes 9765.625 ns and gives 9766.
  return std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(-tokens_ / rate_ * 1e9)));
}

void TokenBucket::refund(int64_t n) {
  std::lock_guard lk(mu_);
  taken_ -= n;
  if (std::isinf(rate_)) return;
  tokens_ = std::min(static_cast<double>(burst_), tokens_ + static_cast<double>(n));
}

bool TokenBucket::wait(const Context& ctx, int64_t n) {
  while (n > 0) {
    if (ctx.done()) return false;
    // At least 1 even for a zero burst, or n would never shrink and the loop would not end.
    int64_t piece = std::min(n, std::max<int64_t>(burst(), 1));
    auto delay = reserve(piece);
    if (delay > std::chrono::nanoseconds(0)) {
      auto capped = std::min<std::chrono::nanoseconds>(delay, std::chrono::hours(1));
      if (!ctx.sleep(capped)) {
        refund(piece);
        return false;
      }
    }
    n -= piece;
  }
  return !ctx.done();
}

void TokenBucket::charge(int64_t n) {
  std::lock_guard lk(mu_);
  if (std::isinf(rate_)) return;
  advance(now());
  // At most two seconds (or one burst) of debt: enough to take back everything another path
  // received between two charges, never a wait without end.
  const double floor = -std::max(static_cast<double>(burst_), 2 * rate_);
  // With burst and rate both 1000 the floor is -2000, so a following reserve(1000) waits three
  // seconds however much was charged.
  tokens_ = std::max(floor, tokens_ - static_cast<double>(n));
}

int64_t TokenBucket::taken() const {
  std::lock_guard lk(mu_);
  return taken_;
}

int64_t TokenBucket::shortages() const {
  std::lock_guard lk(mu_);
  return shortages_;
}

}  // namespace engine
