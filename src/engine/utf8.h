#pragma once
// UTF-8 text: lossy decoding, encoding, Latin-1 conversion and Unicode white space.

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// The code points of s; each byte that is not part of a valid UTF-8 sequence (overlong forms,
// surrogates and values past U+10FFFF are invalid) becomes U+FFFD.
std::u32string decodeLossy(std::string_view s);
// U+FFFD, the stand-in for bytes that are not UTF-8, as UTF-8.
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
// The text with every byte that is not part of valid UTF-8 replaced by U+FFFD, or nullopt when
// it is valid already.
std::optional<std::string> repairUtf8(std::string_view text);
// The code points as UTF-8.
std::string encodeUtf8(std::u32string_view s);
// Latin-1 bytes (the code points U+0000 to U+00FF) as UTF-8.
std::string latin1ToUtf8(std::string_view s);
// One of the Unicode White_Space characters.
bool isSpace(char32_t c);
// s without the Unicode white space at its start; stops at a byte that is not valid UTF-8.
std::string_view trimLeftSpace(std::string_view s);
// s without the Unicode white space at both ends; stops at bytes that are not valid UTF-8.
std::string_view trimSpaceU(std::string_view s);

}  // namespace engine
