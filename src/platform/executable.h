#pragma once
// Where the running program lives.

#include <string>

namespace platform {

// The absolute path of the running executable as the system reports it; "" when it cannot be read.
std::string executablePath();

}  // namespace platform
