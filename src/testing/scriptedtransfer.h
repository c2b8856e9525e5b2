#pragma once
// Test support: a transfer whose behaviour each test sets per download name, and manager options
// that use it with short timings.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/manager.h"

namespace engine::testing {

// A transfer driven by the test. Downloads run the behaviour set for their name (default Block).
// Thread-safe; the transfer it hands out takes the manager's lock only briefly: to read the name,
// to apply `edit`, and (Succeed, Seed) to set the status.
class ScriptedTransfer {
 public:
  enum class Mode {
    Block,     // runs until cancelled
    Succeed,   // sets "done" and returns
    Fail,      // returns the error `message`
    Stubborn,  // ignores cancellation until release() is called
    Throw,     // throws std::runtime_error(message)
    Seed,      // a torrent's run that ends seeding: puts `torrent` in as its handle, sets "seeding"
  };
  struct Behaviour {
    Mode mode = Mode::Block;
    std::string message;
    std::function<void()> onCancel;          // Block: runs after the cancel was seen
    std::shared_ptr<TorrentHandle> torrent;  // Seed
    // Changes the record as the run starts (under the manager's lock), as a faulty transfer
    // could; the download stays known by its first name here.
    std::function<void(Download&)> edit;
  };

  void set(const std::string& name, Behaviour b);
  void release();
  // Names in the order their transfers started (one entry per start).
  std::vector<std::string> started() const;
  // Number of transfers running now.
  int running() const;
  // Counts n bytes received by the running download of that name, as its workers do; false
  // when none runs.
  bool receive(const std::string& name, int64_t n) const;
  Transfer transfer();

 private:
  Status run(const Job& job, const Context& ctx);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Behaviour> behaviours_;
  std::vector<std::string> started_;
  std::map<std::string, Job> jobs_;  // the running downloads' jobs by name
  int running_ = 0;
  bool released_ = false;
};

// Options with short timings and the scripted transfer for both kinds; `t` outlives the manager.
ManagerOptions fastOptions(const std::string& dataDir, ScriptedTransfer& t);

}  // namespace engine::testing
