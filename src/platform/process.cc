/*
 * Hands an argument list to GLib's asynchronous spawn and turns refusals into error texts.
 */
#include "platform/process.h"

#include <glib.h>

namespace platform {

base::Status startProcess(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().empty()) return base::fail("empty command");
  std::vector<char*> v;
  for (const auto& a : argv) {
    if (a.find('\0') != std::string::npos) return base::fail("argument holds a NUL byte");
    // These pointers borrow argv's strings, which outlive the call. A C string ends at its first
    // NUL, so such arguments are refused above.
    v.push_back(const_cast<char*>(a.c_str()));
  }
  v.push_back(nullptr);
  GError* e = nullptr;
  if (!g_spawn_async(nullptr, v.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &e)) {
    std::string msg = e ? e->message : "cannot start " + argv.front();
    if (e) g_error_free(e);
    return base::fail(msg);
  }
  return {};
}

}  // namespace platform
