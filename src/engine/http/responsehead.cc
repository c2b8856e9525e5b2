/*
 * Sorts each line into one of three cases: a status line resets everything, an empty line
 * completes the head, and a line with a colon is stored as a field.
 */
#include "engine/http/responsehead.h"

#include <cstdlib>

#include "engine/url.h"

namespace engine::http {

bool ResponseHead::add(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    std::size_t sp = line.find(' ');
    std::string_view status = sp == std::string_view::npos ? "" : line.substr(sp + 1);
    // atoi stops at the first non-digit, so "404 Not Found" gives 404 and an empty text gives 0.
    code_ = std::atoi(std::string(status).c_str());
    while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
    status_ = status;
    complete_ = false;
    headers_.clear();
    return false;
  }
  if (line.empty()) {
    complete_ = true;
    return true;
  }
  // Only the first colon splits, so a value such as a URL keeps its own.
  if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers_[toLower(trimSpace(std::string(line.substr(0, colon))))] =
        trimSpace(std::string(line.substr(colon + 1)));
  }
  return false;
}

std::string ResponseHead::header(const std::string& name) const {
  auto f = headers_.find(toLower(name));
  return f == headers_.end() ? std::string() : f->second;
}

}  // namespace engine::http
