#pragma once
// Path helpers with the semantics the engine's records rely on.

#include <optional>
#include <string>

namespace engine {

// dir and name joined with "/" and cleaned lexically ("a/./b/../c" → "a/c", no trailing "/").
// An empty dir gives the cleaned name.
std::string joinPath(const std::string& dir, const std::string& name);
// The lexically cleaned path; "." for an empty one.
std::string cleanPath(const std::string& path);
// The folder part of a path, cleaned.
std::string dirOf(const std::string& path);
// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> readFile(const std::string& path);
// True when something exists at path (a failed query counts as "does not exist").
bool pathExists(const std::string& path);

}  // namespace engine
