/*
 * Plays the later launch's side of the hand-over: sends one line, reads one reply line, prints
 * what it says and, when asked to wait, reads one more line for each link taken. The exit status
 * comes from those lines. The connection is taken by value, so it closes when handOver returns.
 */
#include "shell/secondary.h"

#include <cstdio>
#include <string>

#include "base/socketio.h"

namespace shell {
namespace {

using namespace std::chrono_literals;

// Replies hold the notes of up to kHandOverLimit bytes of links, each with an error text.
constexpr size_t kReplyLimit = 16 * kHandOverLimit;

// Flushes after each line, so that whoever reads a pipe sees it before the possibly long wait for
// the next.
void say(std::FILE* f, const std::string& line) {
  std::fprintf(f, "%s\n", line.c_str());
  std::fflush(f);
}

}  // namespace

std::optional<int> handOver(platform::UniqueFd peer, const HandOver& h) {
  if (auto sent = base::sendAll(peer.get(), encodeHandOver(h) + "\n"); !sent) {
    return std::nullopt;  // the primary went away before reading
  }
  auto line = base::receiveLine(peer.get(), kReplyLimit, 30s);
  if (!line || !*line) return std::nullopt;
  auto reply = decodeReply(**line);
  if (!reply) {
    say(stderr, "ostreldm: the running instance answered oddly: " + reply.error().message);
    return 1;
  }
  if (!reply->error.empty()) {
    say(stderr, "ostreldm: the running instance refused the links: " + reply->error);
    return 1;
  }
  for (const auto& note : reply->notes) say(stderr, note);
  // Say what the running instance did: took the links, showed its window, or neither.
  if (!h.args.empty() || reply->added > 0) {
    say(stdout, "ostreldm: handed " + std::to_string(reply->added) +
                    (reply->added == 1 ? " link" : " links") + " to the running instance");
  }
  if (!reply->opened.empty()) {
    say(stdout, "ostreldm: opened " + reply->opened + " in the running instance's window");
  } else if (reply->shown) {
    say(stdout, "ostreldm: brought the running instance's window to the front");
  }
  if (!reply->address.empty()) {
    say(stdout, "ostreldm: the running instance serves its pages at " + reply->address);
  } else if (h.args.empty() && !reply->shown && reply->opened.empty()) {
    say(stdout, "ostreldm: the program is already running, without windows");
  }
  if (!h.wait) return 0;

  // Refused links alone make the status 1 here; without h.wait they leave it at 0.
  bool failed = reply->refused > 0;
  // Reads one outcome for each link added and, unlike the reply, without a time limit, as a
  // download may take any time.
  for (int i = 0; i < reply->added; ++i) {
    auto next = base::receiveLine(peer.get(), kReplyLimit, std::nullopt);
    // Starts as a failure, so that a read error, a closed connection and an undecodable line all
    // take the same way out below.
    base::Result<Outcome> outcome = base::fail("the connection ended");
    if (next && *next) outcome = decodeOutcome(**next);
    if (!outcome) {
      say(stderr, "ostreldm: the running instance stopped before the downloads ended");
      return 1;
    }
    say(stdout, (outcome->done ? "done: " : "failed: ") + outcome->text);
    if (!outcome->done) failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace shell
