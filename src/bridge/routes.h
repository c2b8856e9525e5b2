#pragma once
// The bridge's routes and their access rules: the Host, Origin and Sec-Fetch checks of the
// extension routes, the token of the window routes, request bodies and the JSON replies.
// Internal to src/bridge.

#include <httplib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bridge/bridge.h"

namespace bridge {

class Routes {
 public:
  Routes(std::shared_ptr<Handler> h, std::string version)
      : h_(std::move(h)), version_(std::move(version)) {}

  // Every request passes here first, whatever its method. Answers it (Handled), or leaves a POST
  // with a body to `withBody` once the guards passed (Unhandled). Called on the request's thread;
  // blocks while the handler does.
  httplib::Server::HandlerResponse route(const httplib::Request& req, httplib::Response& res);

  // POST "/add" and "/win/pending" with a body, after `route` let them through. At most
  // kMaxBodies bodies are read and parsed at once; a request waits up to 10 s for its turn, then
  // gets 503 "busy". The handler is called after the body's turn has ended.
  void withBody(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader);

  static constexpr int kMaxBodies = 4;

 private:
  bool tokenOK(const httplib::Request& req) const;
  void ping(const httplib::Request& req, httplib::Response& res);
  void add(const httplib::Request& req, httplib::Response& res, engine::Result<Catch> c);
  void addPending(httplib::Response& res, const std::string& key,
                  engine::Result<engine::AddRequest> r);
  // Passes the browser name of an extension's request to the handler: only from an extension
  // origin, only a name of 1 to 64 bytes, and only the first 32 distinct names.
  void seen(const httplib::Request& req, const std::string& browser);
  // Takes a body's turn, waiting up to 10 s; false when none came free.
  bool takeBodyTurn();
  void endBodyTurn();

  std::shared_ptr<Handler> h_;
  std::string version_;
  std::mutex mu_;
  std::condition_variable turnFree_;
  int bodies_ = 0;               // guarded by mu_
  std::set<std::string> names_;  // guarded by mu_
};

// A plain-text error reply: `status`, the message and a line feed, not to be sniffed.
void writeError(httplib::Response& res, int status, const std::string& message);

}  // namespace bridge
