#pragma once
// The head of an HTTP response as libcurl hands it to a header callback, one line a call: the
// status line, the header fields and the empty line that ends it. Each status line starts a new
// head, so interim (1xx) answers and redirects each have their own. Not thread-safe: one
// transfer's callbacks only.

#include <map>
#include <string>
#include <string_view>

namespace engine::http {

class ResponseHead {
 public:
  // Takes one line, with or without its line break. True when it is the empty line that ends the
  // head. A line that is neither a status line nor a "name: value" field is ignored.
  bool add(std::string_view line);

  // The number after the status line's version (0 when there is none).
  int code() const { return code_; }
  // The code and reason as received ("404 Not Found").
  const std::string& status() const { return status_; }
  bool interim() const { return code_ >= 100 && code_ < 200; }
  // The empty line of this head came.
  bool complete() const { return complete_; }
  // This head has a Location field.
  bool hasLocation() const { return headers_.contains("location"); }
  // The last value of a field (name in any case), trimmed; empty when absent.
  std::string header(const std::string& name) const;

 private:
  int code_ = 0;
  std::string status_;
  bool complete_ = false;
  std::map<std::string, std::string> headers_;  // lower-case names
};

}  // namespace engine::http
