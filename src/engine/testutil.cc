/*
 * Gives engine tests a temporary folder, a polling wait and transfers that follow a script.
 * Behaviours are stored by download name, and each transfer looks its own up once at its start, so
 * they must be set before the download starts. One mutex guards the script, the start log and the
 * running count, and it is not held while a Block transfer sleeps or its callback runs.
 */
#include "engine/testutil.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/inside.h"

namespace engine::testing {

void TempDirTest::SetUp() {
  // mkdtemp replaces the six X characters in place, so dir can be copied from tmpl only after the
  // call.
  std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  dir = tmpl;
}

void TempDirTest::TearDown() {
  // With an error_code, a failed removal does not throw out of the teardown.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

std::string TempDirTest::path(const std::string& name) const {
  return dir + "/" + name;
}

void TempDirTest::writeFile(const std::string& p, const std::string& text) const {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::string TempDirTest::readFile(const std::string& p) const {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so pred runs at least once even with a zero limit.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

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

// The returned function captures this, so the object must outlive every manager that holds it.
Transfer ScriptedTransfer::transfer() {
  return [this](const Job& job, const Context& ctx) { return run(job, ctx); };
}

Status ScriptedTransfer::run(const Job& job, const Context& ctx) {
  std::string name = job.locked([](const JobState& s) { return s.record().Name; });
  Behaviour b;
  {
    std::lock_guard lk(mu_);
    if (auto f = behaviours_.find(name); f != behaviours_.end()) b = f->second;
    started_.push_back(name);
    ++running_;
  }
  Status result;
  switch (b.mode) {
    case Mode::Block:
      while (ctx.sleep(std::chrono::hours(1))) {
      }
      // running() still counts this transfer while the callback runs.
      if (b.onCancel) b.onCancel();
      result = fail(ctx.cause());
      break;
    case Mode::Succeed: {
      const int64_t now = job.now();
      job.locked([&](const JobState& s) {
        s.record().Status = kDone;
        s.record().Finished = now;
      });
      break;
    }
    case Mode::Fail:
      result = fail(b.message);
      break;
    case Mode::Stubborn: {
      std::unique_lock lk(mu_);
      // released_ is never reset, so a Stubborn transfer started after release() returns at once.
      cv_.wait(lk, [&] { return released_; });
      result = fail(ctx.cause());
      break;
    }
  }
  std::lock_guard lk(mu_);
  --running_;
  return result;
}

ManagerOptions fastOptions(const std::string& dataDir, ScriptedTransfer& t) {
  ManagerOptions o;
  o.dataDir = dataDir;
  o.http = t.transfer();
  o.torrent = t.transfer();
  o.tickEvery = std::chrono::milliseconds(20);
  o.saveEvery = std::chrono::milliseconds(20);
  o.closeWait = std::chrono::milliseconds(200);
  o.removeWait = std::chrono::milliseconds(500);
  return o;
}

std::string insertRecord(Manager& m, Download d, bool paused) {
  static int counter = 0;
  if (d.ID.empty()) {
    char id[13];
    // Twelve hex digits and the terminator fill the buffer: the first ID is 000000000001.
    std::snprintf(id, sizeof id, "%012x", ++counter);
    d.ID = id;
  }
  if (d.Kind.empty()) d.Kind = kKindHTTP;
  // Copied first because d is moved from below.
  std::string id = d.ID;
  Inside in(m);
  std::lock_guard lk(in.mu);
  in.insert(std::make_shared<Download>(std::move(d)), paused);
  return id;
}

}  // namespace engine::testing
