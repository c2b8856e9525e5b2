/*
 * Moves bytes over a proxied connection on a non-blocking socket, with or without TLS. Public
 * reads and writes funnel into readSome and writeAll, which try the operation first and wait only
 * when it would block, checking any context before each try. Bytes left over from the proxy's
 * reply go out ahead of anything from the socket. Reader and writer share the TLS session under
 * one mutex; closing and moving take no lock, so both must have stopped by then.
 */
#include "engine/conn.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/sockets.h"
#include "engine/tls.h"

namespace engine {

Conn ConnAccess::make(int fd, SSL* ssl) {
  Conn c;
  c.fd_ = fd;
  c.ssl_ = ssl;
  if (ssl != nullptr) c.sslMu_ = std::make_unique<std::mutex>();
  return c;
}

void ConnAccess::setPending(Conn& c, std::string bytes) {
  c.pending_ = std::move(bytes);
  c.pendingPos_ = 0;
}

Result<std::size_t> ConnAccess::readSome(Conn& c, const Context& ctx, char* buf, std::size_t n) {
  return c.readSome(&ctx, buf, n);
}

Status ConnAccess::readFull(Conn& c, const Context& ctx, char* buf, std::size_t n) {
  // Asks for just the bytes still missing, so nothing past n is consumed: with n = 10, a read of 4
  // leaves a request for 6.
  while (n > 0) {
    auto r = c.readSome(&ctx, buf, n);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return fail("unexpected EOF");
    buf += *r;
    n -= *r;
  }
  return {};
}

// The mutex sits behind a pointer because std::mutex can't move. Resetting o's socket and session
// leaves a single owner, so o's destructor doesn't release them again.
Conn::Conn(Conn&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)),
      ssl_(std::exchange(o.ssl_, nullptr)),
      sslMu_(std::move(o.sslMu_)),
      pending_(std::move(o.pending_)),
      pendingPos_(std::exchange(o.pendingPos_, 0)) {}

Conn& Conn::operator=(Conn&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    ssl_ = std::exchange(o.ssl_, nullptr);
    sslMu_ = std::move(o.sslMu_);
    pending_ = std::move(o.pending_);
    pendingPos_ = std::exchange(o.pendingPos_, 0);
  }
  return *this;
}

Conn::~Conn() {
  close();
}

void Conn::close() {
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);  // one try at close_notify; the socket never blocks
    SSL_free(ssl_);
    ERR_clear_error();
    ssl_ = nullptr;
  }
  closeFd(fd_);
  fd_ = -1;
  pending_.clear();
  pendingPos_ = 0;
}

Result<std::size_t> Conn::read(char* buf, std::size_t n) {
  return readSome(nullptr, buf, n);
}
Result<std::size_t> Conn::read(const Context& ctx, char* buf, std::size_t n) {
  return readSome(&ctx, buf, n);
}
Status Conn::write(std::string_view data) {
  return writeAll(nullptr, data);
}
Status Conn::write(const Context& ctx, std::string_view data) {
  return writeAll(&ctx, data);
}

Result<std::size_t> Conn::readSome(const Context* ctx, char* buf, std::size_t n) {
  if (fd_ < 0) return fail("read: connection closed");
  if (n == 0) return std::size_t{0};
  // Comes before the context check, so held bytes are returned even after ctx has ended. With 15
  // held and n = 4, successive calls return 4, 4, 4 and 3, and the last one resets the buffer.
  if (pendingPos_ < pending_.size()) {
    std::size_t k = std::min(n, pending_.size() - pendingPos_);
    std::memcpy(buf, pending_.data() + pendingPos_, k);
    pendingPos_ += k;
    if (pendingPos_ == pending_.size()) {
      pending_.clear();
      pendingPos_ = 0;
    }
    return k;
  }
  for (;;) {
    if (ctx != nullptr && ctx->done()) return fail(ctx->cause());
    if (ssl_ != nullptr) {
      int err;
      std::size_t got = 0;
      {
        // The lock also covers SSL_get_error, which reads the session's state and this thread's
        // error queue; stale entries there would distort its answer. It is released before
        // sslWait, so a waiting reader doesn't block the writer.
        std::lock_guard lk(*sslMu_);
        ERR_clear_error();
        int r = SSL_read_ex(ssl_, buf, n, &got);
        err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      }
      if (err == SSL_ERROR_NONE) return got;
      if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
      if (auto w = sslWait(fd_, err, ctx, "read"); !w) return std::unexpected(w.error());
      continue;
    }
    ssize_t r = ::recv(fd_, buf, n, 0);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("read: " + osText(errno));
    if (auto w = waitFd(fd_, POLLIN, ctx); !w) return std::unexpected(w.error());
  }
}

Status Conn::writeAll(const Context* ctx, std::string_view data) {
  if (fd_ < 0) return fail("write: connection closed");
  while (!data.empty()) {
    if (ctx != nullptr && ctx->done()) return fail(ctx->cause());
    if (ssl_ != nullptr) {
      int err;
      std::size_t put = 0;
      {
        std::lock_guard lk(*sslMu_);
        ERR_clear_error();
        // OpenSSL expects a write that would block to be repeated with the same data; `data`
        // shrinks only on success, so the retry matches.
        int r = SSL_write_ex(ssl_, data.data(), data.size(), &put);
        err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      }
      if (err == SSL_ERROR_NONE) {
        data.remove_prefix(put);
        continue;
      }
      if (auto w = sslWait(fd_, err, ctx, "write"); !w) return w;
      continue;
    }
    // MSG_NOSIGNAL makes a broken connection an EPIPE error rather than a SIGPIPE, which by
    // default ends the process.
    ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (r >= 0) {
      data.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail("write: " + osText(errno));
    if (auto w = waitFd(fd_, POLLOUT, ctx); !w) return w;
  }
  return {};
}

}  // namespace engine
