#pragma once
// The engine's HTTP client on libcurl: one connection, DNS and TLS session cache shared by every
// request, pull-style responses whose status and headers are known before the body is read in
// pieces by the caller. HTTP/1.1 only, http and https only, through the proxy in force
// when send() is called (engine/proxy.h).
//
// Threads: send() and Response::read() block their caller and may run on any thread; a Response
// is used by one thread at a time. Cancelling their Context from another thread wakes them at
// once; a Context's deadline is noticed within a second.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/download.h"
#include "engine/error.h"

namespace engine::http {

// The most body bytes one receive from the connection takes (libcurl's buffer). A read whose
// room runs out keeps the rest of such a receive for the next read.
inline constexpr size_t kBodyBuffer = 256 * 1024;

// What a request carries. The headers are sent as given, one with an empty value as an empty
// header; libcurl adds Host and "Accept: */*" when they are missing (and Content-Type for a
// POST). No "Expect: 100-continue" is sent.
struct Request {
  std::string method = "GET";  // "POST", else GET
  std::string url;
  std::vector<Header> headers;
  std::string body;  // POST only
};

// send() gives up on the headers when connect + headers have passed since it was called.
struct ClientOptions {
  std::chrono::milliseconds connect{20000};  // name lookup, TCP, proxy and TLS handshakes
  std::chrono::milliseconds headers{30000};  // added to connect for the final response's headers
  // Asked after the server's name could not be looked up: true when the name does not exist
  // (platform::nameMissing). Unset: never asked.
  std::function<bool(const std::string& host)> nameMissing;
};

// A transport failure; netError() (request.h) turns it into the user's message. text is
// libcurl's description, "no response headers in time", "libcurl could not start a transfer", or
// the Context's cause when it ended.
struct NetFailure {
  int code = 0;  // CURLcode
  std::string text;
  std::string host;        // the server's or the proxy's host name, for a failed lookup
  bool timeout = false;    // connecting or waiting for the headers took too long
  bool cancelled = false;  // the Context ended
};

// A response whose headers have arrived; the body is read with read(). Destroying it ends the
// transfer.
class Response {
 public:
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  // The status of the final response (after redirects and interim 1xx answers).
  int status() const { return status_; }
  // The address the response finally came from, after redirects.
  const std::string& finalURL() const { return finalURL_; }
  // Content-Length, or -1 when the server did not say.
  int64_t contentLength() const { return contentLength_; }
  // The last value of a header of the final response (name in any case, value without the
  // surrounding spaces); empty when absent.
  std::string header(const std::string& name) const;

  struct ReadResult {
    size_t n = 0;                     // bytes placed into the buffer
    bool end = false;                 // the body ended cleanly; n is 0 then
    std::optional<NetFailure> error;  // the transfer failed or ctx ended (cancelled); n is 0
    bool idle = false;                // nothing arrived within the idle limit; n is 0
  };
  // Reads at most `cap` bytes into buf: takes what has arrived already, up to cap; when nothing
  // has, blocks until some bytes arrive, the body ends, the connection fails, ctx ends
  // (error.cancelled) or nothing arrives for `idleLimit` (idle).
  // Bytes that arrived before an end or a failure are returned first; after the end every call
  // reports it again. After idle the transfer is still open and may be read again.
  ReadResult read(const Context& ctx, char* buf, size_t cap, std::chrono::milliseconds idleLimit);

 private:
  friend Result<std::unique_ptr<Response>> send(const Context&, const Request&,
                                                const ClientOptions&);
  Response();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int status_ = 0;
  std::string finalURL_;
  int64_t contentLength_ = -1;
};

// Sends the request and waits for the final response's headers: redirects (301, 302, 303, 307,
// 308 with a Location) are followed, at most 10; an 11th fails the request with the fatal error
// "слишком много перенаправлений" (a loop ends the same way). Any other status is a response. A
// transport failure, a timeout or the end of ctx is returned as netError of what failed (callers
// that care check ctx themselves). Blocks; see the threads note above.
Result<std::unique_ptr<Response>> send(const Context& ctx, const Request& r,
                                       const ClientOptions& opts);

// "сервер не отвечает", "не удалось найти сервер <host>" or "ошибка сети: <text>"; retryable.
// send() marks the second as ErrorKind::missingHost when opts.nameMissing says the server's name
// does not exist.
Error netError(const NetFailure& f);

}  // namespace engine::http
