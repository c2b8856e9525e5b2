#include "engine/disposition.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "engine/mediatype.h"
#include "engine/url.h"
#include "engine/utf8.h"

namespace engine {
namespace {

std::string_view trimChars(std::string_view s, std::string_view chars) {
  size_t b = s.find_first_not_of(chars);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(chars);
  return s.substr(b, e - b + 1);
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

// Raw bytes that are not UTF-8 are read as ISO-8859-1, as browsers do.
std::string asText(std::string_view raw) {
  if (encodeUtf8(decodeLossy(raw)) == raw) return std::string(raw);
  return latin1ToUtf8(raw);
}

}  // namespace

std::string nameFromDisposition(const std::string& value) {
  if (value.empty()) return {};
  if (auto mt = parseMediaType(value)) {
    if (auto it = mt->params.find("filename"); it != mt->params.end() && !it->second.empty()) {
      return asText(it->second);
    }
  }

  // Fallback for values the parser refuses. Lower-casing only ASCII keeps every position of
  // the lower-cased value valid in the original.
  std::string lower = toLower(value);
  if (auto ext = fallbackParam(value, lower, "filename*=")) {
    std::string_view text = *ext;
    // charset'language'value
    if (size_t q = text.find('\''); q != std::string_view::npos) {
      if (size_t lang = text.find('\'', q + 1); lang != std::string_view::npos) {
        text = text.substr(lang + 1);
      }
    }
    if (auto decoded = percentDecode(text); decoded && !decoded->empty()) return asText(*decoded);
  }
  if (auto plain = fallbackParam(value, lower, "filename=")) return asText(*plain);
  return {};
}

}  // namespace engine
