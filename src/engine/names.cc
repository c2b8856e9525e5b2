#include "engine/names.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "engine/fsutil.h"
#include "engine/url.h"

namespace engine {
namespace {

constexpr size_t kMaxPoints = 200;
constexpr char32_t kReplacement = 0xFFFD;

// ---- UTF-8

// One decoded code point; len 0 when the byte at the position does not start a valid sequence
// (overlong forms, surrogates and values past U+10FFFF are invalid).
struct Rune {
  char32_t cp = 0;
  size_t len = 0;
};

Rune decodeRune(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[k])); };
  uint32_t c = byte(i);
  if (c < 0x80) return {static_cast<char32_t>(c), 1};
  size_t len = 0;
  uint32_t cp = 0;
  uint32_t min = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1Fu, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0Fu, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07u, min = 0x10000;
  } else {
    return {};
  }
  if (i + len > s.size()) return {};
  for (size_t k = 1; k < len; ++k) {
    uint32_t cc = byte(i + k);
    if ((cc & 0xC0u) != 0x80u) return {};
    cp = (cp << 6) | (cc & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {static_cast<char32_t>(cp), len};
}

// Every invalid byte becomes U+FFFD.
std::u32string decodeLossy(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = decodeRune(s, i);
    if (r.len == 0) {
      out.push_back(kReplacement);
      ++i;
    } else {
      out.push_back(r.cp);
      i += r.len;
    }
  }
  return out;
}

void appendUtf8(std::string& out, char32_t cp) {
  auto put = [&](uint32_t b) { out.push_back(static_cast<char>(static_cast<unsigned char>(b))); };
  auto v = static_cast<uint32_t>(cp);
  if (v < 0x80) {
    put(v);
  } else if (v < 0x800) {
    put(0xC0 | (v >> 6));
    put(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    put(0xE0 | (v >> 12));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  } else {
    put(0xF0 | (v >> 18));
    put(0x80 | ((v >> 12) & 0x3F));
    put(0x80 | ((v >> 6) & 0x3F));
    put(0x80 | (v & 0x3F));
  }
}

std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) appendUtf8(out, cp);
  return out;
}

// Latin-1 bytes are the code points U+0000 to U+00FF.
std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) appendUtf8(out, static_cast<char32_t>(static_cast<unsigned char>(c)));
  return out;
}

// The Unicode White_Space characters.
bool isSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trimLeftSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    Rune r = decodeRune(s, i);
    if (r.len == 0 || !isSpace(r.cp)) break;
    i += r.len;
  }
  return s.substr(i);
}

std::string_view trimRightSpace(std::string_view s) {
  // Step back over whole sequences: find the start of the last code point each time.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0u) == 0x80u) {
      --start;
    }
    Rune r = decodeRune(s, start);
    if (r.len != s.size() - start || !isSpace(r.cp)) break;
    s.remove_suffix(r.len);
  }
  return s;
}

std::string_view trimSpaceU(std::string_view s) {
  return trimRightSpace(trimLeftSpace(s));
}

std::string_view trimChars(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
}

// ---- Names

// Position of the extension's dot; npos when there is no dot after the last "/" or "\".
template <class View>
size_t extPos(View s) {
  using Char = typename View::value_type;
  constexpr Char kSeps[] = {Char('.'), Char('/'), Char('\\'), Char(0)};
  size_t p = s.find_last_of(kSeps);
  return p != View::npos && s[p] == Char('.') ? p : View::npos;
}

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

// Strict percent-decoding: nullopt when a "%" is not followed by two hexadecimal digits.
// "+" stays as it is.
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
    if (i + 2 >= s.size() || !hexDigit(s[i + 1], hi) || !hexDigit(s[i + 2], lo)) {
      return std::nullopt;
    }
    out.push_back(static_cast<char>(static_cast<unsigned char>(hi * 16 + lo)));
    i += 2;
  }
  return out;
}

// ---- MIME header values with parameters (RFC 2045 tokens and quoted strings, RFC 2231
// extended values and continuations). Strict in the way of Go's mime.ParseMediaType: an unquoted
// value is one token, a quoted string closes on its line, a name never carries two values.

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

