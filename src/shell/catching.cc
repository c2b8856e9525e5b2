/*
 * Takes a browser's link into the engine and answers whether the browser should fetch it itself.
 * Catch adds the download, then waitProbe polls its view; a failure found there removes the entry
 * again and returns with the fallback kind. The other calls read or change the same manager, which
 * is held by reference and must outlive the handler. Of the private members only the map of last
 * contacts changes after construction, under mu_.
 */
#include "shell/catching.h"

#include <thread>

#include "platform/random.h"

namespace shell {

std::string newToken() {
  return platform::randomHex(16);
}

BridgeHandler::BridgeHandler(engine::Manager& m, std::string token,
                             std::chrono::milliseconds probeWait)
    : m_(m), token_(std::move(token)), probeWait_(probeWait) {}

engine::Result<std::string> BridgeHandler::AddPending(const std::string&,
                                                      const engine::AddRequest& req) {
  // No ask window waits here, so the request is added as it came.
  return m_.Add(req);
}

engine::Status BridgeHandler::Catch(const bridge::Catch& c) {
  if (c.URL.empty()) return base::failAs("err.emptyUrl", {}, "пустая ссылка");
  engine::AddRequest r{.URL = c.URL,
                       .Name = c.Filename,
                       .Referer = c.Referrer,
                       .Cookies = c.Cookies,
                       .UserAgent = c.UserAgent,
                       .Headers = c.Headers,
                       .Method = c.Method,
                       .Body = c.Body,
                       .Mime = c.Mime};
  auto added = m_.Add(r);
  // A refusal by Add leaves nothing to remove, and its error is passed on without asking for the
  // fallback.
  if (!added) return engine::fail(added.error());
  if (auto probed = waitProbe(*added); !probed) {
    // The entry goes before the answer: the browser will now fetch the link itself, and a failed
    // twin would stay in the list.
    m_.Remove({*added}, false);
    return engine::fail(probed.error().message, engine::ErrorKind::fallback);
  }
  return {};
}

// Blocks the calling thread, looking every 100 ms. With a wait of 300 ms that is about three
// looks; with zero it returns success without looking.
engine::Status BridgeHandler::waitProbe(const std::string& id) {
  auto end = std::chrono::steady_clock::now() + probeWait_;
  while (std::chrono::steady_clock::now() < end) {
    auto found = m_.ViewOf(id);
    if (!found) return {};
    const engine::View& v = *found;
    // Tested before Probed, so a download whose server answered but which failed afterwards still
    // counts as failed.
    if (v.Status == engine::kStatusError) return engine::fail(v.Error);
    if (v.Probed || v.Kind == engine::kKindTorrent) return {};
    if (v.Status == engine::kStatusQueued || v.Status == engine::kStatusPaused) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Running out of time is a success: a slow server's download stays with the engine.
  return {};
}

engine::Config BridgeHandler::Config() {
  return m_.CurrentConfig();
}

std::optional<engine::json> BridgeHandler::Detail(const std::string& id) {
  auto d = m_.DetailOf(id);
  if (!d) return std::nullopt;
  engine::Config cfg = m_.CurrentConfig();
  engine::json j = *d;
  j["noCancelConfirm"] = cfg.NoCancelConfirm;
  j["cancelDeleteFile"] = cfg.CancelDeleteFile;
  return j;
}

// Nothing is ever held back here, since AddPending and Catch add at once, so there is nothing to
// drop or to look up.
void BridgeHandler::DropPending(const std::string&) {}

std::optional<engine::json> BridgeHandler::Pending(const std::string&) {
  return std::nullopt;
}

void BridgeHandler::Seen(const std::string& browser) {
  if (browser.empty()) return;
  std::lock_guard lk(mu_);
  seen_[browser] = m_.now();
}

// Returns a copy made under the lock, so the caller can walk it while Seen goes on writing.
std::map<std::string, int64_t> BridgeHandler::seen() {
  std::lock_guard lk(mu_);
  return seen_;
}

std::string BridgeHandler::Token() {
  return token_;
}

engine::Status BridgeHandler::WinAction(const std::string& id, const std::string& action) {
  // Serves the "-save" actions: later cancels need no question and use this answer. The listener
  // gets the settings read back from the manager, not the local copy.
  auto saveAnswer = [&](bool deleteFile) {
    engine::Config c = m_.CurrentConfig();
    c.NoCancelConfirm = true;
    c.CancelDeleteFile = deleteFile;
    (void)m_.SetConfig(c);
    if (configChanged) configChanged(m_.CurrentConfig());
  };
  if (action == "main" || action == "open" || action == "folder") {
    return {};  // there is no window or file manager to show without a display
  }
  // Keeping a cancelled download is just a pause, so it stays in the list and can be resumed.
  if (action == "pause" || action == "cancel-keep" || action == "cancel-keep-save") {
    if (action == "cancel-keep-save") saveAnswer(false);
    m_.Pause({id});
    return {};
  }
  if (action == "resume") {
    m_.Resume({id});
    return {};
  }
  if (action == "cancel-delete" || action == "cancel-delete-save") {
    if (action == "cancel-delete-save") saveAnswer(true);
    m_.Remove({id}, true);
    return {};
  }
  return base::failAs("err.unknownAction", {}, "неизвестное действие");
}

}  // namespace shell
