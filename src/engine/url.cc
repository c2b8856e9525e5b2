/*
 * Splits links into scheme, host and path with libcurl, and provides ASCII case, trimming and
 * percent-decoding helpers. Host lookups first try a scan of the text that builds no libcurl
 * handle, and whatever that scan declines goes through the full parse. Failure is reported by an
 * empty string or nullopt, not by an error code. The functions share no state; each parse owns its
 * own handle.
 */
#include "engine/url.h"

#include <curl/curl.h>

#include <memory>

namespace engine {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct StrDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// Returns an empty string both when libcurl reports an error and when it yields no text, so
// callers cannot tell a missing part from a failed read.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, which, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  // Takes ownership before the copy, so libcurl's buffer is freed even if building the string
  // throws.
  std::unique_ptr<char, StrDeleter> owned(raw);
  return std::string(raw);
}

// Writes v only on success.
bool hexDigit(char c, unsigned& v) {
  if (c >= '0' && c <= '9') {
    v = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    v = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    v = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::optional<ParsedURL> parseURL(const std::string& link) {
  // c_str() ends at the first NUL, so libcurl would otherwise parse only the text before it.
  if (link.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, link.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  ParsedURL p;
  // libcurl reads "http:///x" as the host "x"; such a link has no host.
  auto sep = link.find("://");
  bool noAuthority = sep != std::string::npos && (sep + 3 == link.size() || link[sep + 3] == '/' ||
                                                  link[sep + 3] == '?' || link[sep + 3] == '#');
  p.scheme = toLower(part(u.get(), CURLUPART_SCHEME));
  if (!noAuthority) p.host = part(u.get(), CURLUPART_HOST);
  // An IPv6 host loses its brackets here: "[::1]" becomes "::1".
  if (p.host.size() >= 2 && p.host.front() == '[' && p.host.back() == ']') {
    p.host = p.host.substr(1, p.host.size() - 2);
  }
  p.path = part(u.get(), CURLUPART_PATH);
  p.text = part(u.get(), CURLUPART_URL);
  if (p.scheme.empty() || p.text.empty()) return std::nullopt;
  return p;
}

namespace {

// The host of a plain "http://" or "https://" link whose authority is a lower-case name (letters,
// digits, inner dots and dashes, at least one letter) with an optional port, as libcurl reads it;
// nullopt for anything else.
std::optional<std::string_view> plainHost(std::string_view link) {
  size_t at;
  if (link.starts_with("http://")) {
    at = 7;
  } else if (link.starts_with("https://")) {
    at = 8;
  } else {
    return std::nullopt;
  }
  size_t end = link.find_first_of("/?#", at);
  std::string_view authority = link.substr(at, end == std::string_view::npos ? end : end - at);
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.size() < authority.size()) {
    std::string_view port = authority.substr(host.size() + 1);
    // The length and digit tests must precede stoi, which throws on non-numeric or oversized
    // input. They also turn away "user:pw@host", whose text after the colon is not a number.
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoi(std::string(port)) > 65535) {
      return std::nullopt;
    }
  }
  if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.' ||
      host.find("..") != std::string_view::npos ||
      host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") != std::string_view::npos ||
      host.find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string_view::npos) {
    return std::nullopt;
  }
  // The rest of the link is left to libcurl when it holds what it might refuse.
  for (char c : link) {
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  }
  return host;
}

}  // namespace

std::string hostOf(const std::string& link) {
  // The view points into link, so it is copied before returning.
  if (auto h = plainHost(link)) return std::string(*h);
  auto p = parseURL(link);
  return p ? p->host : std::string();
}

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Changes ASCII letters only, whatever the locale; bytes of UTF-8 sequences pass through.
std::string toLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string toUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// One malformed escape rejects the whole input, and '+' is kept as it is.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    unsigned hi = 0;
    unsigned lo = 0;
    // The length test guards both lookups: "%4" fails because 0 + 2 reaches its size of 2.
    if (i + 2 >= s.size() || !hexDigit(s[i + 1], hi) || !hexDigit(s[i + 2], lo)) {
      return std::nullopt;
    }
    // "%2F" gives 2 * 16 + 15 = 47, which is '/'.
    out.push_back(static_cast<char>(static_cast<unsigned char>(hi * 16 + lo)));
    i += 2;
  }
  return out;
}

}  // namespace engine
