#pragma once
// MIME header values with parameters ("type/subtype; name=value"), as in Content-Type and
// Content-Disposition: RFC 2045 tokens and quoted strings, RFC 2231 extended values (UTF-8 and
// ISO-8859-1) and continuations.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct MediaType {
  std::string type;  // lower case
  std::map<std::string, std::string> params;
};

// The value's type and parameters; nullopt when it is malformed. Strict in the way of Go's
// mime.ParseMediaType: an unquoted value is one token, a quoted string closes on its line, a name
// never carries two values; a backslash escapes only a special character. An extended value that
// cannot be decoded (another character set, a bad percent-escape) is left out.
std::optional<MediaType> parseMediaType(std::string_view v);

}  // namespace engine
