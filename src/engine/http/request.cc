/*
 * Builds the HTTP request for one byte range of a download and interprets what comes back: status
 * codes become errors, Content-Range values become numbers, and response headers give the
 * validator for a later If-Range. newRequest merges the browser's headers with the download's own
 * fields and then sets the headers the client controls, so the order of its steps decides which
 * value wins. fetchSmall reuses newRequest for a small file read into memory, dropping the range
 * and keeping the whole exchange under one deadline.
 */
#include "engine/http/request.h"

#include <algorithm>
#include <charconv>

#include "engine/url.h"

namespace engine::http {

namespace {

// Headers of the browser that are never sent on: the client manages them itself.
bool isExcluded(const std::string& lower) {
  // Compared as they stand, so entries must be lower case and callers must pass a lowered name.
  // Range, If-Range and Accept-Encoding are set by newRequest itself.
  static const char* kExcluded[] = {
      "host",     "content-length",    "connection", "range",
      "if-range", "accept-encoding",   "keep-alive", "proxy-connection",
      "te",       "transfer-encoding", "upgrade",    "expect"};
  return std::any_of(std::begin(kExcluded), std::end(kExcluded),
                     [&](const char* h) { return lower == h; });
}

// "x-foo-BAR" → "X-Foo-Bar", as HTTP/1.1 servers expect to see names.
std::string canonical(const std::string& name) {
  std::string out = name;
  // True at the start and after each dash: the next letter is raised, and the others are lowered.
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

bool validHeaderName(const std::string& name) {
  // An empty name passes, so newRequest tests for that separately. Bytes above 127 fail whether
  // char is signed (negative, so not above 32) or unsigned.
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return c > 32 && c < 127 && c != ':'; });
}

std::optional<int64_t> parseInt(const std::string& s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number that fits: "12x", "+5", an empty string and an overflow all
  // give nullopt, while "-5" parses, so callers check the sign.
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

const char* reasonPhrase(int code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 507:
      return "Insufficient Storage";
    case 511:
      return "Network Authentication Required";
    default:
      // Empty and not null, so that statusError can append it for a code outside the table.
      return "";
  }
}

}  // namespace

// The range is half open: start 0 and end 100 ask for "bytes=0-99", and an end below 0 asks for
// everything from start on. Only POST carries the body; for another method the defaults of Request
// stay.
Result<Request> newRequest(const Download& d, int64_t start, int64_t end) {
  Request r;
  if (d.Method == "POST") {
    r.method = "POST";
    r.body = d.Body;
  }
  auto u = parseURL(d.URL);
  if (!u) return base::failAs("err.badUrl", {}, "неверная ссылка: " + d.URL, ErrorKind::fatal);
  if (u->scheme != "http" && u->scheme != "https") {
    return base::failAs("err.badUrl", {},
                        "неверная ссылка: unsupported protocol scheme \"" + u->scheme + "\"",
                        ErrorKind::fatal);
  }
  r.url = u->text;

  auto set = [&](const std::string& name, const std::string& value) {
    std::string key = toLower(name);
    // Names are compared without case, so a header appears once: a later value replaces the
    // earlier one in place.
    auto f = std::find_if(r.headers.begin(), r.headers.end(),
                          [&](const Header& h) { return toLower(h.first) == key; });
    if (f != r.headers.end()) {
      f->second = value;
    } else {
      r.headers.emplace_back(canonical(name), value);
    }
  };
  auto has = [&](const std::string& name) {
    std::string key = toLower(name);
    return std::any_of(r.headers.begin(), r.headers.end(), [&](const Header& h) {
      // A header with an empty value counts as missing, so an empty User-Agent from the browser
      // gives way to the download's or the default one.
      return toLower(h.first) == key && !h.second.empty();
    });
  };
  // The browser's headers go in first: the fields below only fill the gaps they leave, while
  // Accept-Encoding and Range are then set regardless.
  for (const auto& [name, value] : d.Headers) {
    // A name or value with a line break would let the browser's text add headers of its own.
    if (name.empty() || isExcluded(toLower(name)) || !validHeaderName(name) ||
        value.find_first_of("\r\n") != std::string::npos) {
      continue;
    }
    set(name, value);
  }
  // The download's own fields do not pass through the loop above, so they need the same test for
  // line breaks. A User-Agent that fails it is replaced by the default; the others are left out.
  auto clean = [](const std::string& v) { return v.find_first_of("\r\n") == std::string::npos; };
  if (!has("User-Agent")) {
    set("User-Agent", !d.UserAgent.empty() && clean(d.UserAgent) ? d.UserAgent : kDefaultUserAgent);
  }
  if (!has("Accept")) set("Accept", "*/*");
  if (!d.Referer.empty() && clean(d.Referer) && !has("Referer")) set("Referer", d.Referer);
  if (!d.Cookies.empty() && clean(d.Cookies) && !has("Cookie")) set("Cookie", d.Cookies);
  set("Accept-Encoding", "identity");
  set("Range", end < 0 ? "bytes=" + std::to_string(start) + "-"
                       : "bytes=" + std::to_string(start) + "-" + std::to_string(end - 1));
  // With If-Range the server sends the range only while the file still matches the validator, and
  // otherwise the whole file with 200, so parts of two versions are not mixed.
  if (!d.Validator.empty() && clean(d.Validator)) set("If-Range", d.Validator);
  return r;
}

