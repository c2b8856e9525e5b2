#include "engine/utf8.h"

#include <cstddef>
#include <cstdint>

namespace engine {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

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

}  // namespace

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

std::string encodeUtf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) appendUtf8(out, cp);
  return out;
}

std::string latin1ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) appendUtf8(out, static_cast<char32_t>(static_cast<unsigned char>(c)));
  return out;
}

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

std::string_view trimSpaceU(std::string_view s) {
  return trimRightSpace(trimLeftSpace(s));
}

std::optional<std::string> repairUtf8(std::string_view text) {
  // Valid text (nearly always) is only read: ASCII runs a byte at a time, the rest rune by rune.
  bool valid = true;
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    Rune r = decodeRune(text, i);
    if (r.len == 0) {
      valid = false;
      break;
    }
    i += r.len;
  }
  if (valid) return std::nullopt;
  std::string fixed = encodeUtf8(decodeLossy(text));
  if (fixed == text) return std::nullopt;
  return fixed;
}

}  // namespace engine
