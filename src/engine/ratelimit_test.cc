#include "engine/ratelimit.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point t{};
  TokenBucket::Clock fn() {
    return [this] { return t; };
  }
};

TEST(TokenBucket, aFullBucketLetsTheBurstThroughThenHoldsTheRate) {
  FakeClock clock;
  TokenBucket b(102400, 262144, clock.fn());
  EXPECT_EQ(b.reserve(262144), 0ns);
  EXPECT_EQ(b.reserve(102400), 1s);  // one second of refill owed
  clock.t += 1s;
  EXPECT_EQ(b.reserve(51200), 500ms);
  clock.t += 10s;  // refills only up to the burst
  EXPECT_EQ(b.reserve(262144), 0ns);
  EXPECT_EQ(b.reserve(1), std::chrono::nanoseconds(9766));
}

TEST(TokenBucket, rateChangesApplyToLaterReservations) {
  FakeClock clock;
  TokenBucket b(TokenBucket::kUnlimited, 1000, clock.fn());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.reserve(1000), 0ns);
  b.setRate(1000);
  EXPECT_EQ(b.reserve(1000), 0ns);  // starts full
  EXPECT_EQ(b.reserve(500), 500ms);
  b.setRate(TokenBucket::kUnlimited);
  EXPECT_EQ(b.reserve(1000), 0ns);
}

TEST(TokenBucket, chargedBytesDelayTakersButAreNotCountedAsTaken) {
  FakeClock clock;
  TokenBucket b(1000, 1000, clock.fn());
  b.charge(1500);  // bytes another path already received
  EXPECT_EQ(b.reserve(500), 1s);
  b.refund(200);
  EXPECT_EQ(b.taken(), 300);
  EXPECT_EQ(b.shortages(), 1);
  clock.t += 10s;
  b.charge(1'000'000);  // the debt stops at two seconds of the rate
  EXPECT_EQ(b.reserve(1000), 3s);
}

TEST(TokenBucket, waitGivesUpWhenTheContextEndsAndReturnsTheTokens) {
  FakeClock clock;
  TokenBucket b(1, 10, clock.fn());
  Context ctx;
  EXPECT_TRUE(b.wait(ctx, 10));
  Context late = Context::withTimeout(20ms);
  EXPECT_FALSE(b.wait(late, 5));  // would need five seconds
  EXPECT_EQ(b.reserve(0), 0ns);   // the unused reservation was refunded
  ctx.cancel();
  EXPECT_FALSE(b.wait(ctx, 1));
}

TEST(TokenBucket, waitTakesLargeAmountsInBurstSizedPieces) {
  TokenBucket b(1e9, 10);
  Context ctx;
  EXPECT_TRUE(b.wait(ctx, 1000));
}

}  // namespace
}  // namespace engine
