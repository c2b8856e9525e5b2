#pragma once
// Keeping a damaged file: moved or copied aside under a dated name.

#include <string>

#include "engine/error.h"

namespace engine {

// Renames the file at path to "<path>.bad-YYYYMMDD-HHMMSS" (local time; "-1", "-2"... appended
// when that name is taken, never replacing a file) and returns the new path. Used for damaged
// settings and state files. Error: the system's text.
Result<std::string> moveAside(const std::string& path);
// Like moveAside, but copies the file and leaves it in place.
Result<std::string> copyAside(const std::string& path);

}  // namespace engine
