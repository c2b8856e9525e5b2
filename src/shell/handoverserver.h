#pragma once
// The primary's end of hand-overs (see handover.h): a thread that takes connections from later
// launches of the same data folder, adds their links to the manager as the command line's are
// added (addLinks), answers, and, for a sender that waits, sends each of its downloads' ends.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/manager.h"
#include "platform/instance.h"
#include "platform/uniquefd.h"
#include "shell/handover.h"

namespace shell {

// Reads a later launch's message on `fd` (at most kHandOverLimit bytes, within `limit`); nullopt
// when it connected and left without a word. Errors: base::receiveLine's, decodeHandOver's.
base::Result<std::optional<HandOver>> receiveHandOver(int fd, std::chrono::milliseconds limit);

class HandOverServer {
 public:
  // `log` prints one line on the standard error output: refused messages ("ostreldm: hand-over
  // refused: <reason>"), refused links, --open values ("ostreldm: --open=<v>: not available, this
  // build has no windows"). `handled` runs after each hand-over whose links were added (or
  // refused). Both are called on the server's thread with no lock held. Starts the thread;
  // `instance` and `m` must outlive this object. A message is read with a 2-second limit, one
  // connection after the other.
  //
  // `windows`, when set, runs for each accepted message after its links were added and before the
  // answer, on the server's thread: it acts on what is for the windows (the --open= value, a bare
  // launch) and may fill in the reply's address. Without it an --open= value is logged.
  HandOverServer(platform::Primary& instance, engine::Manager& m,
                 std::function<void(const std::string&)> log, std::function<void()> handled,
                 std::function<void(const HandOver&, HandOverReply&)> windows = nullptr);
  ~HandOverServer();  // stop()
  HandOverServer(const HandOverServer&) = delete;
  HandOverServer& operator=(const HandOverServer&) = delete;

  // Tells a waiting sender that its download ended. For OnFinished (done) and OnFailed; any
  // thread, no engine lock held. Blocks at most 2 s on a sender that does not read.
  void ended(const engine::View& v, bool done);

  // When no hand-over is being added and `idle` holds (it runs under this object's lock), takes
  // no further hand-over (a sender still connected is closed without an answer, so it tries
  // again with the next instance) and returns true; else false.
  bool closeIfIdle(const std::function<bool()>& idle);

  // Takes no further hand-over, ends the thread, removes the socket (instance.stopListening())
  // and closes the connections of senders still waiting. Idempotent; call it before closing the
  // manager.
  void stop();

 private:
  struct Waiter {
    platform::UniqueFd fd;
  };

  void serve(std::stop_token st);
  void handle(platform::UniqueFd fd);
  // Sends one line; false when the sender is gone. Called with mu_ held.
  static bool sendLine(int fd, const std::string& line);

  platform::Primary& instance_;
  engine::Manager& m_;
  std::function<void(const std::string&)> log_;
  std::function<void()> handled_;
  std::function<void(const HandOver&, HandOverReply&)> windows_;
  platform::UniqueFd wake_;  // eventfd that ends the thread's poll

  std::mutex mu_;
  bool closing_ = false;                                  // guarded by mu_
  int adding_ = 0;                                        // guarded by mu_
  std::map<std::string, std::shared_ptr<Waiter>> waits_;  // download ID → sender; guarded by mu_
  std::map<std::string, std::string> early_;  // ends seen while adding (ID → line); guarded by mu_
  std::jthread thread_;
};

}  // namespace shell
