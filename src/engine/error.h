#pragma once
// Failure values of the engine: a message text, an optional wrapped cause and the fatal flag.

#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace engine {

struct Error {
  std::string message;  // the whole text shown to the user, causes included
  bool fatal = false;   // a transfer error that must not be retried
  std::shared_ptr<const Error> cause;

  Error() = default;
  explicit Error(std::string msg, bool isFatal = false) : message(std::move(msg)), fatal(isFatal) {}

  // "<prefix>: <cause's message>", keeping the cause and its fatal flag.
  static Error wrap(std::string prefix, Error c) {
    Error e(std::move(prefix) + ": " + c.message, c.fatal);
    e.cause = std::make_shared<const Error>(std::move(c));
    return e;
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// The system's text for an errno value.
inline std::string osText(int e) {
  return std::generic_category().message(e);
}

inline std::unexpected<Error> fail(std::string msg, bool fatal = false) {
  return std::unexpected<Error>(Error(std::move(msg), fatal));
}

}  // namespace engine
