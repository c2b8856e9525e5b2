#pragma once
// Writing the engine's JSON files whole and safely.

#include <nlohmann/json.hpp>
#include <string>

#include "engine/error.h"

namespace engine {

// The shared writer of the engine's JSON files: two-space indentation without a final line
// break, the folder created with its parents (new folders 0700), the text written to
// "<path>.tmp" (mode 0600, never through a symbolic link), synced to disk and renamed over path.
// Returns the first failing step's error as "<operation> <path>: <system message>"; an earlier
// file stays untouched when the temporary file fails. Blocks on disk I/O.
Status writeJSON(const std::string& path, const nlohmann::ordered_json& value);

}  // namespace engine
