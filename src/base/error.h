#pragma once
// Failure values shared by every library of the program: an error is a value carrying its Russian
// text (what logs and older download lists hold), the stable code and arguments that the
// interface dictionary turns into the user's language, what kind of failure it is where callers
// branch on that, an optional wrapped cause and, for failed system calls, the errno value. Errors
// cross module and thread boundaries only as such values, returned through Result<T> or Status;
// exceptions thrown by libraries are caught where they are called and turned into errors.

#include <exception>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/errorcodes.h"

namespace base {

// A value of one placeholder of an error's dictionary text.
struct ErrorArg {
  std::string name;
  std::string value;
};

enum class ErrorKind {
  plain,        // any failure; a transfer may retry it
  fatal,        // a transfer error that must not be retried
  fallback,     // a caught download the browser should fetch itself
  duplicate,    // the thing to add is already in the list (see Error::existing)
  missingHost,  // the resolver says the server's name does not exist: tried once more, then final
};

struct Error {
  std::string message;  // the whole text shown to the user, causes included
  ErrorKind kind = ErrorKind::plain;
  std::shared_ptr<const Error> cause;
  int code = 0;          // errno of a failed system call; 0 otherwise
  std::string existing;  // for ErrorKind::duplicate: the ID of what is already there
  // The stable code: the key of the error's text in the interface dictionary ("err.stall"), one
  // of kErrorCodes; empty for a text as a library or the system gave it. `args` fill the text's
  // placeholders; a wrapping error's "text" placeholder, when `args` has none, takes its cause
  // (translated by its own code, or its text as it came).
  std::string key;
  std::vector<ErrorArg> args;

  Error() = default;
  explicit Error(std::string msg, ErrorKind k = ErrorKind::plain)
      : message(std::move(msg)), kind(k) {}

  bool fatal() const { return kind == ErrorKind::fatal; }

  // This error with the code `k` and its arguments; `k` must be one of kErrorCodes, with the
  // arguments it lists (checked in debug builds).
  Error&& as(std::string k, std::vector<ErrorArg> a = {}) && {
    checkCode(k, a, cause != nullptr);
    key = std::move(k);
    args = std::move(a);
    return std::move(*this);
  }
  Error& as(std::string k, std::vector<ErrorArg> a = {}) & {
    checkCode(k, a, cause != nullptr);
    key = std::move(k);
    args = std::move(a);
    return *this;
  }

  // "<prefix>: <cause's message>", keeping the cause, its kind and its code.
  static Error wrap(std::string prefix, Error c) {
    Error e(std::move(prefix) + ": " + c.message, c.kind);
    e.code = c.code;
    e.cause = std::make_shared<const Error>(std::move(c));
    return e;
  }
  // The system's text for errno value e ("<prefix>: <text>" with a prefix), keeping e in code.
  static Error sys(int e, const std::string& prefix = {}) {
    std::string text = std::generic_category().message(e);
    Error err(prefix.empty() ? text : prefix + ": " + text);
    err.code = e;
    return err;
  }
};

// The error for an exception that reached the last catch of a thread: "внутренняя ошибка: <what>"
// (the exception's own text, when it is a std::exception).
inline Error internalError(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return Error(std::string("внутренняя ошибка: ") + ex.what())
        .as("err.internal", {{"text", ex.what()}});
  } catch (...) {
    return Error("внутренняя ошибка").as("err.internal", {{"text", "?"}});
  }
}

// A failure with its code: fail(Error(msg, kind).as(key, args)).
// A failure "<prefix>: <text>" with the code `key`, whose "text" is `text`.
inline std::unexpected<Error> failText(std::string key, const std::string& prefix, std::string text,
                                       ErrorKind kind = ErrorKind::plain) {
  Error e(prefix + ": " + text, kind);
  return std::unexpected<Error>(std::move(e).as(std::move(key), {{"text", std::move(text)}}));
}

inline std::unexpected<Error> failAs(std::string key, std::vector<ErrorArg> args, std::string msg,
                                     ErrorKind kind = ErrorKind::plain) {
  return std::unexpected<Error>(Error(std::move(msg), kind).as(std::move(key), std::move(args)));
}

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg, ErrorKind kind = ErrorKind::plain) {
  return std::unexpected<Error>(Error(std::move(msg), kind));
}
inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace base
