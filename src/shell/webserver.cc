/*
 * Answers a browser tab's requests for pages, method calls and the event stream. Each request
 * enters through route, which sets the common headers, checks Host and Origin, serves pages, and
 * asks for the token before anything under "/api/". A call with a body goes on to callWithBody,
 * where a semaphore limits how many bodies are read at once; both ways end in runCall. Event
 * streams come from the hub and hold their connection's thread until they end. Serve installs the
 * handlers before listening, and Stop ends the streams before it waits for the connections.
 */
#include "shell/webserver.h"

#include <fcntl.h>
#include <httplib.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "bridge/transport.h"
#include "bridge/wire.h"
#include "platform/random.h"
#include "shell/pages.h"

namespace shell {

namespace {

using HR = httplib::Server::HandlerResponse;

constexpr size_t kBodyLimit = size_t{16} << 20;
// With kBodyLimit this bounds the body text held at one time to 4 x 16 = 64 MiB. Arguments already
// parsed are not counted, since they live on while their method runs.
constexpr int kMaxBodies = 4;
constexpr auto kBodyWait = std::chrono::seconds(10);
constexpr std::string_view kCallPrefix = "/api/call/";

// Scripts only from the pages' own files, and the ones written into the page documents by their
// hashes.
const std::string& csp() {
  // Built on the first call and then shared by all request threads; the language makes the
  // initialisation of a local static thread-safe.
  static const std::string policy =
      "default-src 'none'; script-src 'self' " + std::string(inlineScriptHashes()) +
      "; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self'; "
      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

// Sets the headers every answer carries, each once however often it is called.
void commonHeaders(httplib::Response& res) {
  for (const auto& [name, value] :
       {std::pair<const char*, std::string_view>{"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy", csp()}}) {
    // The library keeps headers in a multimap and set_header adds an entry, so the old one must go
    // first. Answers made in route pass here twice, the second time from the post-routing handler.
    res.headers.erase(name);
    res.set_header(name, std::string(value));
  }
}

void writeJSON(httplib::Response& res, int status, const engine::json& value) {
  res.status = status;
  res.set_content(bridge::wire::encodeJSON(value), "application/json; charset=utf-8");
}

void writeError(httplib::Response& res, int status, const std::string& message) {
  writeJSON(res, status, engine::json{{"error", message}});
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // above 127 would be as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A method name as the pages write it: letters, digits and "_", 1 to 64 of them.
bool plainName(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

}  // namespace

struct WebServer::Impl {
  // Members are initialised in the order they are declared: opts must stay ahead of hub, conns and
  // http, which read it, and conns ahead of http. The max(1, ...) keeps a zero or negative setting
  // from becoming no connections or, cast to size_t, a huge number.
  Impl(WebCall c, WebHas h, WebOptions o)
      : call(std::move(c)),
        has(std::move(h)),
        opts(std::move(o)),
        hub(opts.events),
        conns(static_cast<size_t>(std::max(1, opts.transport.maxConnections))),
        http(conns, opts.transport) {
    if (opts.token.empty()) opts.token = platform::randomHex(16);
  }

  HR route(const httplib::Request& req, httplib::Response& res);

  bool hostOK(const httplib::Request& req) const;
  bool originOK(const httplib::Request& req) const;
  bool tokenOK(const httplib::Request& req) const;
  void page(const httplib::Request& req, httplib::Response& res);
  // POST /api/call/<Method> with a body, after `route` let it through. At most kMaxBodies bodies
  // are read and parsed at once; a request waits up to 10 s for its turn, then gets 503 "busy".
  // The method is called after the body's turn has ended.
  void callWithBody(const httplib::Request& req, httplib::Response& res,
                    const httplib::ContentReader& reader);
  // The checks of POST /api/call/<Method> that come before its body; false when answered.
  bool callAllowed(const httplib::Request& req, httplib::Response& res, std::string& method);
  // The arguments in a call's body: a JSON array within the nesting limit.
  static engine::Result<engine::json> parseArgs(std::string_view body);
  // Answers a call with its arguments, or 400 with their error.
  void runCall(httplib::Response& res, const std::string& method,
               engine::Result<engine::json> args);
  void events(httplib::Response& res);

  const WebCall call;
  const WebHas has;
  WebOptions opts;
  EventHub hub;
  bridge::Connections conns;
  bridge::HttpServer http;
  std::counting_semaphore<kMaxBodies> bodies{kMaxBodies};
  int port = 0;
  std::mutex stopMu;
  bool stopped = false;  // guarded by stopMu
};

namespace {
// Whether `v` is exactly "<name>:<port>".
bool atPort(std::string_view v, std::string_view name, std::string_view port) {
  // For "localhost:8080" the sizes must add up as 9 + 1 + 4 = 14. With the length fixed, the three
  // comparisons cover every character, so nothing can stand between or after the parts.
  return v.size() == name.size() + 1 + port.size() && v.starts_with(name) &&
         v[name.size()] == ':' && v.ends_with(port);
}
}  // namespace

bool WebServer::Impl::hostOK(const httplib::Request& req) const {
  if (req.get_header_value_count("Host") != 1) return false;
  const std::string host = lower(req.get_header_value("Host"));
  const std::string p = std::to_string(port);
  return atPort(host, "127.0.0.1", p) || atPort(host, "localhost", p);
}

// A missing Origin is accepted because browsers leave it out of ordinary page loads. The opaque
// origin "null" matches neither form and is refused.
bool WebServer::Impl::originOK(const httplib::Request& req) const {
  const size_t n = req.get_header_value_count("Origin");
  if (n == 0) return true;
  if (n > 1) return false;
  const std::string origin = lower(req.get_header_value("Origin"));
  const std::string p = std::to_string(port);
  return atPort(origin, "http://127.0.0.1", p) || atPort(origin, "http://localhost", p);
}

bool WebServer::Impl::tokenOK(const httplib::Request& req) const {
  if (req.get_header_value_count("X-Ostrel-Token") != 1) return false;
  const std::string got = req.get_header_value("X-Ostrel-Token");
  const std::string& want = opts.token;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of a guess was right. It needs equal lengths, hence the size test before it.
  return got.size() == want.size() && CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

// Runs before the library's own routing. Handled means the answer is complete; Unhandled passes
// the request on to the Post handler. The Host and Origin checks come first so that they cover the
// pages as well, which need no token.
HR WebServer::Impl::route(const httplib::Request& req, httplib::Response& res) {
  commonHeaders(res);
  if (!hostOK(req) || !originOK(req)) {
    writeError(res, 403, "forbidden");
    return HR::Handled;
  }
  const std::string& path = req.path;
  if (!path.starts_with("/api/")) {
    page(req, res);
    return HR::Handled;
  }
  if (!tokenOK(req)) {
    writeError(res, 403, "forbidden");
  } else if (path == "/api/events") {
    if (req.method != "GET") {
      res.set_header("Allow", "GET");
      writeError(res, 405, "method not allowed");
    } else {
      events(res);
    }
  } else if (path.starts_with(kCallPrefix)) {
    std::string method;
    if (!callAllowed(req, res, method)) return HR::Handled;
    // A body can be read only through the reader that the Post handler receives, so such a call
    // leaves here unanswered. A call without a body has nothing to read and is finished at once,
    // with empty text given to parseArgs.
    if (bridge::hasBody(req)) return HR::Unhandled;
    runCall(res, method, parseArgs(""));
  } else {
    writeError(res, 404, "not found");
  }
  return HR::Handled;
}

void WebServer::Impl::page(const httplib::Request& req, httplib::Response& res) {
  const std::string_view path = req.path == "/" ? "/index.html" : std::string_view(req.path);
  // Page names carry no leading slash: "/" becomes "/index.html" and is looked up as "index.html".
  const Page* p = path.starts_with('/') ? findPage(path.substr(1)) : nullptr;
  if (p == nullptr) {
    writeError(res, 404, "not found");
    return;
  }
  if (req.method != "GET" && req.method != "HEAD") {
    res.set_header("Allow", "GET, HEAD");
    writeError(res, 405, "method not allowed");
    return;
  }
  res.status = 200;
  // Served as they are, never compressed: over loopback compression saves nothing, and the library
  // would compress each reply anew (a browser's load of the pages waited 100-200 ms for it).
  const std::string_view body = p->data;
  // The provider captures a view of the page data, not a copy, so the data must stay in place
  // until the reply is written. The library may ask for any part; min keeps the last piece inside
  // the data.
  res.set_content_provider(body.size(), std::string(p->type),
                           [body](size_t offset, size_t length, httplib::DataSink& sink) {
                             if (offset >= body.size()) return true;
                             return sink.write(body.data() + offset,
                                               std::min(length, body.size() - offset));
                           });
}

bool WebServer::Impl::callAllowed(const httplib::Request& req, httplib::Response& res,
                                  std::string& method) {
  if (req.method != "POST") {
    res.set_header("Allow", "POST");
    writeError(res, 405, "method not allowed");
    return false;
  }
  method = req.path.substr(kCallPrefix.size());
  const std::string l = lower(method);
  // Compared in lower case so that "QUIT" is refused like "Quit", and before the lookup, so the
  // answer is the same whether or not the App has such a method.
  if (l == "quit" || l == "exit") {
    writeJSON(res, 403,
              engine::failureJSON(base::Error(method + ": недоступно во вкладке браузера")
                                      .as("err.tabOnly", {{"name", method}})));
    return false;
  }
  // The name is checked first, so `has` is asked only about short plain names.
  if (!plainName(method) || !has(method)) {
    writeError(res, 404, "unknown method: " + method);
    return false;
  }
  // A body that declares itself too large is turned away before it takes a turn or is read. One
  // without a declared length passes here and is held to the limit in readBody.
  if (req.has_header("Content-Length") &&
      req.get_header_value<uint64_t>("Content-Length") > kBodyLimit) {
    writeError(res, 413, std::string(bridge::kBodyTooLarge));
    return false;
  }
  return true;
}

void WebServer::Impl::callWithBody(const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& reader) {
  std::string method;
  // The checks of route run again because the method name found there is not carried over to this
  // handler.
  if (!callAllowed(req, res, method)) return;
  if (!bodies.try_acquire_for(kBodyWait)) {
    writeError(res, 503, "busy");
    return;
  }
  engine::Result<engine::json> args;
  {
    // The inner block frees the raw text before the turn is given back; otherwise more than
    // kMaxBodies texts could be in memory together.
    auto body = bridge::readBody(req, reader, kBodyLimit);
    args = body ? parseArgs(*body) : std::unexpected(body.error());
  }
  bodies.release();
  // An oversized body is recognised by its message, so readBody must report exactly kBodyTooLarge.
  // Any other error goes to runCall and becomes a 400.
  if (!args && args.error().message == bridge::kBodyTooLarge) {
    writeError(res, 413, args.error().message);
  } else {
    runCall(res, method, std::move(args));
  }
}

engine::Result<engine::json> WebServer::Impl::parseArgs(std::string_view body) {
  auto args = bridge::wire::parseJSON(body);
  if (!args) return engine::fail("неверный JSON: " + args.error().message);
  // Valid JSON is not enough: {"a":1} parses but is refused here, since arguments are positional.
  if (!args->is_array()) return engine::fail("ожидается JSON-массив аргументов");
  return args;
}

void WebServer::Impl::runCall(httplib::Response& res, const std::string& method,
                              engine::Result<engine::json> args) {
  if (!args) {
    // As the program says it of a call with the wrong arguments, with the reason after it.
    base::Error e(method + ": " + args.error().message);
    writeJSON(res, 400, engine::failureJSON(std::move(e).as("err.badArgs", {{"name", method}})));
    return;
  }
  auto r = call(method, *args);
  if (!r) {
    // A method that ran and failed still answers 200; the page learns of the failure from the
    // body. Other statuses mean that the method was not run or that an exception escaped.
    writeJSON(res, 200, engine::failureJSON(r.error()));
    return;
  }
  // A long list's reply is tens of megabytes: it is copied once, into the body.
  std::string body;
  // The wrapper adds 11 characters, 10 before the result and 1 after it, so 12 is enough to avoid
  // a second allocation: "null" becomes 15 characters with 16 reserved.
  body.reserve(r->size() + 12);
  body += "{\"result\":";
  body += *r;
  body += '}';
  res.status = 200;
  res.body = bridge::wire::encodeJSONText(std::move(body));
  res.set_header("Content-Type", "application/json; charset=utf-8");
}

void WebServer::Impl::events(httplib::Response& res) {
  auto stream = hub.open();
  if (!stream) {
    writeError(res, 503, "too many event streams");
    return;
  }
  res.status = 200;
  const auto wait = opts.keepAlive;
  // Both lambdas share the stream. The second runs when the reply is over, for whatever reason,
  // and takes the stream out of the hub, which frees its place under maxStreams.
  res.set_chunked_content_provider(
      "application/x-ndjson; charset=utf-8",
      [stream, wait](size_t, httplib::DataSink& sink) {
        auto b = stream->next(wait);
        if (b.ended) {
          sink.done();
          return true;
        }
        // The empty object also finds out a tab that has gone: the write then fails, the provider
        // returns false, and the library ends the reply.
        if (b.text.empty()) b.text = "{}\n";
        return sink.write(b.text.data(), b.text.size());
      },
      [this, stream](bool) { hub.close(stream); });
}

WebServer::WebServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebServer::~WebServer() {
  Stop();
}

int WebServer::port() const {
  return impl_->port;
}

const std::string& WebServer::token() const {
  return impl_->opts.token;
}

std::string WebServer::address() const {
  // The token stands in the fragment, which browsers keep to themselves: it is not sent in the
  // request for the page nor in a Referer.
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->opts.token;
}

void WebServer::emit(std::string_view event, const engine::json& payload) {
  impl_->hub.emit(event, payload);
}

void WebServer::Stop() {
  // The lock is held to the end, so a second caller returns only when the first has finished
  // stopping.
  std::lock_guard lk(impl_->stopMu);
  if (impl_->stopped) return;
  impl_->stopped = true;
  // The hub goes first: it wakes writers blocked in `next`, which could otherwise sleep for the
  // rest of the keep-alive time while their threads are being joined.
  impl_->hub.stop();
  impl_->conns.stop();
  impl_->http.stopServing();
}

engine::Result<std::unique_ptr<WebServer>> WebServer::Serve(int port, WebCall call, WebHas has,
                                                            WebOptions options) {
  auto impl = std::make_unique<Impl>(std::move(call), std::move(has), std::move(options));
  // The handlers below keep this reference. It stays good when `impl` is moved into the WebServer,
  // because only the pointer moves and the object stays where it is.
  Impl& s = *impl;
  auto& http = s.http;
  // The library takes ownership of the queue returned here and deletes it.
  http.new_task_queue = [&s] { return new bridge::ThreadPerConnection(s.conns); };
  // SO_REUSEADDR lets a restarted program bind the port while old connections linger in TIME_WAIT.
  // FD_CLOEXEC keeps the listening socket out of programs started later, which would otherwise
  // hold the port.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  http.set_pre_routing_handler(
      [&s](const httplib::Request& req, httplib::Response& res) { return s.route(req, res); });
  http.Post(R"(/api/call/.*)",
            [&s](const httplib::Request& req, httplib::Response& res,
                 const httplib::ContentReader& reader) { s.callWithBody(req, res, reader); });
  // Answers the library makes itself (a request it cannot parse) get the same headers and form.
  http.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        // Only answers still empty are filled in, so an error that writeError has already worded
        // keeps its text.
        if (res.body.empty() && !res.has_header("Content-Type")) {
          writeError(res, res.status, res.status == 413 ? "request too large" : "bad request");
        }
        return HR::Handled;
      }));
  http.set_post_routing_handler(
      [](const httplib::Request&, httplib::Response& res) { commonHeaders(res); });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        // Headers of the half-made answer, such as Allow, must not remain on the 500. The
        // exception's own text is not passed on to the tab.
        res.headers.clear();
        commonHeaders(res);
        writeError(res, 500, "internal error");
      });

  auto bound = http.serveLoopback(port);
  if (!bound) return std::unexpected(bound.error());
  s.port = *bound;
  return std::make_unique<WebServer>(std::move(impl));
}

}  // namespace shell
