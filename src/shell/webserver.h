#pragma once
// The pages and their host contract served to a browser tab over HTTP on 127.0.0.1 (see "The
// host contract" in frontend/README.md):
//   GET/HEAD "/" and every page file    the embedded pages; no token needed
//   POST /api/call/<Method>             a bound method; body: JSON array of its arguments
//   GET /api/events                     the event stream, one JSON object per line
// Every request must name this server in Host (127.0.0.1:<port> or localhost:<port>) and, when
// it has an Origin, come from http://127.0.0.1:<port> or http://localhost:<port>; "/api/" needs
// the run's token in "X-Ostrel-Token". Refusals are 403, malformed calls 400, unknown methods
// and paths 404, other methods than the path takes 405, bodies over 16 MiB 413, a full set of
// streams or too many bodies at once 503, each with {"error": "<text>"}. "Quit" and "Exit" are
// refused (403): a tab never ends the program. Every answer carries Cache-Control: no-store,
// X-Content-Type-Options: nosniff, Referrer-Policy: no-referrer and a strict
// Content-Security-Policy.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/bridge.h"
#include "engine/download.h"
#include "engine/error.h"
#include "shell/webevents.h"

namespace shell {

// Runs the bound method `method` with the positional arguments `args` (a JSON array) and gives
// its result as compact JSON text ("null" for none) or its error. Called on the request's thread,
// several at once; may block that thread only; must not throw.
using WebCall =
    std::function<engine::Result<std::string>(std::string_view method, const engine::json& args)>;
// Whether `method` is a bound method. Called on request threads; must not block or throw.
using WebHas = std::function<bool(std::string_view method)>;

struct WebOptions {
  // The token the calls and the event stream need; empty makes one of 16 random bytes written
  // as 32 lower-case hexadecimal digits.
  std::string token;
  // An empty line object "{}" goes to each event stream after this long without an event.
  std::chrono::milliseconds keepAlive{15'000};
  EventLimits events;
  // Header and idle time limits and the number of connections served at once.
  bridge::ServeOptions transport;
};

class WebServer {
 public:
  struct Impl;
  explicit WebServer(std::unique_ptr<Impl> impl);
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;
  ~WebServer();  // Stop()

  // Listens on 127.0.0.1:port (0 picks a free port) and serves in the background; returns at
  // once. `call` and `has` must stay callable until Stop has returned. The only failure: the
  // address cannot be bound, "cannot listen on 127.0.0.1:<port>: <reason>".
  static engine::Result<std::unique_ptr<WebServer>> Serve(int port, WebCall call, WebHas has,
                                                          WebOptions options = {});

  int port() const;
  const std::string& token() const;
  // The address to open in a browser: "http://127.0.0.1:<port>/#token=<token>".
  std::string address() const;

  // Sends {"event": <event>, "data": <payload>} to every open event stream. Any thread; never
  // blocks on a slow tab (see webevents.h for what a slow tab loses).
  void emit(std::string_view event, const engine::json& payload);

  // Ends the event streams, stops accepting, shuts down every open connection and joins all
  // threads; returns once the calls still running have returned. Safe to call more than once
  // and from any thread except a call's.
  void Stop();

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell
