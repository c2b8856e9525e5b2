#pragma once
// Strict readers for record fields: a key that is present with a value of the wrong type throws
// nlohmann::json::type_error; an absent key or null leaves the field unchanged.

#include <cstdint>
#include <exception>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace engine::jsonread {

using json = nlohmann::ordered_json;

[[noreturn]] inline void wrongType(const char* key, const json& v) {
  throw json::type_error::create(
      302, std::string("wrong type for \"") + key + "\": " + v.type_name(), &v);
}

inline const json* field(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

inline void read(const json& j, const char* key, std::string& out) {
  if (auto v = field(j, key)) {
    if (!v->is_string()) wrongType(key, *v);
    out = v->get<std::string>();
  }
}

inline void read(const json& j, const char* key, bool& out) {
  if (auto v = field(j, key)) {
    if (!v->is_boolean()) wrongType(key, *v);
    out = v->get<bool>();
  }
}

inline void read(const json& j, const char* key, int64_t& out) {
  if (auto v = field(j, key)) {
    if (v->is_number_unsigned()) {
      if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        wrongType(key, *v);
      }
      out = static_cast<int64_t>(v->get<uint64_t>());
    } else if (v->is_number_integer()) {
      out = v->get<int64_t>();
    } else {
      wrongType(key, *v);
    }
  }
}

// The text of an exception from reading a JSON file, without the library's "[json.exception…] ".
inline std::string jsonReason(const std::exception& e) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

// The whole value must be an object.
inline void requireObject(const json& j, const char* what) {
  if (!j.is_object()) wrongType(what, j);
}

}  // namespace engine::jsonread
