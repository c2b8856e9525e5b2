#pragma once
// The local bridge: a small HTTP/1.1 server on 127.0.0.1 through which the browser extensions
// ("/ping", "/add") and the program's own child windows ("/win/detail", "/win/pending",
// "/win/action") reach the main process. The bridge owns the routes, the access rules and the
// wire format; what each request does is delegated to a Handler.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/config.h"
#include "engine/download.h"
#include "engine/error.h"

namespace bridge {

// A download caught by a browser extension, as posted to "/add".
struct Catch {
  std::string URL;
  std::string Filename;  // the name the browser proposed
  std::string Referrer;
  std::string Cookies;  // Cookie header value for the link
  std::string UserAgent;
  int64_t FileSize = 0;  // size the browser announced
  std::string Mime;
  std::string Browser;  // identifier of the sending browser
  bool Force = false;   // the user asked for this download to be taken over
  std::vector<engine::Header> Headers;
  std::string Method;
  std::string Body;  // raw bytes
  bool operator==(const Catch&) const = default;
};

// JSON keys "url", "filename", "referrer", "cookies", "userAgent", "fileSize", "mime", "browser",
// "force", "headers" (array of [name, value]), "method", "body" (standard padded Base64).
// Unknown keys and nulls are ignored; a missing key leaves the zero value. A value of the wrong
// type, a header entry that is not an array of at most two texts, or a body that is not Base64
// throws nlohmann::json::exception.
void from_json(const engine::json& j, Catch& c);

// What the routes call. Implemented by the application shell. Every operation may be called from
// several request threads at once and must be safe for that; none may throw. Operations block
// their request's thread only, never the server.
class Handler {
 public:
  virtual ~Handler() = default;

  // POST /win/pending: adds the waiting download `key` with the user's answer `req`.
  // Returns the new download's ID.
  virtual engine::Result<std::string> AddPending(const std::string& key,
                                                 const engine::AddRequest& req) = 0;
  // POST /add: takes over a caught download; may block while the download's server is asked.
  // An error of ErrorKind::fallback asks the extension to let the browser download the file
  // itself; any other error is reported as a failure without fallback.
  virtual engine::Status Catch(const bridge::Catch& c) = 0;
  // /ping: the current settings ("intercept", "minSizeKB", "skipExts" are reported).
  virtual engine::Config Config() = 0;
  // GET /win/detail: the download's details; nullopt when there is no such download.
  virtual std::optional<engine::json> Detail(const std::string& id) = 0;
  // DELETE /win/pending: forgets the waiting download `key`.
  virtual void DropPending(const std::string& key) = 0;
  // GET /win/pending: the waiting download `key`; nullopt when there is none.
  virtual std::optional<engine::json> Pending(const std::string& key) = 0;
  // /ping and /add from an extension origin: the extension of `browser` made contact. The name
  // is 1 to 64 bytes, and at most 32 distinct names are ever passed by one server.
  virtual void Seen(const std::string& browser) = 0;
  // The bridge token the window routes require in "X-Ostrel-Token"; empty refuses them all.
  virtual std::string Token() = 0;
  // POST /win/action: runs `action` on download `id`.
  virtual engine::Status WinAction(const std::string& id, const std::string& action) = 0;
};

struct ServeOptions {
  // A request's header must arrive in full within this time after the connection opened.
  std::chrono::milliseconds headerTimeout{10'000};
  // After the header: longest wait for the next piece of a body, or to write the reply.
  std::chrono::milliseconds idleTimeout{10'000};
  // Connections served at once; further ones wait in the listen queue until one ends.
  int maxConnections = 256;
};

class Server {
 public:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();  // Stop()

  // The port the server listens on (the bound one when Serve was given 0).
  int Port() const;

  // Stops accepting, shuts down every open connection so no read or write waits any more, and
  // joins all threads. Returns once the handler operations still running have returned. Safe to
  // call more than once and from any thread except a handler operation's.
  void Stop();

 private:
  std::unique_ptr<Impl> impl_;
};

// Listens on 127.0.0.1:port (0 picks a free port), registers the routes and serves each
// connection on its own thread in the background; returns at once. The only failure is that the
// address cannot be bound (the port is in use, or outside 0..65535): "cannot listen on
// 127.0.0.1:<port>: <reason>"; then nothing is served. Another socket on the same port is never
// shared (no SO_REUSEPORT).
engine::Result<std::unique_ptr<Server>> Serve(int port, std::shared_ptr<Handler> handler,
                                              std::string version, ServeOptions options = {});

}  // namespace bridge
