#pragma once
// Test support: a private temporary folder per test, polling waits, and a transfer whose
// behaviour each test sets per download name.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/manager.h"

namespace engine::testing {

// Gives each test its own temporary folder, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const;  // a path inside the folder
  void writeFile(const std::string& path, const std::string& text) const;
  std::string readFile(const std::string& path) const;

  std::string dir;
};

// Polls pred every millisecond for at most `limit`; true when it held.
bool eventually(const std::function<bool()>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

// A transfer driven by the test. Downloads run the behaviour set for their name (default Block).
class ScriptedTransfer {
 public:
  enum class Mode {
    Block,     // runs until cancelled
    Succeed,   // sets "done" and returns
    Fail,      // returns the error `message`
    Stubborn,  // ignores cancellation until release() is called
  };
  struct Behaviour {
    Mode mode = Mode::Block;
    std::string message;
    std::function<void()> onCancel;  // Block: runs after the cancel was seen
  };

  void set(const std::string& name, Behaviour b);
  void release();
  // Names in the order their transfers started (one entry per start).
  std::vector<std::string> started() const;
  // Number of transfers running now.
  int running() const;
  Transfer transfer();

 private:
  Status run(const Job& job, const Context& ctx);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Behaviour> behaviours_;
  std::vector<std::string> started_;
  int running_ = 0;
  bool released_ = false;
};

// Options with short timings and the scripted transfer for both kinds.
ManagerOptions fastOptions(const std::string& dataDir, ScriptedTransfer& t);

// A torrent handle without a client: each tick reports the given bytes; drops are counted.
class FakeTorrent : public TorrentHandle {
 public:
  explicit FakeTorrent(std::atomic<int>* drops = nullptr, int64_t in = 0, int64_t out = 0)
      : drops_(drops), in_(in), out_(out) {}
  std::pair<int64_t, int64_t> tick(Download&, PeerCounts&) override { return {in_, out_}; }
  void drop() override {
    if (drops_ != nullptr) ++*drops_;
  }
  bool setWanted(int64_t, bool) override { return false; }

 private:
  std::atomic<int>* drops_;
  int64_t in_, out_;
};

// Puts a record into the manager's list as `insert` does, with a fresh ID when it has none.
std::string insertRecord(Manager& m, Download d, bool paused = false);

}  // namespace engine::testing
