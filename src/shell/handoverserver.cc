/*
 * Serves hand-overs on one thread, which polls the listening socket and an eventfd and takes each
 * connection from reading to answer before the next. Downloads end on other threads, through
 * ended(), so mu_ guards what both sides share: waits_ for known downloads, early_ for ends that
 * come before their sender is registered, adding_ and closing_ for the shutdown decision. A
 * waiting sender's connection stays open through the Waiter its downloads share.
 */
#include "shell/handoverserver.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <utility>

#include "base/socketio.h"
#include "shell/addlinks.h"
#include "shell/handover.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Connections are handled one by one, so these limits bound how long a silent sender holds up the
// next. Sends also happen under mu_, where the limit bounds the wait of ended() and closeIfIdle().
constexpr auto kReadLimit = 2s;
constexpr auto kSendLimit = 2s;

}  // namespace

base::Result<std::optional<HandOver>> receiveHandOver(int fd, std::chrono::milliseconds limit) {
  auto line = base::receiveLine(fd, kHandOverLimit, limit);
  if (!line) return std::unexpected(line.error());
  if (!*line) return std::nullopt;
  auto msg = decodeHandOver(**line);
  if (!msg) return std::unexpected(msg.error());
  return std::move(*msg);
}

HandOverServer::HandOverServer(platform::Primary& instance, engine::Manager& m,
                               std::function<void(const std::string&)> log,
                               std::function<void()> handled,
                               std::function<void(const HandOver&, HandOverReply&)> windows)
    : instance_(instance),
      m_(m),
      log_(std::move(log)),
      handled_(std::move(handled)),
      windows_(std::move(windows)),
      wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Started in the body, when every member that serve() uses has been built.
  thread_ = std::jthread([this](std::stop_token st) { serve(st); });
}

HandOverServer::~HandOverServer() {
  stop();
}

void HandOverServer::serve(std::stop_token st) {
  while (!st.stop_requested()) {
    pollfd fds[2] = {{instance_.listenFd(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    // Without the eventfd nothing can interrupt the poll, so it returns every 100 ms and the loop
    // looks at the stop request.
    int n = poll(fds, 2, wake_ ? -1 : 100);
    if (n < 0 && errno != EINTR) {
      log_("ostreldm: hand-overs stopped: " + base::Error::sys(errno).message);
      return;
    }
    if (st.stop_requested()) return;
    // Covers a timeout, an interrupted poll (n is -1) and a wake-up that brought no connection.
    if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
    auto conn = instance_.accept();
    if (!conn) {
      log_("ostreldm: hand-over refused: " + conn.error().message);
      continue;
    }
    if (*conn) handle(std::move(*conn));
  }
}

void HandOverServer::handle(platform::UniqueFd fd) {
  auto refuse = [&](const std::string& why) {
    log_("ostreldm: hand-over refused: " + why);
    [[maybe_unused]] auto sent =
        base::sendAll(fd.get(), encodeReply({.error = why}) + "\n", kSendLimit);
  };
  auto received = receiveHandOver(fd.get(), kReadLimit);
  if (!received) {
    refuse(received.error().message);
    return;
  }
  if (!*received) return;  // connected and left without a word
  const auto& msg = *received;
  {
    // The check and the count share one lock, so closeIfIdle() either sees this hand-over in
    // adding_ or has already set closing_ and turns it away.
    std::lock_guard lk(mu_);
    if (closing_) return;  // the sender tries again with the next instance
    ++adding_;
  }
  if (!msg->open.empty() && !windows_) {
    log_("ostreldm: --open=" + msg->open + ": not available, this build has no windows");
  }
  // Runs without mu_: a new download may end at once, and ended() needs the lock to put its line
  // in early_.
  AddedLinks added = addLinks(m_, resolvedArgs(*msg));
  for (const auto& note : added.notes) log_(note);

  HandOverReply reply{
      .added = static_cast<int>(added.ids.size()), .refused = added.refused, .notes = added.notes};
  if (windows_) windows_(*msg, reply);
  {
    // Held from the reply to the registration, so no outcome can reach the sender ahead of the
    // reply.
    std::lock_guard lk(mu_);
    // Ends reported from here on find the waiter; earlier ones were kept in early_.
    if (sendLine(fd.get(), encodeReply(reply)) && msg->wait) {
      // One Waiter for all the IDs: the connection closes when the last of them lets go of it.
      auto w = std::make_shared<Waiter>(Waiter{std::move(fd)});
      for (const auto& id : added.ids) {
        auto e = early_.find(id);
        if (e == early_.end()) {
          waits_[id] = w;
        } else if (!sendLine(w->fd.get(), e->second)) {
          break;
        }
      }
    }
    if (--adding_ == 0) early_.clear();
  }
  // Called after adding_ has dropped, because a closeIfIdle() prompted by it would otherwise still
  // answer false.
  if (handled_) handled_();
}

void HandOverServer::ended(const engine::View& v, bool done) {
  std::string line = encodeOutcome({.done = done, .text = done ? v.Path : v.Name + ": " + v.Error});
  std::lock_guard lk(mu_);
  auto w = waits_.find(v.ID);
  if (w != waits_.end()) {
    // Moved out before the erase, which keeps the connection open for the send; if this was the
    // last download, it closes on return.
    auto waiter = std::move(w->second);
    waits_.erase(w);
    if (!sendLine(waiter->fd.get(), line)) {
      // Its sender is gone: forget its other downloads too.
      std::erase_if(waits_, [&](const auto& kv) { return kv.second == waiter; });
    }
  } else if (adding_ > 0) {
    // The ID may belong to a hand-over whose links are being added right now, so the line is kept
    // until handle() knows its IDs.
    early_[v.ID] = std::move(line);
  }
}

bool HandOverServer::closeIfIdle(const std::function<bool()>& idle) {
  std::lock_guard lk(mu_);
  if (closing_) return true;
  // idle() runs with mu_ held and must not call back into this object.
  if (adding_ > 0 || !idle()) return false;
  closing_ = true;
  return true;
}

void HandOverServer::stop() {
  {
    std::lock_guard lk(mu_);
    // Set before the join, so a message still being read is dropped instead of added.
    closing_ = true;
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
    thread_.join();
  }
  // After the join, since serve() polls and accepts on this socket.
  instance_.stopListening();
  std::lock_guard lk(mu_);
  waits_.clear();
  early_.clear();
}

bool HandOverServer::sendLine(int fd, const std::string& line) {
  return base::sendAll(fd, line + "\n", kSendLimit).has_value();
}

}  // namespace shell
