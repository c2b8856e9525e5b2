#include "engine/protect.h"

#include <optional>
#include <string_view>

#include "engine/base64.h"
#include "platform/secret.h"

namespace engine {

namespace {
// Marks a sealed text. The name is the one stored files have always carried; on this system the
// bytes are sealed by platform/secret.h, not by the Windows data-protection API it names.
constexpr std::string_view kProtectedPrefix = "dpapi:";
}  // namespace

std::string protect(const std::string& text) {
  if (text.empty()) return {};
  std::optional<std::string> sealed = platform::protectBytes(text);
  if (!sealed) return {};
  return std::string(kProtectedPrefix) + base64Encode(*sealed);
}

std::string unprotect(const std::string& text) {
  if (!text.starts_with(kProtectedPrefix)) return text;
  std::optional<std::string> sealed =
      base64Decode(std::string_view(text).substr(kProtectedPrefix.size()));
  if (!sealed || sealed->empty()) return {};
  return platform::unprotectBytes(*sealed).value_or(std::string());
}

}  // namespace engine