struct MediaType {
  std::string type;  // lower case
  std::map<std::string, std::string> params;
};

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

// The text after key up to the first ";", with double quotes and spaces trimmed at both ends;
// nullopt when lowerValue does not hold key.
std::optional<std::string_view> fallbackParam(std::string_view value, std::string_view lowerValue,
                                              std::string_view key) {
  size_t at = lowerValue.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view text = value.substr(at + key.size());
  text = text.substr(0, std::min(text.find(';'), text.size()));
  return trimChars(text, "\" ");
}

// ---- Tables

const std::unordered_map<std::string_view, std::string_view>& extensionTable() {
  static const auto table = [] {
    const std::pair<std::string_view, std::string_view> groups[] = {
        {"video", "mp4 mkv avi mov wmv flv webm m4v mpg mpeg ts 3gp vob m2ts"},
        {"music", "mp3 flac wav aac ogg m4a wma opus ape alac aiff"},
        {"archive", "zip rar 7z tar gz bz2 xz zst iso img cab tgz lz lzma"},
        {"program", "exe msi msix appx apk dmg pkg deb rpm bat cmd ps1 jar appimage"},
        {"document",
         "pdf doc docx xls xlsx ppt pptx odt ods odp txt rtf csv epub djvu fb2 md xml json"},
        {"image", "jpg jpeg png gif bmp webp svg tif tiff ico heic psd raw"},
    };
    std::unordered_map<std::string_view, std::string_view> t;
    for (auto [category, list] : groups) {
      while (!list.empty()) {
        size_t sp = std::min(list.find(' '), list.size());
        t.emplace(list.substr(0, sp), category);
        list.remove_prefix(std::min(sp + 1, list.size()));
      }
    }
    return t;
  }();
  return table;
}

