/*
 * Turns request text into values and values into reply text. Incoming JSON passes parseJSON, which
 * bounds its nesting, and then a from_json such as the one for Catch, which reports a wrong type
 * by throwing. Outgoing values are dumped in compact form and go through encodeJSONText, which
 * escapes the characters that matter inside a page and ends the text with a line feed.
 */
#include "bridge/wire.h"

#include "bridge/bridge.h"
#include "engine/base64.h"
#include "engine/jsonread.h"

namespace bridge {

namespace {

using engine::jsonread::read;
using engine::jsonread::wrongType;

// Each header is an array of at most two texts, name then value. A missing part stays empty: ["A"]
// gives {"A", ""}. Without the key, out keeps what it held.
void readHeaders(const engine::json& j, const char* key, std::vector<engine::Header>& out) {
  auto v = engine::jsonread::field(j, key);
  if (!v) return;
  if (!v->is_array()) wrongType(key, *v);
  out.clear();
  for (const auto& pair : *v) {
    if (!pair.is_array() || pair.size() > 2) wrongType(key, pair);
    engine::Header h;
    for (size_t i = 0; i < pair.size(); ++i) {
      if (!pair[i].is_string()) wrongType(key, pair[i]);
      (i == 0 ? h.first : h.second) = pair[i].get<std::string>();
    }
    out.push_back(std::move(h));
  }
}

void readBytes(const engine::json& j, const char* key, std::string& out) {
  auto v = engine::jsonread::field(j, key);
  if (!v) return;
  if (!v->is_string()) wrongType(key, *v);
  // wrongType has to throw here, since raw is dereferenced right after. out is assigned last, so a
  // refused text leaves it as it was.
  auto raw = engine::base64Decode(v->get<std::string>());
  if (!raw) wrongType(key, *v);
  out = std::move(*raw);
}

}  // namespace

void from_json(const engine::json& j, Catch& c) {
  engine::jsonread::requireObject(j, "catch");
  read(j, "url", c.URL);
  read(j, "filename", c.Filename);
  read(j, "referrer", c.Referrer);
  read(j, "cookies", c.Cookies);
  read(j, "userAgent", c.UserAgent);
  read(j, "fileSize", c.FileSize);
  read(j, "mime", c.Mime);
  read(j, "browser", c.Browser);
  read(j, "force", c.Force);
  readHeaders(j, "headers", c.Headers);
  read(j, "method", c.Method);
  readBytes(j, "body", c.Body);
}

namespace wire {

std::string encodeJSON(const engine::json& value) {
  // The default error handler would throw on invalid UTF-8. With ensure_ascii off, U+2028 and
  // U+2029 come out as raw bytes, which is the form nextToReplace looks for.
  return encodeJSONText(value.dump(-1, ' ', false, engine::json::error_handler_t::replace));
}

namespace {

// Where the next byte that encodeJSONText replaces is, from `from`; npos when there is none.
size_t nextToReplace(std::string_view text, size_t from) {
  for (; from < text.size(); ++from) {
    const char c = text[from];
    if (c == '<' || c == '>' || c == '&') return from;
    // The size check keeps both look-aheads inside the text.
    if (c == '\xE2' && from + 2 < text.size() && text[from + 1] == '\x80' &&
        (text[from + 2] == '\xA8' || text[from + 2] == '\xA9')) {
      return from;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string encodeJSONText(std::string text) {
  size_t i = nextToReplace(text, 0);
  if (i == std::string::npos) {
    text += '\n';
    return text;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 64 + 1);
  // In the compact form these bytes can only occur inside texts. Runs without them are copied
  // whole.
  size_t run = 0;
  for (; i != std::string::npos; i = nextToReplace(text, run)) {
    out.append(text, run, i - run);
    size_t skip = 0;
    if (text[i] == '<') {
      out += "\\u003c";
    } else if (text[i] == '>') {
      out += "\\u003e";
    } else if (text[i] == '&') {
      out += "\\u0026";
    } else {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      skip = 2;
    }
    // run is the start of what is not yet copied. For "a<b" the match is at 1: "a" is copied, the
    // escape added, run becomes 2, and the append after the loop brings "b".
    run = i + skip + 1;
  }
  out.append(text, run);
  out += '\n';
  return out;
}

engine::Result<engine::json> parseJSON(std::string_view body) {
  struct TooDeep {};
  const auto limit = [](int depth, engine::json::parse_event_t event, engine::json&) {
    using E = engine::json::parse_event_t;
    // The outermost array or object is reported with depth 0, so 32 nested ones have depths 0 to
    // 31 and the 33rd throws.
    if ((event == E::object_start || event == E::array_start) && depth >= kMaxDepth) {
      throw TooDeep{};
    }
    return true;
  };
  try {
    return engine::json::parse(body, limit);
  } catch (const TooDeep&) {
    return engine::fail("JSON nested deeper than " + std::to_string(kMaxDepth) + " levels");
  } catch (const engine::json::exception& e) {
    return engine::fail(e.what());
  }
}

}  // namespace wire
}  // namespace bridge
