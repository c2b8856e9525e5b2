/*
 * Decides who may call each HTTP path of the bridge, passes admitted calls to the handler and
 * writes its answers as JSON. `route` checks the Host header, then the guard of the path, and
 * either replies at once or leaves a POST with a body to `withBody`, which relies on those checks
 * and does not repeat them. Both ways end in the same `add` or `addPending`. The count of bodies
 * in progress and the recorded browser names share one mutex, which is released before the handler
 * is called.
 */
#include "bridge/routes.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "bridge/transport.h"
#include "bridge/wire.h"

namespace bridge {

namespace {

constexpr auto kBodyWait = std::chrono::seconds(10);
constexpr size_t kMaxBrowserName = 64;
constexpr size_t kMaxBrowsers = 32;

void writeJSON(httplib::Response& res, const engine::json& value) {
  res.status = 200;
  res.set_content(wire::encodeJSON(value), "application/json; charset=utf-8");
}

void forbidden(httplib::Response& res) {
  writeError(res, 403, "forbidden");
}

void writeEmpty(httplib::Response& res) {
  res.status = 200;
}

engine::json okReply() {
  return engine::json{{"ok", true}};
}

engine::json failReply(const std::string& message) {
  return engine::json{{"error", message}, {"ok", false}};
}

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// The Host header names this machine's loopback address (or is absent). Anything else is a page
// that had its own host name resolved to 127.0.0.1 and now calls us as its own origin.
bool loopbackHost(const httplib::Request& req) {
  if (!req.has_header("Host")) return true;
  std::string host = req.get_header_value("Host");
  // An IPv6 literal has colons of its own, so the port is cut after the bracket: "[::1]:8080"
  // becomes "[::1]". Without the closing bracket the host is refused.
  if (startsWith(host, "[")) {
    const auto end = host.find(']');
    if (end == std::string::npos) return false;
    host.resize(end + 1);
  } else if (auto colon = host.rfind(':'); colon != std::string::npos) {
    host.resize(colon);
  }
  // Host names ignore case. The lambda takes unsigned char because std::tolower is undefined for
  // most negative values.
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return host.empty() || host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

bool fromExtension(const httplib::Request& req) {
  const std::string origin = req.get_header_value("Origin");
  return startsWith(origin, "chrome-extension://") || startsWith(origin, "moz-extension://");
}

// Whether the request may record `browser` as seen. An extension's requests carry its Origin,
// except Firefox's background requests, which come without one and look like a web page's
// no-cors request: a name without an extension Origin counts only when it is one of the keys the
// extensions send, so no page can fill the record with names of its own.
bool namesBrowser(const httplib::Request& req, const std::string& browser) {
  static const std::set<std::string, std::less<>> kKeys = {"chrome", "edge", "opera", "yandex",
                                                           "firefox"};
  if (browser.empty()) return false;
  if (fromExtension(req)) return true;
  return !req.has_header("Origin") && kKeys.contains(browser);
}

// Guard of the extension routes. False when the reply is already made: 403 for a web page,
// 204 for a preflight.
bool allow(const httplib::Request& req, httplib::Response& res) {
  const std::string origin = req.get_header_value("Origin");
  if (!origin.empty()) {
    if (!fromExtension(req)) {
      forbidden(res);
      return false;
    }
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Methods", "GET, POST");
    res.set_header("Access-Control-Allow-Headers", "Content-Type");
    res.set_header("Vary", "Origin");
  } else if (req.has_header("Sec-Fetch-Site")) {
    const std::string site = req.get_header_value("Sec-Fetch-Site");
    // Sec-Fetch-Dest is "empty" for fetch-like requests, such as an extension's background request
    // without an Origin, but "image" or "script" for a page's tags. So a cross-site image load
    // gets 403, while "none", a direct visit by the user, goes through.
    if (site != "none" && site != "same-origin" &&
        !startsWith(req.get_header_value("Sec-Fetch-Dest"), "empty")) {
      forbidden(res);
      return false;
    }
  }
  // Comes after the access headers, because the browser sends the real request only if the
  // preflight's 204 carries them.
  if (req.method == "OPTIONS") {
    res.status = 204;
    return false;
  }
  return true;
}

}  // namespace

void writeError(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(message + "\n", "text/plain; charset=utf-8");
}

httplib::Server::HandlerResponse Routes::route(const httplib::Request& req,
                                               httplib::Response& res) {
  using R = httplib::Server::HandlerResponse;
  if (!loopbackHost(req)) {
    forbidden(res);
    return R::Handled;
  }
  const std::string& path = req.path;
  const bool post = req.method == "POST";
  if (path == "/ping") {
    if (allow(req, res)) ping(req, res);
  } else if (path == "/add") {
    if (!allow(req, res)) return R::Handled;
    // A browser sends a preflight before a page may post this content type across origins, and
    // `allow` answers that with 403. The prefix match admits parameters, as in "application/json;
    // charset=utf-8".
    if (!post || !startsWith(req.get_header_value("Content-Type"), "application/json")) {
      writeError(res, 400, "POST application/json");
    } else if (hasBody(req)) {
      // Unhandled sends the request on to `withBody`, so it may be returned only after the guards
      // above have passed.
      return R::Unhandled;
    } else {
      add(req, res, wire::decodeJSON<Catch>(""));
    }
  } else if (path == "/win/detail") {
    if (!tokenOK(req)) {
      forbidden(res);
    } else if (auto v = h_->Detail(req.get_param_value("id"))) {
      writeJSON(res, *v);
    } else {
      writeError(res, 404, "not found");
    }
  } else if (path == "/win/pending") {
    const std::string key = req.get_param_value("key");
    if (!tokenOK(req)) {
      forbidden(res);
    } else if (req.method == "GET") {
      if (auto v = h_->Pending(key)) {
        writeJSON(res, *v);
      } else {
        writeError(res, 404, "not found");
      }
    } else if (post) {
      if (hasBody(req)) return R::Unhandled;
      addPending(res, key, wire::decodeJSON<engine::AddRequest>(""));
    } else if (req.method == "DELETE") {
      h_->DropPending(key);
      writeJSON(res, okReply());
    } else {
      writeEmpty(res);
    }
  } else if (path == "/win/action") {
    if (!tokenOK(req)) {
      forbidden(res);
    } else if (post) {
      auto st = h_->WinAction(req.get_param_value("id"), req.get_param_value("do"));
      writeJSON(res, st ? okReply() : failReply(st.error().message));
    } else {
      writeEmpty(res);
    }
  } else {
    writeError(res, 404, "not found");
  }
  return R::Handled;
}

void Routes::withBody(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) {
  const bool isAdd = req.path == "/add";
  if (!takeBodyTurn()) {
    writeError(res, 503, "busy");
    return;
  }
  std::optional<engine::Result<Catch>> caught;
  std::optional<engine::Result<engine::AddRequest>> pending;
  {
    // The inner block frees the raw text before the turn is given back, so the number of raw
    // bodies held here stays within kMaxBodies.
    auto body = readBody(req, reader, isAdd ? wire::kAddBodyLimit : wire::kPendingBodyLimit);
    if (!body) {
      endBodyTurn();
      writeError(res, 400, body.error().message);
      return;
    }
    if (isAdd) {
      caught = wire::decodeJSON<Catch>(*body);
    } else {
      pending = wire::decodeJSON<engine::AddRequest>(*body);
    }
  }
  // The decoded value outlives the turn: a handler that blocks must not keep other requests from
  // reading their bodies.
  endBodyTurn();
  if (isAdd) {
    add(req, res, std::move(*caught));
  } else {
    addPending(res, req.get_param_value("key"), std::move(*pending));
  }
}

bool Routes::takeBodyTurn() {
  std::unique_lock lk(mu_);
  // Tests the condition before sleeping, so a free turn is taken without delay. With four bodies
  // in progress, a fifth request sleeps until one ends or the wait runs out.
  if (!turnFree_.wait_for(lk, kBodyWait, [&] { return bodies_ < kMaxBodies; })) return false;
  ++bodies_;
  return true;
}

// Owed once for each successful `takeBodyTurn`; a missed call would lower the number of turns for
// good. One turn comes free, so waking one waiter is enough.
void Routes::endBodyTurn() {
  {
    std::lock_guard lk(mu_);
    --bodies_;
  }
  turnFree_.notify_one();
}

void Routes::seen(const httplib::Request& req, const std::string& browser) {
  if (!namesBrowser(req, browser) || browser.size() > kMaxBrowserName) return;
  {
    std::lock_guard lk(mu_);
    // A name already recorded still gets through when the set is full; only a new 33rd name is
    // dropped.
    if (!names_.contains(browser)) {
      if (names_.size() >= kMaxBrowsers) return;
      names_.insert(browser);
    }
  }
  // Runs for every accepted request, not just the first with this name, and without the mutex, so
  // that a slow handler does not hold up the body turns.
  h_->Seen(browser);
}

// Guard of the window routes: the handler's token in X-Ostrel-Token, compared in constant time,
// and no Origin at all (no web page or extension may use these routes).
bool Routes::tokenOK(const httplib::Request& req) const {
  const std::string token = h_->Token();
  // An empty token closes the window routes; otherwise an empty header would match it.
  if (token.empty() || !req.get_header_value("Origin").empty()) return false;
  if (!req.has_header("X-Ostrel-Token")) return false;
  const std::string got = req.get_header_value("X-Ostrel-Token");
  // The sizes must be compared first, as CRYPTO_memcmp reads the same number of bytes from both
  // buffers.
  return got.size() == token.size() && CRYPTO_memcmp(got.data(), token.data(), token.size()) == 0;
}

void Routes::ping(const httplib::Request& req, httplib::Response& res) {
  seen(req, req.get_param_value("browser"));
  const engine::Config c = h_->Config();
  writeJSON(res, engine::json{{"app", "Ostrel Download Manager"},
                              {"intercept", c.Intercept},
                              {"minSizeKB", c.MinSizeKB},
                              {"skipExts", c.SkipExts},
                              {"version", version_}});
}

void Routes::add(const httplib::Request& req, httplib::Response& res, engine::Result<Catch> c) {
  if (!c) {
    writeError(res, 400, c.error().message);
    return;
  }
  // Recorded before the handler decides, so a call it refuses still counts as a sighting of the
  // browser.
  seen(req, c->Browser);
  auto st = h_->Catch(*c);
  if (st) {
    writeJSON(res, okReply());
    return;
  }
  const bool fallback = st.error().kind == engine::ErrorKind::fallback;
  writeJSON(res,
            engine::json{{"error", st.error().message}, {"fallback", fallback}, {"ok", false}});
}

void Routes::addPending(httplib::Response& res, const std::string& key,
                        engine::Result<engine::AddRequest> r) {
  // A body that did not decode gets 400, while a refusal by the handler goes out as 200 with `ok`
  // false.
  if (!r) {
    writeError(res, 400, r.error().message);
    return;
  }
  auto id = h_->AddPending(key, *r);
  writeJSON(res, id ? engine::json{{"id", *id}, {"ok", true}} : failReply(id.error().message));
}

}  // namespace bridge
