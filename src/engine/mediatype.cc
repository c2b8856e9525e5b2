#include "engine/mediatype.h"

#include <algorithm>
#include <utility>

#include "engine/url.h"
#include "engine/utf8.h"

namespace engine {
namespace {

bool isTSpecial(char c) {
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos;
}

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && !isTSpecial(c);
}

std::pair<std::string_view, std::string_view> consumeToken(std::string_view v) {
  size_t n = 0;
  while (n < v.size() && isTokenChar(v[n])) ++n;
  return {v.substr(0, n), v.substr(n)};
}

// A token or a quoted string (unquoted), and the rest; nullopt when neither starts v.
std::optional<std::pair<std::string, std::string_view>> consumeValue(std::string_view v) {
  if (v.empty()) return std::nullopt;
  if (v[0] != '"') {
    auto [tok, rest] = consumeToken(v);
    if (tok.empty()) return std::nullopt;
    return std::pair{std::string(tok), rest};
  }
  std::string out;
  for (size_t i = 1; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') return std::pair{std::move(out), v.substr(i + 1)};
    // A backslash before anything but a special character is literal: some browsers send
    // Windows paths ("C:\dir\f.txt") without escaping them.
    if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
      out.push_back(v[++i]);
      continue;
    }
    if (c == '\r' || c == '\n') return std::nullopt;
    out.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

struct Param {
  std::string key;  // lower case
  std::string value;
  std::string_view rest;
};

// "; key=value" at the start of v (after white space).
std::optional<Param> consumeParam(std::string_view v) {
  std::string_view rest = trimLeftSpace(v);
  if (!rest.starts_with(';')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  auto [key, afterKey] = consumeToken(rest);
  if (key.empty()) return std::nullopt;
  rest = trimLeftSpace(afterKey);
  if (!rest.starts_with('=')) return std::nullopt;
  rest = trimLeftSpace(rest.substr(1));
  auto value = consumeValue(rest);
  if (!value) return std::nullopt;
  return Param{toLower(std::string(key)), std::move(value->first), value->second};
}

// "type" or "type/subtype", both tokens.
bool validMediaType(std::string_view s) {
  auto [type, rest] = consumeToken(s);
  if (type.empty()) return false;
  if (rest.empty()) return true;
  if (rest[0] != '/') return false;
  auto [subtype, tail] = consumeToken(rest.substr(1));
  return !subtype.empty() && tail.empty();
}

enum class Charset { kUtf8, kLatin1 };

// The character set of an RFC 2231 extended value; nullopt for one we do not read.
std::optional<Charset> charsetOf(std::string_view name) {
  std::string n = toLower(std::string(name));
  if (n == "utf-8" || n == "us-ascii") return Charset::kUtf8;
  if (n == "iso-8859-1" || n == "latin1") return Charset::kLatin1;
  return std::nullopt;
}

std::string inUtf8(std::string bytes, Charset cs) {
  return cs == Charset::kLatin1 ? latin1ToUtf8(bytes) : bytes;
}

// charset'language'percent-encoded-text, decoded to UTF-8.
std::optional<std::string> decodeExtended(std::string_view v, Charset* charset = nullptr) {
  size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return std::nullopt;
  size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos || q1 == 0) return std::nullopt;
  auto cs = charsetOf(v.substr(0, q1));
  if (!cs) return std::nullopt;
  auto bytes = percentDecode(v.substr(q2 + 1));
  if (!bytes) return std::nullopt;
  if (charset) *charset = *cs;
  return inUtf8(std::move(*bytes), *cs);
}

}  // namespace

std::optional<MediaType> parseMediaType(std::string_view v) {
  std::string_view base = v.substr(0, std::min(v.find(';'), v.size()));
  MediaType mt;
  mt.type = toLower(std::string(trimSpaceU(base)));
  if (!validMediaType(mt.type)) return std::nullopt;

  // Parameters whose names hold a "*", by the name before it.
  std::map<std::string, std::map<std::string, std::string>> starred;
  std::string_view rest = v.substr(base.size());
  while (true) {
    rest = trimLeftSpace(rest);
    if (rest.empty()) break;
    auto p = consumeParam(rest);
    if (!p) {
      if (trimSpaceU(rest) == ";") break;  // a trailing semicolon is harmless
      return std::nullopt;
    }
    size_t star = p->key.find('*');
    auto& into = star == std::string::npos ? mt.params : starred[p->key.substr(0, star)];
    auto [it, fresh] = into.emplace(p->key, p->value);
    if (!fresh && it->second != p->value) return std::nullopt;  // one name, two values
    rest = p->rest;
  }

  for (const auto& [name, pieces] : starred) {
    if (auto single = pieces.find(name + "*"); single != pieces.end()) {
      if (auto decoded = decodeExtended(single->second)) mt.params[name] = *decoded;
      continue;
    }
    // Continuations name*0, name*1, … ; encoded ones (name*N*) take the first one's charset.
    std::string joined;
    bool any = false;
    Charset cs = Charset::kUtf8;
    for (size_t n = 0;; ++n) {
      std::string plain = name + "*" + std::to_string(n);
      if (auto it = pieces.find(plain); it != pieces.end()) {
        joined += it->second;
        any = true;
        continue;
      }
      auto it = pieces.find(plain + "*");
      if (it == pieces.end()) break;
      any = true;
      if (n == 0) {
        if (auto decoded = decodeExtended(it->second, &cs)) joined += *decoded;
      } else if (auto bytes = percentDecode(it->second)) {
        joined += inUtf8(std::move(*bytes), cs);
      }
    }
    if (any) mt.params[name] = std::move(joined);
  }
  return mt;
}

}  // namespace engine
