#pragma once
// Connections that the proxy dialers (dialer.h) open for peer traffic.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/context.h"
#include "engine/error.h"

typedef struct ssl_st SSL;

namespace engine {

// A connection opened through a proxy: a socket, TLS over it for an "https" proxy, and bytes the
// far end sent along with the proxy's reply, which come out of the first reads. Move-only; closed
// when destroyed. One reader and one writer may work at the same time on different threads;
// close() must not race with either.
class Conn {
 public:
  Conn() = default;
  Conn(Conn&& o) noexcept;
  Conn& operator=(Conn&& o) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  bool valid() const { return fd_ >= 0; }
  // The socket (non-blocking), for waiting on it; -1 once closed. With TLS, or with buffered()
  // bytes left, data may be ready without the socket being readable.
  int fd() const { return fd_; }
  // Bytes held from the proxy's reply that read() has not returned yet.
  std::size_t buffered() const { return pending_.size() - pendingPos_; }

  // Reads up to n bytes, waiting until at least one is there; 0 means the far end closed. The
  // overload with a context gives up when it ends, with its cause as the message.
  Result<std::size_t> read(char* buf, std::size_t n);
  Result<std::size_t> read(const Context& ctx, char* buf, std::size_t n);
  // Writes all of data.
  Status write(std::string_view data);
  Status write(const Context& ctx, std::string_view data);
  void close();

 private:
  friend struct ConnAccess;
  Result<std::size_t> readSome(const Context* ctx, char* buf, std::size_t n);
  Status writeAll(const Context* ctx, std::string_view data);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::unique_ptr<std::mutex> sslMu_;  // serialises calls into ssl_ (reader and writer threads)
  std::string pending_;                // bytes read past the proxy's reply
  std::size_t pendingPos_ = 0;
};

// How the dialers of this folder build a Conn and read its handshake; not for other callers.
struct ConnAccess {
  // Takes ownership of fd and of ssl (null for plain TCP).
  static Conn make(int fd, SSL* ssl);
  // Bytes read past the proxy's reply, handed out by the first reads.
  static void setPending(Conn& c, std::string bytes);
  static Result<std::size_t> readSome(Conn& c, const Context& ctx, char* buf, std::size_t n);
  // Exactly n bytes (a handshake must not read past its replies); "unexpected EOF" when the far
  // end closes first.
  static Status readFull(Conn& c, const Context& ctx, char* buf, std::size_t n);
};

}  // namespace engine