// Type → the first extension (with its dot) in byte order that /etc/mime.types lists for it.
const std::unordered_map<std::string, std::string>& systemMimeTable() {
  static const auto table = [] {
    std::unordered_map<std::string, std::string> t;
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string type;
      if (!(fields >> type) || type.starts_with('#')) continue;
      auto mt = parseMediaType(type);
      if (!mt) continue;
      std::string ext;
      while (fields >> ext && !ext.starts_with('#')) {
        ext = "." + ext;
        auto [it, fresh] = t.emplace(mt->type, ext);
        if (!fresh && ext < it->second) it->second = ext;
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string SanitizeName(const std::string& name) {
  std::u32string s = decodeLossy(name);
  for (char32_t& c : s) {
    if (c < 32 || std::u32string_view(U"<>:\"/\\|?*").find(c) != std::u32string_view::npos) {
      c = U'_';
    }
  }

  auto trimTrailingDotsSpaces = [](std::u32string& t) {
    while (!t.empty() && (t.back() == U'.' || t.back() == U' ')) t.pop_back();
  };
  size_t b = 0;
  size_t e = s.size();
  while (b < e && isSpace(s[b])) ++b;
  while (e > b && isSpace(s[e - 1])) --e;
  s = s.substr(b, e - b);
  trimTrailingDotsSpaces(s);

  if (s.size() > kMaxPoints) {
    size_t dot = extPos(std::u32string_view(s));
    size_t extLen = dot == std::u32string::npos ? 0 : s.size() - dot;
    if (extLen <= kMaxPoints) {
      s = s.substr(0, kMaxPoints - extLen) + s.substr(s.size() - extLen);
    } else {
      s.resize(kMaxPoints);  // the extension alone is too long: cut the whole name
    }
    // A cut through the base of a name without extension (or through the whole name) may
    // leave dots or spaces at the end; the extension itself never ends in one.
    trimTrailingDotsSpaces(s);
  }

  size_t dot = extPos(std::u32string_view(s));
  std::u32string base = s.substr(0, std::min(dot, s.size()));
  std::string upper = toUpper(encodeUtf8(base));
  static constexpr std::string_view kReserved[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                   "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  for (std::string_view r : kReserved) {
    if (upper != r) continue;
    // Keep within the limit: at 200 code points the base gives up its last one for the "_"
    // (which also makes it no longer a device name; the "_" still marks the change).
    if (s.size() >= kMaxPoints) s.erase(base.size() - 1, 1);
    s.insert(0, 1, U'_');
    break;
  }

  if (s.empty()) return "download";
  return encodeUtf8(s);
}

std::string nameFromURL(const std::string& link) {
  if (link.find('\0') != std::string::npos) return {};
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  if (!url) return {};
  if (curl_url_set(url.get(), CURLUPART_URL, link.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    return {};
  }
  char* raw = nullptr;
  CURLUcode rc = curl_url_get(url.get(), CURLUPART_PATH, &raw, CURLU_URLDECODE);
  if (rc == CURLUE_URLDECODE) {
    // libcurl will not decode a path holding an encoded control character; the segment's own
    // decoding below still decodes it (once).
    rc = curl_url_get(url.get(), CURLUPART_PATH, &raw, 0);
  }
  if (rc != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, decltype(&curl_free)> owned(raw, curl_free);
  std::string_view path(raw);

  while (path.ends_with('/')) path.remove_suffix(1);
  std::string_view part = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  if (part.empty()) return {};
  if (auto decoded = percentDecode(part)) return *decoded;
  return std::string(part);
}

std::string nameFromDisposition(const std::string& value) {
  if (value.empty()) return {};
  if (auto mt = parseMediaType(value)) {
    if (auto it = mt->params.find("filename"); it != mt->params.end() && !it->second.empty()) {
      return it->second;
    }
  }

  // Fallback for values the parser refuses. Lower-casing only ASCII keeps every position of
  // the lower-cased value valid in the original.
  std::string lower = toLower(value);
  if (auto ext = fallbackParam(value, lower, "filename*=")) {
    std::string_view text = *ext;
    if (size_t q = text.find("''"); q != std::string_view::npos) text = text.substr(q + 2);
    if (auto decoded = percentDecode(text); decoded && !decoded->empty()) return *decoded;
  }
  if (auto plain = fallbackParam(value, lower, "filename=")) return std::string(*plain);
  return {};
}

std::string extForMime(const std::string& type) {
  auto mt = parseMediaType(type);
  if (!mt) return {};
  static const std::unordered_map<std::string_view, std::string_view> kFixed = {
      {"video/mp4", ".mp4"},
      {"audio/mpeg", ".mp3"},
      {"application/pdf", ".pdf"},
      {"application/zip", ".zip"},
      {"application/x-bittorrent", ".torrent"},
      {"text/plain", ""},
      {"application/octet-stream", ""},
      {"binary/octet-stream", ""},
  };
  if (auto it = kFixed.find(mt->type); it != kFixed.end()) return std::string(it->second);
  const auto& system = systemMimeTable();
  if (auto it = system.find(mt->type); it != system.end()) return it->second;
  return {};
}

std::string Category(const std::string& name) {
  size_t dot = extPos(std::string_view(name));
  if (dot == std::string::npos) return "other";
  const auto& table = extensionTable();
  auto it = table.find(toLower(name.substr(dot + 1)));
  return it == table.end() ? "other" : std::string(it->second);
}

std::string categoryFolder(const std::string& category) {
  static const std::unordered_map<std::string_view, std::string_view> kFolders = {
      {"video", "Видео"},       {"music", "Музыка"},       {"archive", "Архивы"},
      {"program", "Программы"}, {"document", "Документы"}, {"image", "Изображения"},
      {"torrent", "Торренты"},  {"other", "Прочее"},
  };
  auto it = kFolders.find(category);
  return it == kFolders.end() ? std::string() : std::string(it->second);
}

std::string uniquePath(const std::string& folder, const std::string& name, const TakenTest& taken) {
  size_t dot = extPos(std::string_view(name));
  std::string base = name.substr(0, std::min(dot, name.size()));
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  for (unsigned long long k = 0;; ++k) {
    std::string candidate = k == 0 ? name : base + " (" + std::to_string(k) + ")" + ext;
    std::string path = joinPath(folder, candidate);
    if (pathExists(path) || pathExists(path + ".ostreldl")) continue;
    if (taken && taken(toLower(path))) continue;
    return path;
  }
}

}  // namespace engine
