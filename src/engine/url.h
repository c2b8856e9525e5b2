#pragma once
// Link parsing on libcurl's URL parser.

#include <optional>
#include <string>
#include <string_view>

namespace engine {

struct ParsedURL {
  std::string scheme;  // lower case
  std::string host;    // without brackets around an IPv6 literal; may be empty
  std::string path;    // as written in the link (not decoded)
  std::string text;    // the whole link written back in normalised form
};

// Parses an absolute link of any scheme; nullopt when it is not one.
std::optional<ParsedURL> parseURL(const std::string& link);

// The host of a link without port and brackets; empty when the link cannot be parsed.
std::string hostOf(const std::string& link);

// White space trimmed from both ends (space, tab, CR, LF, VT, FF).
std::string trimSpace(const std::string& s);
std::string toLower(std::string s);
std::string toUpper(std::string s);

// Strict percent-decoding: nullopt when a "%" is not followed by two hexadecimal digits. "+"
// stays as it is.
std::optional<std::string> percentDecode(std::string_view s);

}  // namespace engine
