#pragma once
// The bridge's routes and their access rules: the Host, Origin and Sec-Fetch checks of the
// extension routes, the token of the window routes, request bodies and the JSON replies.
// Internal to src/bridge.

#include <httplib.h>

#include <memory>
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

  // POST "/add" and "/win/pending" with a body, after `route` let them through.
  void withBody(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& reader);

 private:
  bool tokenOK(const httplib::Request& req) const;
  void ping(const httplib::Request& req, httplib::Response& res);
  void add(httplib::Response& res, const std::string& body);
  void addPending(httplib::Response& res, const std::string& key, const std::string& body);

  std::shared_ptr<Handler> h_;
  std::string version_;
};

// A plain-text error reply: `status`, the message and a line feed, not to be sniffed.
void writeError(httplib::Response& res, int status, const std::string& message);

}  // namespace bridge
