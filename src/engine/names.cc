#include "engine/names.h"

#include <curl/curl.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "engine/download.h"
#include "engine/fsutil.h"
#include "engine/mediatype.h"
#include "engine/mime.h"
#include "engine/url.h"
#include "engine/utf8.h"

namespace engine {
namespace {

// Bytes a file name may take on the file systems we write to.
constexpr size_t kNameMax = 255;
// Room left for the " (NN)" that uniquePath may add and for the temporary suffix.
constexpr size_t kMaxBytes = kNameMax - std::char_traits<char>::length(kTempSuffix) - 5;
constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// Position of the extension's dot; npos when there is no dot after the last "/" or "\".
template <class View>
size_t extPos(View s) {
  using Char = typename View::value_type;
  constexpr Char kSeps[] = {Char('.'), Char('/'), Char('\\'), Char(0)};
  size_t p = s.find_last_of(kSeps);
  return p != View::npos && s[p] == Char('.') ? p : View::npos;
}

size_t utf8Bytes(char32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

size_t utf8Bytes(std::u32string_view s) {
  size_t n = 0;
  for (char32_t c : s) n += utf8Bytes(c);
  return n;
}

// The longest start of s that takes at most `bytes` bytes as UTF-8.
std::u32string_view utf8Prefix(std::u32string_view s, size_t bytes) {
  size_t i = 0;
  for (size_t used = 0; i < s.size() && used + utf8Bytes(s[i]) <= bytes; ++i) {
    used += utf8Bytes(s[i]);
  }
  return s.substr(0, i);
}

std::string sanitize(const std::string& name, size_t maxBytes) {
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

  if (utf8Bytes(s) > maxBytes) {
    std::u32string_view v(s);
    size_t dot = extPos(v);
    std::u32string_view ext = dot == std::u32string::npos ? std::u32string_view() : v.substr(dot);
    size_t extBytes = utf8Bytes(ext);
    if (extBytes <= maxBytes) {
      s = std::u32string(utf8Prefix(v.substr(0, dot), maxBytes - extBytes)) + std::u32string(ext);
    } else {
      s = utf8Prefix(v, maxBytes);  // the extension alone is too long: cut the whole name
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
    // Keep within the limit: at the limit the base gives up its last character for the "_"
    // (which also makes it no longer a device name; the "_" still marks the change).
    if (utf8Bytes(s) >= maxBytes) s.erase(base.size() - 1, 1);
    s.insert(0, 1, U'_');
    break;
  }

  if (s.empty()) return "download";
  return encodeUtf8(s);
}

}  // namespace

std::string sanitizeName(const std::string& name) {
  return sanitize(name, kMaxBytes);
}

bool keepsItsName(const std::string& name) {
  return !name.empty() && sanitize(name, kUnlimited) == name;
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

std::string extForMime(const std::string& type) {
  auto mt = parseMediaType(type);
  if (!mt) return {};
  return extensionOfType(mt->type);
}

std::string categoryOf(const std::string& name) {
  size_t dot = extPos(std::string_view(name));
  if (dot == std::string::npos) return "other";
  std::string_view category = categoryOfExtension(toLower(name.substr(dot + 1)));
  return category.empty() ? "other" : std::string(category);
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
    std::string candidate = name;
    if (k > 0) {
      const std::string number = " (" + std::to_string(k) + ")";
      // Past " (99)" the base gives up what the number takes beyond the room kept for it.
      const size_t room = kNameMax - std::char_traits<char>::length(kTempSuffix);
      std::string_view b = base;
      if (b.size() + number.size() + ext.size() > room) {
        b = b.substr(0, room - std::min(room, number.size() + ext.size()));
        while (!b.empty() && (static_cast<unsigned char>(base[b.size()]) & 0xC0u) == 0x80u) {
          b.remove_suffix(1);
        }
      }
      candidate = std::string(b) + number + ext;
    }
    std::string path = joinPath(folder, candidate);
    if (pathExists(path) || pathExists(path + kTempSuffix)) continue;
    if (taken && taken(toLower(path))) continue;
    return path;
  }
}

std::string uniqueName(const std::string& folder, const std::string& name, const TakenTest& taken) {
  return std::filesystem::path(uniquePath(folder, name, taken)).filename().string();
}

}  // namespace engine
