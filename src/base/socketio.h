#pragma once
// Writing to a connected stream socket, and lines of text over one for small request-and-reply
// exchanges between processes of this program. A line ends with '\n', which the reader drops.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// Sends all of `data` (a closed peer is an error, never SIGPIPE), on a blocking or non-blocking
// socket. Blocks until the system took it or `limit` passed; nullopt waits as long as it takes.
// Errors: "timed out", the system's text with its errno.
Status sendAll(int fd, std::string_view data,
               std::optional<std::chrono::milliseconds> limit = std::chrono::seconds(5));

// Reads one line of at most `maxBytes` bytes (the '\n' not counted), reading no further than its
// end, so the next call reads the next line. Blocks for at most `limit`; nullopt waits as long as
// it takes. Returns nullopt at the end of the stream before any byte of a line. Errors:
// "line longer than <maxBytes> bytes", "no line within <n> ms", "connection closed in the middle
// of a line", the system's text with its errno.
Result<std::optional<std::string>> receiveLine(int fd, size_t maxBytes,
                                               std::optional<std::chrono::milliseconds> limit);

}  // namespace base
