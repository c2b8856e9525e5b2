/*
 * Runs contexts through an explicit cancel, a chained cancel and a deadline, using hour-long
 * sleeps that only the context's end can cut short.
 */
#include "engine/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace engine {
namespace {

using namespace std::chrono_literals;

TEST(Context, cancelWakesSleepersAndKeepsTheFirstCause) {
  Context ctx;
  std::thread t([&] { EXPECT_FALSE(ctx.sleep(1h)); });
  // Gives the thread time to block; if cancel still comes first, sleep returns false all the same.
  std::this_thread::sleep_for(10ms);
  ctx.cancel("first");
  ctx.cancel("second");
  t.join();
  EXPECT_TRUE(ctx.done());
  EXPECT_EQ(ctx.cause(), "first");
}

TEST(Context, stopCallbacksMayReadTheCause) {
  Context parent, child;
  // The callback runs inside parent.cancel and locks the parent's mutex in cause().
  std::stop_callback follow(parent.token(), [&] { child.cancel(parent.cause()); });
  parent.cancel("paused");
  EXPECT_EQ(child.cause(), "paused");
}

TEST(Context, aDeadlineEndsTheContextByItself) {
  Context ctx = Context::withTimeout(20ms);
  EXPECT_FALSE(ctx.sleep(1h));
  EXPECT_EQ(ctx.cause(), "context deadline exceeded");
}

}  // namespace
}  // namespace engine
