#include "shell/webhost.h"

#include "shell/webserver.h"

namespace shell {
namespace {

class WebHost final : public Host {
 public:
  explicit WebHost(WebServer& s) : s_(s) {}
  void emit(const std::string& event, const engine::json& payload) override {
    s_.emit(event, payload);
  }

 private:
  WebServer& s_;
};

struct Served {
  Served(App& a, std::unique_ptr<WebServer> s) : app(a), server(std::move(s)) {}
  Served(const Served&) = delete;
  Served& operator=(const Served&) = delete;
  ~Served() {
    app.setHost(nullptr);
    server->Stop();
  }
  App& app;
  std::unique_ptr<WebServer> server;
};

}  // namespace

engine::Result<std::shared_ptr<void>> servePages(App& app, int port, std::string* address) {
  auto server = WebServer::Serve(
      port,
      [&app](std::string_view method, const engine::json& args) { return app.call(method, args); },
      [&app](std::string_view method) { return app.has(method); });
  if (!server) return std::unexpected(server.error());
  if (address) *address = (*server)->address();
  auto served = std::make_shared<Served>(app, std::move(*server));
  app.setHost(std::make_shared<WebHost>(*served->server));
  return served;
}

}  // namespace shell
