/*
 * Tries two places for the desktop module, maps the first one that loads and asks its entry
 * function for the table of functions. Each failure leaves its reason in a string, and the result
 * is kept in a static for later calls.
 */
#include "shell/desktopmodule.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/executable.h"

namespace shell {

base::Result<const DesktopModule*> loadDesktopModule() {
  static const DesktopModule* loaded = nullptr;
  if (loaded) return loaded;
  std::vector<std::string> tries;
  if (std::string exe = platform::executablePath(); !exe.empty()) {
    tries.push_back((std::filesystem::path(exe).parent_path() / kDesktopModuleFile).string());
  }
  tries.push_back(std::string(OSTREL_LIB_DIR) + "/" + kDesktopModuleFile);
  std::string why;
  for (const auto& path : tries) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      // A missing file is noted only when nothing is yet, so a loader error from beside the
      // executable still reaches the caller.
      if (why.empty()) why = path + ": no such file";
      continue;
    }
    // Bound at once, so a module that does not fit this executable fails here, not mid-run.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* e = dlerror();
      why = e ? e : path;
      continue;
    }
    auto entry = reinterpret_cast<const DesktopModule* (*)()>(dlsym(h, kDesktopEntry));
    if (!entry) {
      why = path + ": no " + kDesktopEntry;
      dlclose(h);
      continue;
    }
    loaded = entry();
    return loaded;
  }
  return base::fail("the desktop module cannot be loaded: " + why);
}

}  // namespace shell
