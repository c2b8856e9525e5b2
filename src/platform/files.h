#pragma once
// File helpers that have no portable form.

#include <cstdint>

namespace platform {

// Asks the system to start writing [offset, offset + length) of the file to disk without waiting
// for it, so a later fsync has little left to do. Failures are ignored: it is only a hint.
void startWriteback(int fd, int64_t offset, int64_t length);

}  // namespace platform
