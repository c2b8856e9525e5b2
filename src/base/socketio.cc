/*
 * Sends a whole buffer, or reads one newline-ended line, over a socket under a single time limit
 * for the entire call. Both functions fix a deadline once, then alternate a poll in ready() with a
 * non-blocking socket call, so slow partial progress cannot stretch the limit. No received bytes
 * are kept between calls: what follows the newline stays in the socket for the next reader.
 */
#include "base/socketio.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until fd is ready for `events` before `deadline` (none: no limit). False on time-out.
Result<bool> ready(int fd, short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    int wait = -1;
    if (deadline) {
      // Rounded up: 0.4 ms left polls for 1 ms, where truncation to 0 would report a time-out
      // early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, wait);
    // An error or hang-up also counts as ready; the send or recv that follows reports it.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return fail(Error::sys(errno));
  }
}

}  // namespace

Status sendAll(int fd, std::string_view data, std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  while (!data.empty()) {
    auto ok = ready(fd, POLLOUT, deadline);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return fail("timed out");
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(Error::sys(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::optional<std::string>> receiveLine(int fd, size_t maxBytes,
                                               std::optional<std::chrono::milliseconds> limit) {
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = Clock::now() + *limit;
  std::string line;
  char buf[4096];
  for (;;) {
    auto ok = ready(fd, POLLIN, deadline);
    if (!ok) return std::unexpected(ok.error());
    if (!*ok) return fail("no line within " + std::to_string(limit->count()) + " ms");
    // Look first, then take only what belongs to this line.
    ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(Error::sys(errno));
    }
    if (n == 0) {
      if (line.empty()) return std::nullopt;
      return fail("connection closed in the middle of a line");
    }
    std::string_view got(buf, static_cast<size_t>(n));
    size_t end = got.find('\n');
    // With "ab\ncd" waiting, end is 2 and take is 3: the line gets "ab", the newline is dropped
    // and "cd" stays queued.
    size_t take = end == std::string_view::npos ? got.size() : end + 1;
    ssize_t taken = recv(fd, buf, take, MSG_DONTWAIT);
    if (taken != static_cast<ssize_t>(take)) return fail(Error::sys(errno));
    line.append(buf, end == std::string_view::npos ? take : end);
    // The newline is not counted, so exactly maxBytes passes.
    if (line.size() > maxBytes) {
      return fail("line longer than " + std::to_string(maxBytes) + " bytes");
    }
    if (end != std::string_view::npos) return line;
  }
}

}  // namespace base
