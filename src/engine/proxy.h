#pragma once
// The user's proxy: its address, the proxy in force for the process, the per-request proxy choice
// of the curl clients, tunnels through the proxy for peer connections, and the proxy test.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "engine/config.h"
#include "engine/context.h"
#include "engine/error.h"

typedef struct ssl_st SSL;

namespace engine {

struct ProxyAddress {
  std::string scheme;    // "http", "https" or "socks5"
  std::string host;      // host name or address, without port or brackets
  std::string hostPort;  // "host:port", or "[host]:port" when host contains a colon
  bool hasUser = false;  // user information present (the password may be empty)
  std::string user;
  std::string pass;

  // "scheme://hostPort", never with the credentials.
  std::string url() const;
  bool operator==(const ProxyAddress&) const = default;
};

// The proxy named by the settings, or nullopt when ProxyType is not exactly "http", "https" or
// "socks5", the trimmed ProxyHost is empty or ProxyPort is outside 1..65535. User information
// (ProxyUser and ProxyPass as they stand) is attached only when ProxyUser is not empty.
std::optional<ProxyAddress> ProxyURL(const Config& c);

// Makes ProxyURL(c) the proxy in force for the process (none when it gives nullopt). Any thread;
// requests already configured keep the proxy they were given.
void applyProxy(const Config& c);
// The proxy in force, or null. Lock-free; any thread.
std::shared_ptr<const ProxyAddress> currentProxy();

// The per-request proxy choice for a curl easy handle (`curlEasy` is a CURL*); call it before
// every transfer, the handle may be reused. With a proxy in force every request goes through it,
// loopback included, the credentials given to curl apart from the URL; a SOCKS5 proxy resolves
// host names itself. Without one the handle is put back to curl's own use of the environment:
// http_proxy (curl reads only the lower-case name for plain http), HTTPS_PROXY, ALL_PROXY and
// NO_PROXY. Fails only when curl refuses an option.
Status setRequestProxy(void* curlEasy);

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

// Opens a TCP connection to `target` ("host:port", "[v6]:port") through a proxy. `network` is
// not looked at. Safe to call from many threads at once.
using DialFunc = std::function<Result<Conn>(const Context& ctx, const std::string& network,
                                            const std::string& target)>;

// The tunnel dialer for a proxy: "http" and "https" tunnel with dialConnect, "socks5" speaks
// SOCKS5 (the proxy's own connection limited to 20 seconds; user name and password offered only
// with user information; host names passed to the proxy unresolved). Another scheme fails with
// "неизвестный тип прокси \"<scheme>\"".
Result<DialFunc> proxyDialer(const ProxyAddress& proxy);

// One HTTP CONNECT tunnel to `target` through an "http" or "https" proxy (TLS verified against
// the system's roots and the proxy's host name). Only ctx bounds the connect, the TLS handshake
// and the reply. A reply other than exactly 200 fails with "прокси ответил <code> <reason>";
// network, TLS and malformed-reply failures carry their own texts. Nothing is left open on
// failure.
Result<Conn> dialConnect(const Context& ctx, const ProxyAddress& proxy, const std::string& target);

// Where the proxy test looks: the IP-echo service and the host:port it tunnels to.
struct ProxyTestTarget {
  std::string echoURL;       // answers GET with the caller's address as plain text
  std::string tunnelTarget;  // host:port dialled through the tunnel
  std::string caFile;        // trusted certificates for an https echoURL; empty: system roots
};
// The build's IP-echo service, tunnelled to at its host on port 443.
ProxyTestTarget defaultProxyTestTarget();

// Tests the proxy of `c` (not the one in force, which is left alone): a GET of the echo service
// through exactly that proxy (connect and TLS within 15 s, all within 20 s; at most 100 bytes of
// the body kept), then a tunnel to target.tunnelTarget within 15 s, closed at once. Returns the
// trimmed body. Blocks for up to about 35 s. Failures:
//   "укажите тип, адрес и порт прокси"  - c names no usable proxy
//   "прокси не работает: <cause>"       - the request failed
//   "прокси вернул <status>"            - the echo service answered other than 200
//   "веб-запросы идут, но туннель для торрентов не открывается: <cause>" - the tunnel failed
Result<std::string> TestProxy(const Config& c,
                              const ProxyTestTarget& target = defaultProxyTestTarget());

}  // namespace engine
