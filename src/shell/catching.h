#pragma once
// Catching downloads: the main process's side of the bridge. A download that a browser
// extension hands over is added to the engine, and the extension is told to let the browser
// download it itself when the link yields no file within the first seconds.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bridge/bridge.h"
#include "engine/manager.h"

namespace shell {

// 16 random bytes as 32 lower-case hexadecimal digits: the bridge token of one run.
std::string newToken();

// The bridge handler of the main instance, with or without its window: it opens no ask or
// download window, so a forced catch or one that the settings want asked about is added directly.
class BridgeHandler : public bridge::Handler {
 public:
  // `probeWait` bounds how long a catch waits for the server's first answer.
  BridgeHandler(engine::Manager& m, std::string token,
                std::chrono::milliseconds probeWait = std::chrono::seconds(15));

  engine::Result<std::string> AddPending(const std::string& key,
                                         const engine::AddRequest& req) override;
  engine::Status Catch(const bridge::Catch& c) override;
  engine::Config Config() override;
  std::optional<engine::json> Detail(const std::string& id) override;
  void DropPending(const std::string& key) override;
  std::optional<engine::json> Pending(const std::string& key) override;
  void Seen(const std::string& browser) override;
  std::string Token() override;
  engine::Status WinAction(const std::string& id, const std::string& action) override;

  // Runs after a download window saved its cancel choice into the settings, with the new
  // settings; on the request's thread, no lock held. Set before the bridge serves.
  std::function<void(const engine::Config&)> configChanged;

  // Browser name → last contact (Unix seconds).
  std::map<std::string, int64_t> seen();

  // Waits until the download's server answered (probed), it failed (its error), or it will not
  // start now; at most probeWait. A download removed meanwhile counts as success.
  engine::Status waitProbe(const std::string& id);

 private:
  engine::Manager& m_;
  const std::string token_;
  const std::chrono::milliseconds probeWait_;
  std::mutex mu_;
  std::map<std::string, int64_t> seen_;  // guarded by mu_
};

}  // namespace shell
