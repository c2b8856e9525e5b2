#pragma once
// The pages served to a browser tab as the host of an App: the App's methods are called over
// HTTP and its events go to every open tab (see webserver.h).

#include <memory>

#include "engine/error.h"
#include "shell/app.h"

namespace shell {

// The port `--web` serves on when neither the command line nor the settings name one.
inline constexpr int kDefaultWebPort = 47822;

// Serves the pages of `app` on 127.0.0.1:port (0: any free port) and makes the server the App's
// host. Releasing the result puts a host without windows back and stops the server, waiting for
// the calls still running; release it before the App closes. Error: "cannot listen on
// 127.0.0.1:<port>: <reason>". `address` receives the ready-to-open address with the token.
// `token` is the access token the calls and events need (empty: one made for this run).
engine::Result<std::shared_ptr<void>> servePages(App& app, int port, const std::string& token,
                                                 std::string* address);

// The access token of the served pages, kept in the data folder's "web-token" (written 0600) so
// that an address opened once stays good across restarts. With `renew`, or when the file is
// missing or holds no token, a new one is made and saved; `made` tells which. Error: the text of
// the failed write ("<operation> <path>: <system text>"); the caller may serve with a token of
// the run then.
engine::Result<std::string> webToken(const std::string& dataDir, bool renew, bool* made);

}  // namespace shell
