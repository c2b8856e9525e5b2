#include "engine/names.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "engine/fsutil.h"
#include "engine/mediatype.h"
#include "engine/mime.h"
#include "engine/url.h"
#include "engine/utf8.h"

namespace engine {
namespace {

constexpr size_t kMaxPoints = 200;

// Position of the extension's dot; npos when there is no dot after the last "/" or "\".
template <class View>
size_t extPos(View s) {
  using Char = typename View::value_type;
  constexpr Char kSeps[] = {Char('.'), Char('/'), Char('\\'), Char(0)};
  size_t p = s.find_last_of(kSeps);
  return p != View::npos && s[p] == Char('.') ? p : View::npos;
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

std::string extForMime(const std::string& type) {
  auto mt = parseMediaType(type);
  if (!mt) return {};
  return extensionOfType(mt->type);
}

std::string Category(const std::string& name) {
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
    std::string candidate = k == 0 ? name : base + " (" + std::to_string(k) + ")" + ext;
    std::string path = joinPath(folder, candidate);
    if (pathExists(path) || pathExists(path + ".ostreldl")) continue;
    if (taken && taken(toLower(path))) continue;
    return path;
  }
}

}  // namespace engine
