#pragma once
// Starting another program without waiting for it. Any thread.

#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Starts argv[0] (a path, or a name looked up on PATH) with the rest as its arguments, each one
// argument as it is (no shell). The child is reaped without being waited for. Errors: "empty
// command", "argument holds a NUL byte", the system's text when the program cannot start.
base::Status startProcess(const std::vector<std::string>& argv);

}  // namespace platform
