/*
 * Connects TCP sockets and waits on them so that a cancelled context or a time limit ends the
 * wait. tcpConnect splits and resolves the address, starts a non-blocking connect for one address
 * after another and leaves the waiting to waitFd. waitFd polls the socket together with an eventfd
 * that the context's cancellation makes readable.
 */
#include "engine/sockets.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <stop_token>

namespace engine {

using Clock = std::chrono::steady_clock;

namespace {

// Wakes a poll() on the eventfd when a context is cancelled.
struct Waker {
  int fd;
  // Runs on the thread that cancels. The count is never read, so the eventfd stays readable and a
  // wake-up that comes before poll() is not lost.
  void operator()() const noexcept {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(fd, &one, sizeof one);
  }
};

}  // namespace

Status waitFd(int fd, short events, const Context* ctx, std::optional<Clock::time_point> limit) {
  std::optional<Clock::time_point> until = limit;
  int efd = -1;
  std::optional<std::stop_callback<Waker>> cb;
  if (ctx != nullptr) {
    if (ctx->done()) return fail(ctx->cause());
    // `until` is the earlier end and only sets how long poll sleeps. `limit` is kept apart, so its
    // expiry gives "i/o timeout" while the context's end gives its own cause.
    if (auto d = ctx->deadline(); d && (!until || *d < *until)) until = d;
    efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) return fail("eventfd: " + osText(errno));
    // If the context is cancelled between the check above and this line, the stop_callback
    // constructor calls the Waker at once.
    cb.emplace(ctx->token(), Waker{efd});
  }
  Status result;
  for (;;) {
    int timeout = -1;
    if (until) {
      // Rounded up: 0.3 ms left becomes 1, where 0 would make the loop spin until the time is
      // reached. The cap of 60 s keeps the value within int, and a longer wait just goes round
      // again.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
    }
    pollfd fds[2] = {{fd, events, 0}, {efd, static_cast<short>(POLLIN), 0}};
    int n = ::poll(fds, efd >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) {
      result = fail("poll: " + osText(errno));
      break;
    }
    // Checked before readiness, so a cancelled context wins when both happen together.
    if (ctx != nullptr && ctx->done()) {
      result = fail(ctx->cause());
      break;
    }
    // Errors and hang-ups set revents too, even when not asked for, so success does not mean that
    // the socket is healthy.
    if (n > 0 && fds[0].revents != 0) break;
    if (limit && Clock::now() >= *limit) {
      result = fail("i/o timeout");
      break;
    }
  }
  // Must come before close(): destroying the callback waits for one running on another thread,
  // which could otherwise write to a closed or reused descriptor.
  cb.reset();
  if (efd >= 0) ::close(efd);
  return result;
}

Result<HostPort> splitHostPort(const std::string& s) {
  auto bad = [&](const char* why) { return fail("address " + s + ": " + why); };
  HostPort hp;
  std::size_t colon;
  if (!s.empty() && s[0] == '[') {
    std::size_t end = s.find(']');
    if (end == std::string::npos) return bad("missing ']' in address");
    if (end + 1 >= s.size() || s[end + 1] != ':') return bad("missing port in address");
    // For "[::1]:80", end is 4, the host is the 3 characters "::1" and the port starts after index
    // 5.
    hp.host = s.substr(1, end - 1);
    colon = end + 1;
  } else {
    colon = s.rfind(':');
    if (colon == std::string::npos) return bad("missing port in address");
    hp.host = s.substr(0, colon);
    // An IPv6 address without brackets, such as "::1:80", ends here, since its last colon could
    // belong to either part.
    if (hp.host.find(':') != std::string::npos) return bad("too many colons in address");
  }
  hp.port = s.substr(colon + 1);
  if (hp.port.empty()) return bad("missing port in address");
  return hp;
}

void closeFd(int fd) {
  if (fd >= 0) ::close(fd);
}

Result<int> tcpConnect(const std::string& hostPort, const Context& ctx,
                       std::optional<Clock::duration> timeout) {
  auto dialErr = [&](const std::string& why) { return fail("dial tcp " + hostPort + ": " + why); };
  auto hp = splitHostPort(hostPort);
  if (!hp) return dialErr(hp.error().message);
  std::optional<Clock::time_point> limit;
  // Fixed before the lookup, so the lookup and the attempts for the addresses share one limit.
  if (timeout) limit = Clock::now() + *timeout;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* res = nullptr;
  int gai = ::getaddrinfo(hp->host.c_str(), hp->port.c_str(), &hints, &res);
  if (gai != 0) {
    std::string why = gai == EAI_SYSTEM ? osText(errno) : ::gai_strerror(gai);
    return dialErr("lookup " + hp->host + ": " + why);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(res, &::freeaddrinfo);

  std::string lastErr = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ctx.done()) return dialErr(ctx.cause());
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = "socket: " + osText(errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0 && errno != EINPROGRESS) {
      lastErr = "connect: " + osText(errno);
      closeFd(fd);
      continue;
    }
    // A failed wait ends the whole dial, because the context and the limit hold for the remaining
    // addresses as well.
    if (auto w = waitFd(fd, POLLOUT, &ctx, limit); !w) {
      closeFd(fd);
      return dialErr(w.error().message);
    }
    // Writable only means that the attempt is over. SO_ERROR tells whether it succeeded.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      lastErr = "connect: " + osText(soErr);
      closeFd(fd);
      continue;
    }
    return fd;
  }
  return dialErr(lastErr);
}

}  // namespace engine
