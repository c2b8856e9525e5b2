/*
 * Joins an App to a WebServer in both directions: requests become callText and has on the App, and
 * the App's events pass through a Host adapter to the server's streams. The handle that servePages
 * returns owns the server and refers to the App, which must therefore outlive it. The access token
 * comes from a small file in the data folder.
 */
#include "shell/webhost.h"

#include <algorithm>

#include "engine/fsutil.h"
#include "platform/random.h"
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
  // The App is given no host before the server stops and is freed, because the adapter it held
  // keeps a plain reference to that server.
  ~Served() {
    app.setHost(nullptr);
    server->Stop();
  }
  App& app;
  std::unique_ptr<WebServer> server;
};

}  // namespace

engine::Result<std::string> webToken(const std::string& dataDir, bool renew, bool* made) {
  const std::string path = engine::joinPath(dataDir, "web-token");
  if (!renew) {
    std::string kept = engine::readFile(path).value_or("");
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    // Just the form that randomHex(16) writes is taken: 32 characters of 0-9 and a-f. A cut, empty
    // or hand-edited file therefore leads to a new token.
    const bool fit = kept.size() == 32 && std::all_of(kept.begin(), kept.end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (fit) {
      if (made) *made = false;
      return kept;
    }
  }
  std::string token = platform::randomHex(16);
  if (made) *made = true;
  if (auto w = engine::writeFileAtomic(path, token + "\n", 0600); !w) {
    return std::unexpected(w.error());
  }
  return token;
}

engine::Result<std::shared_ptr<void>> servePages(App& app, int port, const std::string& token,
                                                 std::string* address) {
  WebOptions options;
  options.token = token;
  auto server = WebServer::Serve(
      port,
      [&app](std::string_view method, const engine::json& args) {
        return app.callText(method, args);
      },
      [&app](std::string_view method) { return app.has(method); }, std::move(options));
  if (!server) return std::unexpected(server.error());
  if (address) *address = (*server)->address();
  auto served = std::make_shared<Served>(app, std::move(*server));
  app.setHost(std::make_shared<WebHost>(*served->server));
  return served;
}

}  // namespace shell
