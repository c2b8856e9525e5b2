#pragma once
// Cancellation contexts and one-shot signals for the engine's tasks.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace engine {

// A cancellable context shared by copies: cancelling any copy cancels them all. Cancellation
// carries a cause text (the first cancel wins) and may come from an optional deadline.
// All members are thread-safe.
class Context {
 public:
  // A fresh context, derived from nothing.
  Context();
  // Same, ending by itself after `timeout`.
  static Context withTimeout(std::chrono::steady_clock::duration timeout);

  // Ends the context. Later calls keep the first cause.
  void cancel(std::string cause = "context canceled") const;
  // True once cancelled or past the deadline.
  bool done() const;
  // The cause of the end; empty while not done. A passed deadline reads "context deadline
  // exceeded".
  std::string cause() const;
  std::stop_token token() const { return s_->src.get_token(); }
  std::optional<std::chrono::steady_clock::time_point> deadline() const { return s_->deadline; }

  // Sleeps for `d` or until the context ends; returns false when it ended first.
  bool sleep(std::chrono::steady_clock::duration d) const;

 private:
  struct State {
    std::stop_source src;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    mutable std::mutex mu;
    std::condition_variable_any cv;
    bool cancelled = false;  // guarded by mu
    std::string cause;       // guarded by mu
  };
  std::shared_ptr<State> s_;
};

// A one-shot signal (a closed channel): any number of waiters, closing twice is harmless.
class Signal {
 public:
  void close();
  bool closed() const;
  void wait() const;
  // Waits at most `d`; true when the signal was closed in time.
  bool waitFor(std::chrono::steady_clock::duration d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;  // guarded by mu_
};

}  // namespace engine
