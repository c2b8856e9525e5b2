/*
 * Copies of a Context share one State: cancel stores the cause under the lock, then fires the stop
 * source that done and sleep watch. The deadline is set before withTimeout hands the context out
 * and not changed after, so it is read without the lock. Signal stands apart, a flag under a mutex
 * that waiters watch.
 */
#include "engine/context.h"

namespace engine {

Context::Context() : s_(std::make_shared<State>()) {}

Context Context::withTimeout(std::chrono::steady_clock::duration timeout) {
  Context c;
  c.s_->deadline = std::chrono::steady_clock::now() + timeout;
  return c;
}

void Context::cancel(std::string cause) const {
  {
    std::lock_guard lk(s_->mu);
    if (s_->cancelled) return;
    s_->cancelled = true;
    s_->cause = std::move(cause);
  }
  // Stop callbacks run here, on this thread: they may read the cause, so no lock is held.
  s_->src.request_stop();
  s_->cv.notify_all();
}

bool Context::done() const {
  if (s_->src.stop_requested()) return true;
  return s_->deadline && std::chrono::steady_clock::now() >= *s_->deadline;
}

std::string Context::cause() const {
  {
    std::lock_guard lk(s_->mu);
    // Looked at before the deadline, so an explicit cancel gives its own cause even after the
    // deadline has passed.
    if (s_->cancelled) return s_->cause;
  }
  if (done()) return "context deadline exceeded";
  return {};
}

bool Context::sleep(std::chrono::steady_clock::duration d) const {
  auto until = std::chrono::steady_clock::now() + d;
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  std::unique_lock lk(s_->mu);
  // The predicate stays false, so a spurious wake-up goes back to waiting; only a stop request or
  // `until` ends it.
  s_->cv.wait_until(lk, s_->src.get_token(), until, [] { return false; });
  lk.unlock();
  return !done();
}

void Signal::close() {
  {
    std::lock_guard lk(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool Signal::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

void Signal::wait() const {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return closed_; });
}

bool Signal::waitFor(std::chrono::steady_clock::duration d) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, d, [&] { return closed_; });
}

}  // namespace engine
