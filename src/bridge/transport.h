#pragma once
// The bridge's socket transport on the HTTP library: one thread for each connection up to a
// limit, the time limits of a request, one request per connection, a lingering close and the
// reading of a request's body. Used by the bridge and by the shell's web server
// (src/shell/webserver.cc).

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/bridge.h"

namespace bridge {

// The open connections and their threads: one thread per connection, at most `max` at once. All
// methods are safe to call from any thread.
class Connections {
 public:
  explicit Connections(size_t max) : max_(max) {}

  // Registers an accepted socket so that stop() can shut it down; false once stopping.
  bool add(int fd);
  // Must come before the socket is closed, so that stop() never touches a reused descriptor.
  void remove(int fd);

  // Runs fn on a thread of its own, first waiting while `max` connections are being served.
  // When stopping, or when no thread can be started, fn runs on the caller's thread (it then
  // finds its socket refused or serves it there).
  void start(std::function<void()> fn);

  // Joins every connection thread; called once the accept loop has ended.
  void joinAll();

  // Refuses new connections and shuts down the open ones: their reads and writes end at once.
  void stop();

 private:
  struct Worker {
    std::function<void()> fn;
    std::thread thread;
    bool done = false;  // guarded by mu_
  };

  // Joins the threads that have finished; mu_ held (they no longer need it).
  void reap();

  const size_t max_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;      // guarded by mu_
  std::set<int> fds_;          // guarded by mu_
  std::list<Worker> workers_;  // guarded by mu_
  size_t active_ = 0;          // guarded by mu_
};

// The HTTP library's task queue as a thread for each connection, from Connections.
class ThreadPerConnection final : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(Connections& c) : conns_(c) {}
  void enqueue(std::function<void()> fn) override { conns_.start(std::move(fn)); }
  void shutdown() override { conns_.joinAll(); }

 private:
  Connections& conns_;
};

// The HTTP library's server with our own handling of each accepted socket: one request per
// connection, its header within opts.headerTimeout (at most 1 MiB of it), every later wait within
// opts.idleTimeout, and a lingering close (up to 2 s and 1 MiB of what the client still sends is
// read and dropped, so that the close does not reset the reply away). Both references must
// outlive the server.
class HttpServer final : public httplib::Server {
 public:
  HttpServer(Connections& conns, const ServeOptions& opts) : conns_(conns), opts_(opts) {}
  ~HttpServer() override { stopServing(); }

  // Binds 127.0.0.1:port (0 picks a free port) and serves on a thread of its own; returns the
  // bound port once the loop runs. Error: "cannot listen on 127.0.0.1:<port>: <reason>"; then
  // nothing is served. Call once, after the routes are set.
  engine::Result<int> serveLoopback(int port);
  // Ends the loop and joins its thread; the connections are Connections::stop()'s. Safe to call
  // more than once, and when serveLoopback failed.
  void stopServing();

 private:
  bool process_and_close_socket(socket_t sock) override;

  Connections& conns_;
  const ServeOptions& opts_;
  std::thread listener_;
  std::atomic<bool> listenEnded_{false};
};

// A request whose body the library would have to read; without one the body is empty.
bool hasBody(const httplib::Request& req);

inline constexpr std::string_view kBodyTooLarge = "request body too large";

// Reads a request's body of at most `limit` bytes. An over-long one is still read up to 256 KiB
// past the limit, so that the client sees the refusal; one whose Content-Length says it is longer
// than that is refused unread. Errors: kBodyTooLarge, "request body could not be read".
engine::Result<std::string> readBody(const httplib::Request& req,
                                     const httplib::ContentReader& reader, size_t limit);

}  // namespace bridge
