#pragma once
// The tables behind file naming: extensions by category, and extensions by MIME type (a fixed
// table, then the system's /etc/mime.types, read once on first need). Thread-safe.

#include <string>
#include <string_view>

namespace engine {

// "video", "music", "archive", "program", "document" or "image" for a lower-case extension
// (without its dot); empty for any other.
std::string_view categoryOfExtension(std::string_view ext);

// The extension (with its dot) for a lower-case media type without parameters: the fixed table
// first (where some types have none on purpose), then the first extension in byte order that
// /etc/mime.types lists for it; empty when none applies.
std::string extensionOfType(std::string_view type);

}  // namespace engine
