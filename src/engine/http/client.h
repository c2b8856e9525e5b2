#pragma once
// The engine's HTTP client on libcurl: one shared connection cache, pull-style responses whose
// status and headers are known before the body is read in pieces by the caller.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/context.h"
#include "engine/download.h"
#include "engine/error.h"

namespace engine::http {

// What a request carries; the headers are sent as given (no defaults are added here).
struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;
  std::string body;  // POST only
};

struct ClientTiming {
  std::chrono::milliseconds connect{20000};  // TCP and TLS to the server or proxy
  std::chrono::milliseconds headers{30000};  // from the connection to the response headers
};

// A transport failure as libcurl reported it; netError() turns it into the user's message.
struct NetFailure {
  int code = 0;          // CURLcode
  std::string text;      // libcurl's own description
  std::string host;      // the host name looked up, for a failed lookup
  bool timeout = false;  // connecting, TLS or waiting for data took too long
  bool cancelled = false;
};

class Response {
 public:
  ~Response();
  Response(const Response&) = delete;
  Response& operator=(const Response&) = delete;

  int status() const { return status_; }
  // The address the response finally came from, after redirects.
  const std::string& finalURL() const { return finalURL_; }
  // Content-Length, or -1 when the server did not say.
  int64_t contentLength() const { return contentLength_; }
  // The last value of a header (name in any case); empty when absent.
  std::string header(const std::string& name) const;

  struct ReadResult {
    size_t n = 0;      // bytes placed into the buffer
    bool end = false;  // the body ended cleanly (n may still be > 0)
    std::optional<NetFailure> error;
    bool idle = false;  // nothing arrived within the idle limit
  };
  // Reads at most `cap` bytes into buf: blocks until some bytes arrive, the body ends, the
  // connection fails, ctx ends (error.cancelled) or nothing arrives for `idleLimit` (idle).
  ReadResult read(const Context& ctx, char* buf, size_t cap, std::chrono::milliseconds idleLimit);

 private:
  friend std::unique_ptr<Response> send(const Context&, const Request&, const ClientTiming&,
                                        NetFailure*);
  Response();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int status_ = 0;
  std::string finalURL_;
  int64_t contentLength_ = -1;
};

// Sends the request and waits for the final response's headers (redirects followed, at most 10).
// On a transport failure returns nullopt and fills *failure.
std::unique_ptr<Response> send(const Context& ctx, const Request& r, const ClientTiming& timing,
                               NetFailure* failure);

}  // namespace engine::http
