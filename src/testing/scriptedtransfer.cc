/*
 * Plays the part of a real transfer: run() looks up the behaviour for a download's name, registers
 * the job, acts out the mode and unregisters the job. mu_ guards the maps, the start list, the
 * count and the release flag, which test and transfer threads share. It is not held while edit or
 * onCancel runs.
 */
#include "testing/scriptedtransfer.h"

#include <chrono>
#include <stdexcept>

namespace engine::testing {

void ScriptedTransfer::set(const std::string& name, Behaviour b) {
  std::lock_guard lk(mu_);
  behaviours_[name] = std::move(b);
}

void ScriptedTransfer::release() {
  {
    std::lock_guard lk(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

std::vector<std::string> ScriptedTransfer::started() const {
  std::lock_guard lk(mu_);
  return started_;
}

int ScriptedTransfer::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

bool ScriptedTransfer::receive(const std::string& name, int64_t n) const {
  std::lock_guard lk(mu_);
  auto f = jobs_.find(name);
  if (f == jobs_.end()) return false;
  // Holding mu_ keeps run() from erasing this job during the call.
  f->second.received(n);
  return true;
}

Transfer ScriptedTransfer::transfer() {
  return [this](const Job& job, const Context& ctx) { return run(job, ctx); };
}

Status ScriptedTransfer::run(const Job& job, const Context& ctx) {
  // Read before edit can rename the record, so one key serves the whole run.
  std::string name = job.locked([](const JobState& s) { return s.record().Name; });
  Behaviour b;
  {
    std::lock_guard lk(mu_);
    // A copy, so a later set() does not change a run already started.
    if (auto f = behaviours_.find(name); f != behaviours_.end()) b = f->second;
    started_.push_back(name);
    ++running_;
    jobs_.insert_or_assign(name, job);
  }
  if (b.edit) job.locked([&](const JobState& s) { b.edit(s.record()); });
  Status result;
  switch (b.mode) {
    case Mode::Block:
      while (ctx.sleep(std::chrono::hours(1))) {
      }
      if (b.onCancel) b.onCancel();
      result = fail(ctx.cause());
      break;
    case Mode::Succeed: {
      const int64_t now = job.now();
      job.locked([&](const JobState& s) {
        s.record().Status = kStatusDone;
        s.record().Finished = now;
      });
      break;
    }
    case Mode::Seed:
      job.locked([&](const JobState& s) {
        s.torrent() = b.torrent;
        s.record().Status = kStatusSeeding;
      });
      break;
    case Mode::Fail:
    case Mode::Throw:
      result = fail(b.message);
      break;
    case Mode::Stubborn: {
      std::unique_lock lk(mu_);
      // Waiting gives up mu_, so release() and other runs can go on. The flag stays set, so later
      // Stubborn runs do not wait.
      cv_.wait(lk, [&] { return released_; });
      result = fail(ctx.cause());
      break;
    }
  }
  {
    std::lock_guard lk(mu_);
    --running_;
    jobs_.erase(name);
  }
  // Thrown only after the bookkeeping, so running() drops for this mode too.
  if (b.mode == Mode::Throw) throw std::runtime_error(b.message);
  return result;
}

ManagerOptions fastOptions(const std::string& dataDir, ScriptedTransfer& t) {
  ManagerOptions o;
  o.dataDir = dataDir;
  o.httpTransfer = t.transfer();
  o.torrentTransfer = t.transfer();
  o.tickEvery = std::chrono::milliseconds(20);
  o.saveEvery = std::chrono::milliseconds(20);
  o.closeWait = std::chrono::milliseconds(200);
  o.removeWait = std::chrono::milliseconds(500);
  return o;
}

}  // namespace engine::testing
