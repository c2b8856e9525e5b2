#pragma once
// The bridge's wire format apart from HTTP itself: the JSON text of replies and the decoding of
// request bodies.

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/download.h"
#include "engine/error.h"

namespace bridge::wire {

inline constexpr size_t kAddBodyLimit = size_t{1} << 20;       // "/add": one Catch
inline constexpr size_t kPendingBodyLimit = size_t{32} << 20;  // "/win/pending": torrent bytes fit

// The value as compact JSON followed by one line feed. Inside texts, "<", ">" and "&" are written
// as \u003c, \u003e and \u0026, and the line and paragraph separators U+2028 and U+2029 as
// \u2028 and \u2029, so the text is safe to embed in a page; bytes that are not valid UTF-8 become
// U+FFFD. Object keys keep the value's own order.
std::string encodeJSON(const engine::json& value);
// The same for a value already written as compact JSON text. Text without anything to replace
// (the common case) is returned as it is, with its line feed, without a copy.
std::string encodeJSONText(std::string text);

inline constexpr int kMaxDepth = 32;  // arrays and objects nested in one another

// Parses body as one JSON value of at most kMaxDepth nested arrays and objects. Deeper input is
// refused as soon as the parser reaches it, before anything more of it is built. Error: the
// parser's own message, or "JSON nested deeper than 32 levels".
engine::Result<engine::json> parseJSON(std::string_view body);

// parseJSON, then the conversion to T through its from_json. The error carries the parser's or
// converter's own message.
template <class T>
engine::Result<T> decodeJSON(std::string_view body) {
  auto j = parseJSON(body);
  if (!j) return std::unexpected(j.error());
  try {
    return j->get<T>();
  } catch (const engine::json::exception& e) {
    return engine::fail(e.what());
  }
}

}  // namespace bridge::wire