Error statusError(int code) {
  std::string msg = "сервер ответил " + std::to_string(code) + " " + reasonPhrase(code);
  // These codes are marked fatal; others, such as 429 or 503, stay plain.
  bool fatal = code == 400 || code == 401 || code == 403 || code == 404 || code == 405 ||
               code == 410 || code == 451;
  return Error(msg, fatal ? ErrorKind::fatal : ErrorKind::plain)
      .as("err.status", {{"code", std::to_string(code)}, {"text", reasonPhrase(code)}});
}

Error cancelError(const Context& ctx) {
  std::string cause = ctx.cause();
  return Error(cause.empty() ? "context canceled" : cause);
}

bool isHTML(const std::string& mimeType) {
  std::string t = toLower(mimeType);
  // Only the start is compared, so parameters do not matter: "text/html; charset=utf-8" matches.
  return t.starts_with("text/html") || t.starts_with("application/xhtml");
}

int64_t contentRangeTotal(const std::string& value) {
  auto slash = value.rfind('/');
  if (slash == std::string::npos) return -1;
  auto total = parseInt(trimSpace(value.substr(slash + 1)));
  return total && *total >= 0 ? *total : -1;
}

// Turns "bytes 0-99/1234" into {0, 99, 1234}. Unlike the end given to newRequest, the last
// position is inclusive. A total of "*" becomes -1.
std::optional<ContentRange> parseContentRange(const std::string& value) {
  std::string v = trimSpace(value);
  if (!toLower(v.substr(0, 6)).starts_with("bytes ")) return std::nullopt;
  v = trimSpace(v.substr(6));
  auto dash = v.find('-');
  auto slash = v.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
  auto first = parseInt(trimSpace(v.substr(0, dash)));
  auto last = parseInt(trimSpace(v.substr(dash + 1, slash - dash - 1)));
  std::string totalText = trimSpace(v.substr(slash + 1));
  auto total = totalText == "*" ? std::optional<int64_t>(-1) : parseInt(totalText);
  if (!first || !last || !total || *first < 0 || *last < *first) return std::nullopt;
  // Since -1 stands for an unknown total, a negative number written in the header must not pass
  // for it.
  if (totalText != "*" && *total < 0) return std::nullopt;
  // Positions count from 0, so with a total of 100 the last one possible is 99.
  if (*total >= 0 && *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

std::string validatorOf(const Response& r) {
  std::string etag = r.header("ETag");
  // A weak ETag (W/) promises only equivalent content, not the same bytes, and is not allowed in
  // If-Range, so the date is used instead.
  if (!etag.empty() && !etag.starts_with("W/")) return etag;
  return r.header("Last-Modified");
}

std::chrono::milliseconds backoff(int64_t attempt, const Timing& t) {
  if (attempt <= 0) return std::chrono::milliseconds(0);
  // Doubles the wait with each attempt: a unit of 1 ms and a cap of 5 ms give 1, 2, 4, 5, 5.
  // Limiting the shift to 30 keeps it valid and the product small for any attempt number, before
  // the cap is applied.
  int64_t shift = std::min<int64_t>(attempt - 1, 30);
  auto wait = t.backoffUnit * (int64_t{1} << shift);
  return std::min(wait, t.backoffCap);
}

Result<std::string> fetchSmall(const std::string& link, const AddRequest& r) {
  constexpr size_t kMax = 20 * 1024 * 1024;
  Download d{.URL = link, .Referer = r.Referer, .Cookies = r.Cookies, .UserAgent = r.UserAgent};
  auto req = newRequest(d, 0, -1);
  if (!req) return std::unexpected(req.error());
  // Without a Range the server answers a whole file with 200, the only status accepted below. The
  // exact comparison works because newRequest writes the name in this spelling.
  std::erase_if(req->headers, [](const Header& h) { return h.first == "Range"; });
  Context ctx = Context::withTimeout(std::chrono::seconds(30));
  auto sent = send(ctx, *req, ClientOptions{});
  if (!sent) return fail(sent.error());
  std::unique_ptr<Response> resp = std::move(*sent);
  if (resp->status() != 200) return std::unexpected(statusError(resp->status()));
  std::string body;
  std::string buf(65536, '\0');
  while (body.size() < kMax) {
    // Each read gets only what is left of the 30 seconds, so a server that trickles data cannot
    // stretch the total. The floor of 1 ms covers a deadline already passed, where left is zero or
    // negative.
    auto deadline = ctx.deadline().value_or(std::chrono::steady_clock::now());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto rr = resp->read(ctx, buf.data(), std::min(buf.size(), kMax - body.size()),
                         std::max(left, std::chrono::milliseconds(1)));
    // Appended before the flags are looked at, so bytes that come together with the end are kept.
    body.append(buf.data(), rr.n);
    if (rr.end) break;
    if (rr.error) return fail(rr.error->text);
    // The read was given all the time left, so an idle result means the deadline has run out.
    if (rr.idle) return fail("context deadline exceeded");
  }
  return body;
}

}  // namespace engine::http
