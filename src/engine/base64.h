#pragma once
// Standard Base64 (RFC 4648 alphabet, padded), as JSON carries byte fields.

#include <optional>
#include <string>
#include <string_view>

namespace engine {

std::string base64Encode(std::string_view bytes);
// Strict decoding: nullopt for a wrong character, a wrong length or misplaced padding.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace engine
