/*
 * Serve builds one Impl holding the connections, the routes and the HTTP server, hooks them
 * together, binds the port and wraps the result in a Server. A request first meets Routes::route;
 * a POST to /add or /win/pending that it leaves unhandled goes on to Routes::withBody with a
 * reader for its body. Stop, which the destructor also runs, ends the serving once.
 */
#include "bridge/bridge.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/routes.h"
#include "bridge/transport.h"

namespace bridge {

struct Server::Impl {
  Impl(std::shared_ptr<Handler> h, std::string version, ServeOptions o)
      : opts(o),
        conns(static_cast<size_t>(std::max(1, o.maxConnections))),
        routes(std::move(h), std::move(version)),
        http(conns, opts) {}

  const ServeOptions opts;
  // Stays above http: members are built in this order, and http's constructor is given conns and
  // opts.
  Connections conns;
  Routes routes;
  HttpServer http;
  int port = 0;
  std::mutex stopMu;
  bool stopped = false;  // guarded by stopMu
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  Stop();
}

int Server::Port() const {
  return impl_->port;
}

void Server::Stop() {
  // Held until the shutdown is done, so a second caller returns after it and not midway.
  std::lock_guard lk(impl_->stopMu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->conns.stop();
  impl_->http.stopServing();
}

engine::Result<std::unique_ptr<Server>> Serve(int port, std::shared_ptr<Handler> handler,
                                              std::string version, ServeOptions options) {
  auto impl = std::make_unique<Server::Impl>(std::move(handler), std::move(version), options);
  // The hooks below keep this reference; it outlives the move of impl, which passes on the pointer
  // and leaves the Impl in place.
  Server::Impl& s = *impl;
  auto& http = s.http;
  http.new_task_queue = [&s] { return new ThreadPerConnection(s.conns); };
  // Only SO_REUSEADDR: a port that another socket listens on must make the bind fail.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  http.set_pre_routing_handler([&s](const httplib::Request& req, httplib::Response& res) {
    return s.routes.route(req, res);
  });
  const httplib::Server::HandlerWithContentReader body =
      [&s](const httplib::Request& req, httplib::Response& res,
           const httplib::ContentReader& reader) { s.routes.withBody(req, res, reader); };
  http.Post("/add", body);
  http.Post("/win/pending", body);
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.headers.clear();
        writeError(res, 500, "internal error");
      });

  auto bound = http.serveLoopback(port);
  if (!bound) return std::unexpected(bound.error());
  s.port = *bound;
  return std::make_unique<Server>(std::move(impl));
}

}  // namespace bridge
